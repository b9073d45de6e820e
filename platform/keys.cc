#include "platform/internal/keys.h"

#include "platform/cp437.h"

namespace dos::keys {
namespace {

Key one(std::size_t used, std::uint8_t code) {
  Key k;
  k.used = used;
  k.count = 1;
  k.codes[0] = code;
  return k;
}

Key scan(std::size_t used, std::uint8_t code) {
  Key k;
  k.used = used;
  k.count = code ? 2 : 0;
  k.codes[1] = code;
  return k;
}

// Cursor and function keys by the final letter of "ESC [ ... X" or "ESC O X".
std::uint8_t by_letter(unsigned char c) {
  switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    default: return 0;
  }
}

// Keys of the form "ESC [ N ~" (vt220 and xterm), by N.
std::uint8_t by_number(unsigned n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return std::uint8_t(kF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return std::uint8_t(kF1 + 5 + n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

// "ESC [": parameters (digits and ";") up to a final byte 0x40-0x7E.
Key csi(const unsigned char* in, std::size_t n, bool more) {
  // The Linux console's F1-F5: "ESC [ [ A" to "ESC [ [ E".
  if (n >= 3 && in[2] == '[') {
    if (n < 4) return more ? Key{} : one(1, 27);
    return scan(4, in[3] >= 'A' && in[3] <= 'E' ? std::uint8_t(kF1 + in[3] - 'A') : 0);
  }
  unsigned first = 0;
  bool in_first = true;
  for (std::size_t i = 2; i < n; ++i) {
    unsigned char c = in[i];
    if (c >= '0' && c <= '9') {
      if (in_first && first < 1000) first = first * 10 + (c - '0');
    } else if (c == ';') {
      in_first = false;
    } else if (c >= 0x40 && c <= 0x7E) {
      return scan(i + 1, c == '~' ? by_number(first) : by_letter(c));
    } else if (c < 0x20 || c > 0x3F) {
      return one(1, 27);  // not a sequence after all: ESC was a key of its own
    }
  }
  return more ? Key{} : one(1, 27);
}

}  // namespace

Key decode(const unsigned char* in, std::size_t n, bool more) {
  unsigned char c = in[0];
  if (c == 27) {
    if (n == 1) return more ? Key{} : one(1, 27);
    if (in[1] == '[') return csi(in, n, more);
    if (in[1] == 'O') {
      if (n == 2) return more ? Key{} : one(1, 27);
      if (in[2] == 'M') return one(3, 13);  // keypad Enter
      return scan(3, by_letter(in[2]));
    }
    return one(1, 27);
  }
  // A NUL byte (Ctrl-@, Ctrl-Space) is DOS's Ctrl-2: 0 and the scan code 3.
  // A lone 0 would make the next key read as a scan code.
  if (c == 0) return scan(1, 3);
  if (c == '\r') return one(n >= 2 && in[1] == '\n' ? 2 : 1, 13);  // CR LF is one Enter
  if (c == '\n') return one(1, 13);
  if (c == 0x7F || c == 0x08) return one(1, 8);
  if (c < 0x80) return one(1, c);

  // A UTF-8 character, converted to its code page 437 byte.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  std::size_t have = 1;
  while (have < len && have < n && (in[have] & 0xC0) == 0x80) ++have;
  if (have < len && have == n && more) return Key{};
  char out = '?';
  utf8_to_cp437(reinterpret_cast<const char*>(in), have, &out, 1);
  return one(have, static_cast<std::uint8_t>(out));
}

}  // namespace dos::keys
