/*
 * Counts host calls and decides which of them fail. arm() stores a plan and zeroes the counts,
 * which inject() then advances and compares with that plan. The trace descriptor is separate state
 * that arm() leaves alone.
 */
#include "platform/internal/host_calls.h"

#ifdef DOS_FAULT_INJECTION

#include <cstdio>
#include <cstring>
#include <iterator>

namespace dos::hostcall {
namespace {

constexpr unsigned kAnyCall = ~0u;

FaultPlan g_plan;
unsigned g_only = kAnyCall;     // the row whose calls alone count, or any
std::uint64_t g_calls = 0;      // every row's
std::uint64_t g_only_calls = 0; // g_only's
bool g_fired = false;
int g_trace_fd = -1;

void trace(Call c) {
  char line[80];
  int len = std::snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(g_calls),
                          kCallNames[unsigned(c)]);
  // Made with ::write itself, since the wrapper would call inject() and so count and trace this
  // write too. A failed or short write ends the tracing.
  if (len > 0 && ::write(g_trace_fd, line, std::size_t(len)) != len) g_trace_fd = -1;
}

}  // namespace

bool arm(const FaultPlan& plan) {
  unsigned only = kAnyCall;
  if (plan.only != nullptr)
    for (unsigned row = 0; row < std::size(kCallNames); ++row)
      if (std::strcmp(kCallNames[row], plan.only) == 0) only = row;
  bool known = plan.only == nullptr || only != kAnyCall;
  g_plan = known ? plan : FaultPlan{};
  g_only = only;
  g_calls = 0;
  g_only_calls = 0;
  g_fired = false;
  return known;
}

std::uint64_t calls_made() { return g_calls; }
bool fault_fired() { return g_fired; }
bool relist() { return g_plan.relist; }

void trace_to(int fd) { g_trace_fd = fd; }

bool inject(Call c) {
  ++g_calls;
  if (g_trace_fd >= 0) {
    // The trace write may change errno, which the code around the traced call must not notice.
    int saved = errno;
    trace(c);
    errno = saved;
  }
  if (g_plan.fail_at == 0) return false;
  std::uint64_t n = g_calls;
  if (g_only != kAnyCall) {
    if (unsigned(c) != g_only) return false;
    n = ++g_only_calls;
  }
  // With fail_at 3, call 3 fails; calls 4 and on fail only when the plan is persistent.
  if (n == g_plan.fail_at || (g_plan.persistent && n > g_plan.fail_at)) {
    g_fired = true;
    errno = g_plan.error;
    return true;
  }
  return false;
}

}  // namespace dos::hostcall

#endif
