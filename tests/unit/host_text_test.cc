#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"

namespace {

std::string escaped(const std::string& in, std::size_t cap = 256) {
  char out[256];
  std::size_t n = dos::escape_host_text(in.data(), in.size(), out, cap);
  return std::string(out, n);
}

// Host text for files that other programs split by tabs and lines: only
// well-formed, printable UTF-8 passes as it is.
TEST(HostText, EscapesWhatCouldSplitOrFoolALine) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "/srv/in/game.arj", "/srv/in/game.arj"},
      {"tab and line ends", "a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
      {"backslash", "a\\b", "a\\x5Cb"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"UTF-8 letters and box drawing", "\u0444\u0430\u0439\u043b \u2551", "\u0444\u0430\u0439\u043b \u2551"},
      {"C1 control", "a\xc2\x85z", "a\\xC2\\x85z"},
      {"no-break space passes", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"lone continuation byte", "a\x80z", "a\\x80z"},
      {"cut sequence", "a\xe2\x95", "a\\xE2\\x95"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.what;
  // Only whole escapes and whole characters fit.
  EXPECT_EQ(escaped("ab\t", 5), "ab");
  EXPECT_EQ(escaped("a\u0444", 2), "a");
}

}  // namespace
