#include "platform/host_calls.h"

#include <unistd.h>

#include <cstdio>

namespace dos::hostcall {
namespace {
FaultPlan g_plan;
std::uint64_t g_calls = 0;
bool g_fired = false;
int g_trace_fd = -1;

void trace(const char* name) {
  char line[80];
  int len = std::snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(g_calls),
                          name ? name : "?");
  if (len > 0 && ::write(g_trace_fd, line, std::size_t(len)) != len) g_trace_fd = -1;
}
}  // namespace

void arm(const FaultPlan& plan) {
  g_plan = plan;
  g_calls = 0;
  g_fired = false;
}

std::uint64_t calls_made() { return g_calls; }
bool fault_fired() { return g_fired; }
bool relist() { return g_plan.relist; }

void trace_to(int fd) { g_trace_fd = fd; }

bool inject(const char* name) {
  ++g_calls;
  if (g_trace_fd >= 0) {
    int saved = errno;
    trace(name);
    errno = saved;
  }
  if (g_plan.fail_at == 0) return false;
  if (g_calls == g_plan.fail_at || (g_plan.persistent && g_calls > g_plan.fail_at)) {
    g_fired = true;
    errno = g_plan.error;
    return true;
  }
  return false;
}

}  // namespace dos::hostcall
