/*
 * Checks the reading of a number from a text field: parse takes the whole field as a signed 32-bit
 * value or refuses it, and seconds cuts the value down to 16 bits, giving 0 for refused text.
 */
#include "verifier/pause_number.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Case {
  const char* text;
  bool ok;
  // Decimal text must fit the signed range, but hex may fill all 32 bits and is taken as a bit
  // pattern, so "$FFFFFFFF" is -1. Leading zeros do not count towards the limit.
  std::int32_t value;
};

// The accepted form: leading blanks, a sign, decimal digits or "$" and hex.
const Case kCases[] = {
    {"5", true, 5},
    {"10", true, 10},
    {"0", true, 0},
    {" 7", true, 7},
    {"   +3", true, 3},
    {"-2", true, -2},
    {"0009", true, 9},
    {"$A", true, 10},
    {"$a", true, 10},
    {"$ff", true, 255},
    {"-$A", true, -10},
    {"$FFFFFFFF", true, -1},
    {"$80000000", true, INT32_MIN},
    {"2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"", false, 0},
    {"   ", false, 0},
    {"7 ", false, 0},
    {"abc", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"- 5", false, 0},
    {"5x", false, 0},
    {"1A", false, 0},
    {"\t5", false, 0},
    {"++5", false, 0},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"$100000000", false, 0},
    {"99999999999999999999", false, 0},
    {"$00000000000000000001", true, 1},
};

TEST(PauseNumber, ParsesTheAcceptedFormOnly) {
  for (const Case& c : kCases) {
    // The odd starting value shows that a refused text sets the result to 0 and does not leave it
    // untouched.
    std::int32_t v = 12345;
    bool ok = pause_number::parse(c.text, std::strlen(c.text), v);
    EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
}

// 65541 is 65536 + 5 and gives 5; 65535 has all sixteen low bits set and gives -1.
TEST(PauseNumber, SecondsKeepTheLowSixteenBitsSigned) {
  struct S {
    const char* text;
    std::int16_t seconds;
  };
  const S cases[] = {
      {"5", 5},          {"11", 11},        {"abc", 0},    {"65541", 5},
      {"65535", -1},     {"-65531", 5},     {"$10003", 3}, {"32768", -32768},
      {"7 ", 0},
  };
  for (const S& c : cases)
    EXPECT_EQ(pause_number::seconds(c.text, std::strlen(c.text)), c.seconds) << c.text;
}

TEST(PauseNumber, StopsAtTheGivenLength) {
  // The text is a field, not a C string: bytes beyond its length are not read.
  EXPECT_EQ(pause_number::seconds("3x", 1), 3);
  std::int32_t v;
  EXPECT_FALSE(pause_number::parse("5\0", 2, v));  // a NUL byte is a character
}

}  // namespace
