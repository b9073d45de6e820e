// Whole numbers as decimal text: the one formatter of the programs and the
// platform layer. No heap memory, no locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/base/fixed_text.h"

namespace decimal {

// Room for the digits of any 64-bit value, its sign included.
constexpr std::size_t kMaxDigits = 20;

// Writes the digits of `value` to out, most significant first, with zeros
// in front up to `min_digits` digits; returns how many were written (out
// needs room for them: at most kMaxDigits, or min_digits when more).
inline std::size_t put(char* out, std::uint64_t value, std::size_t min_digits = 1) {
  char reversed[kMaxDigits];
  std::size_t n = 0;
  do {
    reversed[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t w = 0;
  for (std::size_t pad = n; pad < min_digits; ++pad) out[w++] = '0';
  while (n > 0) out[w++] = reversed[--n];
  return w;
}

}  // namespace decimal

// Appends `value` in decimal: no blanks or separators, "-" before a
// negative value, zeros in front up to `min_digits` digits ("07" for 7 with
// 2, "2026" for 2026 with 2). Cut to the field as any text is.
template <std::size_t N, typename Int>
void append_decimal(Text<N>& out, Int value, std::size_t min_digits = 1) {
  static_assert(std::is_integral_v<Int>, "a whole number");
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if constexpr (std::is_signed_v<Int>) {
    if (value < 0) {
      out.append('-');
      magnitude = 0 - magnitude;
    }
  }
  char digits[decimal::kMaxDigits];
  std::size_t pad = min_digits > decimal::kMaxDigits ? decimal::kMaxDigits : min_digits;
  out.append(digits, decimal::put(digits, magnitude, pad));
}
