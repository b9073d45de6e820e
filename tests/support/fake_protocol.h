// What the fake tool and the harness agree on: percent-encoding of values
// and the record of one call.
//
// A record is a block of lines, each value percent-encoded:
//   call
//   cwd <value>
//   arg <value>      (one line per argument after argv[0])
//   entry <value>    (one line per name in the current directory, sorted)
//   end
#pragma once

#include <string>

namespace fake {

inline std::string encode(const std::string& v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (c <= 0x20 || c == '%' || c == ':' || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string decode(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && hex_digit(v[i + 1]) >= 0 &&
        hex_digit(v[i + 2]) >= 0) {
      out += char(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

}  // namespace fake
