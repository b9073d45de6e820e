// Small made-up files that show whether an engine says what it did not
// examine: built in memory, no virus inside.
#pragma once

#include <cstdint>
#include <string>

namespace scan {

// A Zip archive whose one member (plain text) is encrypted with the
// traditional Zip password scheme. An engine that alerts on encrypted
// archives reports it; one that does not calls it clean.
std::string encrypted_zip_sample();

// Zip archives stored one inside the other, `depth` levels deep, around a
// plain text file: beyond an engine's recursion limit it must say so.
std::string nested_zip_sample(int depth);

// A Zip archive whose one member, deflated to well under a megabyte, is a
// Zip archive of `size` bytes: an encrypted member first, then a stored
// member of zeros, the directory at its end. An engine that reads a
// member of that size whole reaches the directory and reports the
// encrypted member; one that cuts the member short at a smaller limit
// never sees the directory and calls the archive clean.
std::string limits_zip_sample(std::uint64_t size);

}  // namespace scan
