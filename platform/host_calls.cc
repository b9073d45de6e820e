#include "platform/host_calls.h"

namespace dos::hostcall {
namespace {
FaultPlan g_plan;
std::uint64_t g_calls = 0;
bool g_fired = false;
}  // namespace

void arm(const FaultPlan& plan) {
  g_plan = plan;
  g_calls = 0;
  g_fired = false;
}

std::uint64_t calls_made() { return g_calls; }
bool fault_fired() { return g_fired; }

bool inject() {
  ++g_calls;
  if (g_plan.fail_at == 0) return false;
  if (g_calls == g_plan.fail_at || (g_plan.persistent && g_calls > g_plan.fail_at)) {
    g_fired = true;
    errno = g_plan.error;
    return true;
  }
  return false;
}

}  // namespace dos::hostcall
