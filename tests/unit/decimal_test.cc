/*
 * Checks the writing of integers as decimal text, both appended to a bounded text field and put
 * into a plain character buffer. The helper makes a field of N characters, appends one number to
 * it and returns the content as a string.
 */
#include "platform/base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

template <std::size_t N, typename Int>
std::string decimal(Int value, std::size_t min_digits = 1, const char* before = "") {
  Text<N> out = before;
  append_decimal(out, value, min_digits);
  return std::string(out.data(), out.size());
}

// The smallest 64-bit value needs its own row: its magnitude is one more than the signed type can
// hold, so plain negation overflows.
TEST(Decimal, DigitsSignAndLeadingZeros) {
  struct Case {
    std::int64_t value;
    std::size_t min_digits;
    const char* text;
  } cases[] = {
      {0, 1, "0"},
      {7, 1, "7"},
      {1000, 1, "1000"},
      {-49, 1, "-49"},
      {7, 2, "07"},        // a clock field
      {2026, 2, "2026"},   // longer than the minimum: never cut
      {5, 3, "005"},       // an error number
      {-5, 3, "-005"},     // the sign before the zeros
      {0, 0, "0"},         // zero has one digit whatever the minimum
      {std::numeric_limits<std::int64_t>::max(), 1, "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775808"},
  };
  for (const Case& c : cases)
    EXPECT_EQ((decimal<40>(c.value, c.min_digits)), c.text) << c.value << " min " << c.min_digits;
  EXPECT_EQ((decimal<40>(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ((decimal<40>(std::uint8_t(9), 2)), "09");
}

TEST(Decimal, AppendsAndIsCutToTheField) {
  EXPECT_EQ((decimal<20>(42, 1, "Free: ")), "Free: 42");
  EXPECT_EQ((decimal<3>(12345)), "123");
  EXPECT_EQ((decimal<8>(-12345, 1, "ab")), "ab-12345");
  // The prefix leaves two of the four places, which take the sign and the first digit.
  EXPECT_EQ((decimal<4>(-12345, 1, "ab")), "ab-1");
}

TEST(Decimal, IntoACharacterBuffer) {
  char buf[32] = {};
  // This is not the helper above: the lookup of a name before :: passes over functions.
  EXPECT_EQ(decimal::put(buf, 162, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "162");
  EXPECT_EQ(decimal::put(buf, 7, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0007");
  EXPECT_EQ(decimal::put(buf, std::numeric_limits<std::uint64_t>::max()), 20u);
}

}  // namespace
