// JSON text in a fixed buffer, for the results file's JSON Lines form.
//
// Strings are written from bytes: well-formed UTF-8 passes, and each
// ill-formed part becomes U+FFFD (as Python's and the browsers' decoders
// replace them), so the text is always valid JSON; the caller learns
// whether anything was replaced and can put the exact bytes beside it in
// hexadecimal. No heap memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/decimal.h"

namespace json_text {

// The most that each form takes: a string of n bytes (each byte at most a
// six-character escape), the hexadecimal form of n bytes, a number.
constexpr std::size_t string_room(std::size_t n) { return 2 + 6 * n; }
constexpr std::size_t hex_room(std::size_t n) { return 2 + 2 * n; }
constexpr std::size_t kNumberRoom = decimal::kMaxDigits;

// Output into a buffer of fixed size. Buffers are sized by the rooms above
// so that nothing is ever left out; should something not fit, it is left
// out whole and `full` says so.
struct Out {
  char* data;
  std::size_t cap;
  std::size_t len = 0;
  bool full = false;

  void put(const char* s, std::size_t n) {
    if (n > cap - len) {
      full = true;
      return;
    }
    std::memcpy(data + len, s, n);
    len += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(char c) { put(&c, 1); }
};

// Length of the well-formed UTF-8 character at s[0..n); 0 when the bytes
// there are none, and then in `bad` the length of their maximal ill-formed
// part (at least 1), the bytes that one U+FFFD stands for as Unicode
// recommends: a lead byte with the continuation bytes that were right for
// it before the sequence broke off (a stray continuation byte, an overlong
// form, a surrogate, a character cut short, a value beyond U+10FFFF).
inline std::size_t utf8_length(const unsigned char* s, std::size_t n, std::size_t& bad) {
  unsigned char b = s[0];
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t len;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char c = i < n ? s[i] : 0;
    if (i >= n || c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) {
      bad = i;
      return 0;
    }
  }
  return len;
}

inline void put_u_escape(Out& out, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char e[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15],
               kHex[cp & 15]};
  out.put(e, 6);
}

// The bytes as a JSON string. '"' and '\' are escaped; the C0 and C1
// controls, DEL, and U+2028 and U+2029 (line ends to some readers) are
// written \uXXXX, so a string never holds a byte that ends or breaks a
// line. Returns true when every byte was well-formed UTF-8.
inline bool put_string(Out& out, const char* bytes, std::size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  bool well_formed = true;
  out.put('"');
  for (std::size_t i = 0; i < n;) {
    std::size_t bad = 1;
    std::size_t len = utf8_length(s + i, n - i, bad);
    if (len == 0) {
      out.put("\xEF\xBF\xBD", 3);  // U+FFFD
      well_formed = false;
      i += bad;
      continue;
    }
    std::uint32_t cp = s[i];
    if (len == 2) cp = ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    if (len == 3) cp = ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    if (cp == '"' || cp == '\\') {
      out.put('\\');
      out.put(static_cast<char>(cp));
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
      put_u_escape(out, cp);
    } else {
      out.put(bytes + i, len);
    }
    i += len;
  }
  out.put('"');
  return well_formed;
}

// The bytes in lower-case hexadecimal, as a JSON string.
inline void put_hex(Out& out, const char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    char pair[2] = {kHex[b >> 4], kHex[b & 15]};
    out.put(pair, 2);
  }
  out.put('"');
}

inline void put_number(Out& out, std::uint64_t value) {
  char digits[decimal::kMaxDigits];
  out.put(digits, decimal::put(digits, value));
}

}  // namespace json_text
