// The pause length of TELMOX's information screens, as line 4 of
// TELMOX.INI writes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pause_number {

// Converts a text to a whole number. Accepted: any number of leading blanks,
// an optional "+" or "-", then decimal digits or "$" and hexadecimal digits
// (either case), and nothing after them. Decimal values must fit a signed
// 32-bit number, hexadecimal ones 32 bits (taken as a signed 32-bit pattern).
// Returns false on any other text; `value` is then 0.
inline bool parse(const char* s, std::size_t n, std::int32_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    ++i;
  }
  if (i == n) return false;  // no digits at all
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Beyond these limits no further digit can bring the value back.
    if (hex ? magnitude > 0xFFFFFFFFull : magnitude > 0x80000000ull) return false;
  }
  std::uint32_t bits;
  if (hex) {
    bits = std::uint32_t(magnitude);
    if (negative) bits = 0u - bits;
  } else {
    if (!negative && magnitude > 0x7FFFFFFFull) return false;
    bits = negative ? 0u - std::uint32_t(magnitude) : std::uint32_t(magnitude);
  }
  value = std::int32_t(bits);
  return true;
}

// The pause in seconds: the number's low 16 bits as a signed value, 0 when
// the text is no number.
inline std::int16_t seconds(const char* s, std::size_t n) {
  std::int32_t v;
  parse(s, n, v);
  return std::int16_t(std::uint16_t(std::uint32_t(v) & 0xFFFFu));
}

}  // namespace pause_number
