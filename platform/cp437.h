// Code page 437 <-> UTF-8, the one conversion at every host boundary
// (file names, terminal, arguments, environment).
#pragma once

#include <cstddef>

namespace dos {

// Converts code page 437 bytes to UTF-8. Writes at most `cap` bytes and only
// whole characters; returns the number written. Control bytes 0x00-0x1F and
// 0x7F map to the code points of their code page 437 glyphs when `glyphs`
// is set (console output), else to themselves (file names).
std::size_t cp437_to_utf8(const char* in, std::size_t n, char* out, std::size_t cap,
                          bool glyphs = false);

// Converts UTF-8 to code page 437. A character that code page 437 lacks, or
// a byte that is not valid UTF-8, becomes `missing` ('?' unless told) and
// clears *exact. Writes at most `cap` bytes; returns the number written.
std::size_t utf8_to_cp437(const char* in, std::size_t n, char* out, std::size_t cap,
                          bool* exact = nullptr, char missing = '?');

}  // namespace dos
