/*
 * Checks the conversion between code page 437 bytes and UTF-8 in both directions. Two helpers run
 * a conversion into a local buffer and build a string from the length it returns, so that the
 * tests compare whole strings. On the way to code page 437 a flag tells whether the text was
 * converted without loss.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string to_utf8(const std::string& in, bool glyphs = false) {
  char out[1024];
  std::size_t n = dos::cp437_to_utf8(in.data(), in.size(), out, sizeof out, glyphs);
  return std::string(out, n);
}

std::string to_cp437(const std::string& in, bool* exact = nullptr) {
  char out[1024];
  std::size_t n = dos::utf8_to_cp437(in.data(), in.size(), out, sizeof out, exact);
  return std::string(out, n);
}

TEST(Cp437, KnownCharacters) {
  struct Case {
    const char* cp437;
    const char* utf8;
  } cases[] = {
      {"GAME.ARJ", "GAME.ARJ"},
      {"\xBA\xB3\xB3\xBA\xBA\xBA\xB3\xBA.\xB0\xB1\xB2", "║││║║║│║.░▒▓"},
      {"\x80\x81\x9E\x9F", "Çü₧ƒ"},
      {"\xE1\xE6\xEE\xFB\xFD\xFE\xFF", "ßµε√²■\u00A0"},
      {"\x01\x1A\x7F", "\x01\x1A\x7F"},  // no glyphs for file names
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8(c.cp437), c.utf8) << c.utf8;
    bool exact = true;
    EXPECT_EQ(to_cp437(c.utf8, &exact), c.cp437) << c.utf8;
    EXPECT_TRUE(exact) << c.utf8;
  }
}

TEST(Cp437, EveryByteGoesThereAndBack) {
  // This holds only if no two bytes share a UTF-8 form: 0x80 becomes Ç and must come back as 0x80.
  for (int b = 1; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    bool exact = true;
    EXPECT_EQ(to_cp437(to_utf8(one), &exact), one) << b;
    EXPECT_TRUE(exact) << b;
  }
}

TEST(Cp437, ConsoleGlyphs) {
  // The length is given because the first byte is NUL, which would otherwise end the literal at
  // once; it shows as a space.
  EXPECT_EQ(to_utf8(std::string("\x00\x01\x02\x03\x0D\x1F\x7F", 7), true), " ☺☻♥♪▼⌂");
  EXPECT_EQ(to_utf8("\x14\x15\x1A\x1B", true), "¶§→←");
  EXPECT_EQ(to_utf8("\x01", false), "\x01");
}

TEST(Cp437, MissingCharactersAndBadBytes) {
  struct Case {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"a€b", "a?b"},           // no euro sign in code page 437
      {"x\xFFy", "x?y"},        // not UTF-8
      {"\xC3", "?"},            // cut sequence
      {"\xC0\xAF", "?"},        // overlong encoding
      {"\xED\xA0\x80", "?"},    // surrogate
      {"\xF0\x9F\x98\x80", "?"},  // four-byte character
  };
  for (const Case& c : cases) {
    // Starts as true, so the check below passes only if the conversion clears it.
    bool exact = true;
    EXPECT_EQ(to_cp437(c.utf8, &exact), c.cp437) << c.utf8;
    EXPECT_FALSE(exact) << c.utf8;
  }
}

TEST(Cp437, OutputCapacityKeepsWholeCharacters) {
  char out[4];
  // "░" takes three bytes: one fits into four, the second does not.
  EXPECT_EQ(dos::cp437_to_utf8("\xB0\xB0", 2, out, sizeof out), 3u);
  // All four places take letters; none is kept for a closing NUL.
  EXPECT_EQ(dos::utf8_to_cp437("abcdef", 6, out, 4), 4u);
}

}  // namespace
