/*
 * Checks how a drive's free bytes become whole kilobytes, whether that amount is enough, and how
 * the error line words it. The kilobyte count from the first step is what the other two take.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "settings_maker/disk_space.h"

namespace {

TEST(KalvorinDiskSpace, WholeKilobytesAndTheLimit) {
  // 51200 / 1024 = 50 is accepted, while one byte less rounds down to 49 and is refused.
  struct Case {
    std::int64_t bytes;
    std::int64_t kilobytes;
    bool enough;
  } cases[] = {
      {51200, 50, true},
      {51199, 49, false},
      {-1, 0, false},  // a drive that cannot tell
      {0, 0, false},
      {1023, 0, false},
      // Far past what 32 bits hold: neither wrapped nor called full.
      {std::int64_t(3) << 30, 3 << 20, true},
      {std::int64_t(5) << 40, std::int64_t(5) << 30, true},
      {INT64_MAX, INT64_MAX / 1024, true},
  };
  for (const Case& c : cases) {
    std::int64_t kb = kalvorin::free_kilobytes(c.bytes);
    EXPECT_EQ(kb, c.kilobytes) << c.bytes << " bytes";
    EXPECT_EQ(kalvorin::space_enough(kb), c.enough) << c.bytes << " bytes";
  }
}

TEST(KalvorinDiskSpace, ErrorLine) {
  auto line = [](std::int64_t kb) {
    Text<80> t = kalvorin::space_error_line(kb);
    return std::string(t.data(), t.size());
  };
  EXPECT_EQ(line(49), "-Error(1) Hard drive space too low! Free space: 49 Kbytes");
  EXPECT_EQ(line(0), "-Error(1) Hard drive space too low! Free space: 0 Kbytes");
  // The -1 goes through the conversion first, so the line shows 0 and no negative number.
  EXPECT_EQ(line(kalvorin::free_kilobytes(-1)),
            "-Error(1) Hard drive space too low! Free space: 0 Kbytes");
  EXPECT_EQ(line(1000), "-Error(1) Hard drive space too low! Free space: 1000 Kbytes");
}

}  // namespace
