// Small made-up files that show whether an engine says what it did not
// examine: built in memory, no virus inside.
#pragma once

#include <string>

namespace scan {

// A Zip archive whose one member (plain text) is encrypted with the
// traditional Zip password scheme. An engine that alerts on encrypted
// archives reports it; one that does not calls it clean.
std::string encrypted_zip_sample();

// Zip archives stored one inside the other, `depth` levels deep, around a
// plain text file: beyond an engine's recursion limit it must say so.
std::string nested_zip_sample(int depth);

}  // namespace scan
