// Code page 437 <-> UTF-8. A host name that converts exactly converts back
// to the same bytes; every code page 437 text survives the way there and
// back; the console form holds no control character at all; a short
// output buffer gets whole characters only, a prefix of the full result.
#include <string>

#include "platform/cp437.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Decodes well-formed UTF-8; false on anything else.
bool utf8_code_points(const std::string& s, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : (b & 0x0F);
    for (std::size_t j = 1; j < len; ++j) {
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800)) return false;
    out.push_back(cp);
    i += len;
  }
  return true;
}

std::string to_utf8(const std::string& cp437, bool glyphs, std::size_t cap) {
  std::string out(cap, '\0');
  std::size_t n = dos::cp437_to_utf8(cp437.data(), cp437.size(), out.data(), cap, glyphs);
  FUZZ_CHECK(n <= cap);
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);

  // The input as UTF-8 (a host name): exact means it comes back unchanged.
  {
    std::string cp(in.size() + 1, '\0');
    bool exact = true;
    std::size_t n = dos::utf8_to_cp437(in.data(), in.size(), cp.data(), in.size(), &exact);
    FUZZ_CHECK(n <= in.size());
    cp.resize(n);
    std::u32string points;
    bool well_formed = utf8_code_points(in, points);
    if (exact) {
      FUZZ_CHECK(well_formed);
      FUZZ_CHECK(n == points.size());
      std::string back = to_utf8(cp, false, 3 * n);
      if (back != in) {
        fuzz::dump("host name", in);
        fuzz::dump("code page 437", cp);
        fuzz::dump("back", back);
        FUZZ_CHECK(back == in);
      }
    }
    if (!well_formed) FUZZ_CHECK(!exact);
  }

  // The input as code page 437 text.
  {
    std::string plain = to_utf8(in, false, 3 * in.size());
    std::string cp(in.size(), '\0');
    bool exact = true;
    std::size_t n = dos::utf8_to_cp437(plain.data(), plain.size(), cp.data(), cp.size(), &exact);
    cp.resize(n);
    FUZZ_CHECK(exact);
    FUZZ_CHECK(cp == in);

    std::string screen = to_utf8(in, true, 3 * in.size());
    std::u32string points;
    FUZZ_CHECK(utf8_code_points(screen, points));
    FUZZ_CHECK(points.size() == in.size());
    for (char32_t c : points) FUZZ_CHECK(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0));

    // A cut output: whole characters, a prefix of the full one.
    std::size_t cap = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % (screen.size() + 1);
    std::string cut = to_utf8(in, true, cap);
    FUZZ_CHECK(screen.compare(0, cut.size(), cut) == 0);
    std::u32string cut_points;
    FUZZ_CHECK(utf8_code_points(cut, cut_points));
    if (cut.size() < screen.size()) {
      std::string next = to_utf8(in.substr(cut_points.size(), 1), true, 3);
      FUZZ_CHECK(cut.size() + next.size() > cap);
    }
  }
  return 0;
}
