/*
 * Converts text between code page 437 and UTF-8 in both directions. Bytes 0x80 to 0xFF go out
 * through a table indexed by byte, and come back by binary search in the same pairs sorted by code
 * point; ASCII maps to itself unless glyphs are asked for. Both directions write no NUL and return
 * the bytes written, stopping when the output is full.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace dos {
namespace {

// Unicode code points of the bytes 0x80-0xFF.
constexpr std::uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Glyphs shown for the control bytes 0x00-0x1F on the console (0x00 is
// shown blank, as on the DOS screen).
constexpr std::uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr std::uint16_t kDeleteGlyph = 0x2302;  // 0x7F

// The bytes 0x80-0xFF ordered by code point, for the way back.
struct Back {
  std::uint16_t code;
  unsigned char byte;
};
// Sorted at compile time, because byte_of() searches by halves and would miss entries in byte
// order: 0x80 is 0x00C7 and 0x82 is 0x00E9, but 0x81 between them is 0x00FC.
constexpr std::array<Back, 128> make_back_table() {
  std::array<Back, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
  std::sort(t.begin(), t.end(), [](const Back& a, const Back& b) { return a.code < b.code; });
  return t;
}
constexpr std::array<Back, 128> kBack = make_back_table();

std::uint32_t code_point_of(unsigned char b, bool glyphs) {
  if (b >= 0x80) return kHigh[b - 0x80];
  // Glyphs go one way only: 0x01 becomes 0x263A here, but kBack holds no such code point, so
  // byte_of() cannot turn it back.
  if (glyphs && b < 0x20) return kControlGlyphs[b];
  if (glyphs && b == 0x7F) return kDeleteGlyph;
  return b;
}

// UTF-8 length of a code point below 0x10000.
std::size_t utf8_length(std::uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

// Decodes one UTF-8 character at in[0..n). Returns its length (at least 1)
// and sets cp; an invalid sequence gives length 1 and ok = false.
std::size_t decode_utf8(const unsigned char* in, std::size_t n, std::uint32_t& cp, bool& ok) {
  ok = true;
  unsigned char b = in[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  if ((b & 0xE0) == 0xC0) {
    // min is the smallest value that needs this length; it exposes overlong forms later, such as
    // C0 80 for 0.
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ok = false;
    return 1;
  }
  if (len > n) {
    ok = false;
    return 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    // Length 1 on a bad continuation byte lets decoding resume at the next byte: in E2 41 the E2
    // fails and the 41 is still read as A.
    if ((in[i] & 0xC0) != 0x80) {
      ok = false;
      return 1;
    }
    // E2 96 92 runs 0x2, 0x96, 0x2592, which is byte 0xB1.
    cp = (cp << 6) | (in[i] & 0x3F);
  }
  // Here the sequence is well formed but its value is not allowed, so the whole length is consumed
  // and counts as one bad character.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
  return len;
}

// The code page 437 byte of a code point; false when it has none.
bool byte_of(std::uint32_t cp, unsigned char& byte) {
  if (cp < 0x80) {
    byte = static_cast<unsigned char>(cp);
    return true;
  }
  const Back* it = std::lower_bound(kBack.begin(), kBack.end(), cp,
                                    [](const Back& e, std::uint32_t c) { return e.code < c; });
  // lower_bound gives the first code not below cp, which may be a different one, so equality is
  // checked.
  if (it == kBack.end() || it->code != cp) return false;
  byte = it->byte;
  return true;
}

}  // namespace

std::size_t cp437_to_utf8(const char* in, std::size_t n, char* out, std::size_t cap, bool glyphs) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = code_point_of(static_cast<unsigned char>(in[i]), glyphs);
    std::size_t len = utf8_length(cp);
    // Checked before writing, so a character is never split at the end of the buffer.
    if (w + len > cap) break;
    if (len == 1) {
      out[w] = static_cast<char>(cp);
    } else if (len == 2) {
      // 0xE9 becomes C3 A9.
      out[w] = static_cast<char>(0xC0 | (cp >> 6));
      out[w + 1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[w] = static_cast<char>(0xE0 | (cp >> 12));
      out[w + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[w + 2] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    w += len;
  }
  return w;
}

std::size_t utf8_to_cp437(const char* in, std::size_t n, char* out, std::size_t cap, bool* exact,
                          char missing) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  std::size_t w = 0, i = 0;
  while (i < n && w < cap) {
    std::uint32_t cp;
    bool ok;
    i += decode_utf8(p + i, n - i, cp, ok);
    unsigned char b = 0;
    if (!ok || !byte_of(cp, b)) {
      b = static_cast<unsigned char>(missing);
      // Only ever cleared, so the caller must set it to true first; text left over when out fills
      // up does not clear it.
      if (exact) *exact = false;
    }
    out[w++] = static_cast<char>(b);
  }
  return w;
}

}  // namespace dos
