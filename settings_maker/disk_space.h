// The free-space check that KALVORIN makes before its first question.
#pragma once

#include <cstdint>

#include "platform/base/decimal.h"
#include "platform/base/fixed_text.h"

namespace kalvorin {

// KALVORIN asks for this many whole kilobytes free on the current drive.
inline constexpr std::int64_t kMinimumKilobytes = 50;

// Whole kilobytes in `free_bytes`, truncated toward zero. The count is kept
// in 64 bits so that a disk with more than 2 GiB free is neither called
// full nor wrapped; a drive that cannot tell its free space (-1) gives 0.
inline std::int64_t free_kilobytes(std::int64_t free_bytes) { return free_bytes / 1024; }

inline bool space_enough(std::int64_t kilobytes) { return kilobytes >= kMinimumKilobytes; }

// The line shown when the drive is short of space (without its line end).
inline Text<80> space_error_line(std::int64_t kilobytes) {
  Text<80> line = "-Error(1) Hard drive space too low! Free space: ";
  append_decimal(line, kilobytes);
  line.append(" Kbytes");
  return line;
}

}  // namespace kalvorin
