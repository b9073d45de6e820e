// Failures of the host that the services must not turn into a plausible
// answer.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/host_calls.h"

namespace {

using namespace dos;

TEST(ClockFaults, AnUnreadableClockGivesTheFirstDosDay) {
  // Only the clock read fails; the calendar conversion works.
  hostcall::arm({1, EINVAL, false});
  Date date = get_date();
  bool fired = hostcall::fault_fired();
  hostcall::arm({});
  ASSERT_TRUE(fired);
  EXPECT_EQ(date.year, 1980);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
}

}  // namespace
