// Key decoding: the bytes a terminal sends for one key press, as the DOS
// key codes that read_key() returns. Pure; the console feeds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos::keys {

struct Key {
  std::size_t used = 0;       // bytes taken from the input; 0 = wait for more
  std::uint8_t count = 0;     // codes produced: 1, 2 (0 and a scan code), or 0
                              // for a sequence that names no DOS key (skipped)
  std::uint8_t codes[2] = {0, 0};
};

// Decodes the key at the start of `in`. While `more_may_follow` holds, an
// input that may be the start of a longer sequence (a lone ESC, an
// unfinished escape sequence or UTF-8 character) asks for more bytes
// (used == 0); without it the bytes are decoded as they stand, so a lone
// ESC is the Escape key. n must be at least 1.
Key decode(const unsigned char* in, std::size_t n, bool more_may_follow);

// DOS scan codes of the keys that send two codes.
enum : std::uint8_t {
  kF1 = 59, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77,
  kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83, kF11 = 133, kF12 = 134,
};

}  // namespace dos::keys
