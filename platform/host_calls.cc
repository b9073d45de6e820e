#include "platform/internal/host_calls.h"

#ifdef DOS_FAULT_INJECTION

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/fault_hook.h"

namespace dos::hostcall {
namespace {

constexpr unsigned kAnyCall = ~0u;
constexpr unsigned kLayerRows = unsigned(std::size(kCallNames));
constexpr unsigned kMaxAddedRows = 128;

FaultPlan g_plan;
unsigned g_only = kAnyCall;     // the row whose calls alone count, or any
std::uint64_t g_calls = 0;      // every row's
std::uint64_t g_only_calls = 0; // g_only's
bool g_fired = false;
int g_trace_fd = -1;

// The rows by number: the layer's, then those of a table outside it that
// bear names of their own; and the number of each row of that table.
const char* g_row_names[kLayerRows + kMaxAddedRows];
unsigned g_rows = 0;
unsigned g_added_row[kMaxAddedRows];

unsigned rows() {
  if (g_rows == 0) {
    for (unsigned row = 0; row < kLayerRows; ++row) g_row_names[row] = kCallNames[row];
    g_rows = kLayerRows;
  }
  return g_rows;
}

void trace(unsigned row) {
  char line[80];
  rows();
  int len = std::snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(g_calls),
                          g_row_names[row]);
  if (len > 0 && ::write(g_trace_fd, line, std::size_t(len)) != len) g_trace_fd = -1;
}

// Counts one call of row number `row` and says whether it is to fail.
bool inject_row(unsigned row) {
  ++g_calls;
  if (g_trace_fd >= 0) {
    int saved = errno;
    trace(row);
    errno = saved;
  }
  if (g_plan.fail_at == 0) return false;
  std::uint64_t n = g_calls;
  if (g_only != kAnyCall) {
    if (row != g_only) return false;
    n = ++g_only_calls;
  }
  if (n == g_plan.fail_at || (g_plan.persistent && n > g_plan.fail_at)) {
    g_fired = true;
    errno = g_plan.error;
    return true;
  }
  return false;
}

}  // namespace

bool arm(const FaultPlan& plan) {
  unsigned only = kAnyCall;
  if (plan.only != nullptr)
    for (unsigned row = 0; row < rows(); ++row)
      if (std::strcmp(g_row_names[row], plan.only) == 0) only = row;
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

bool inject(Call c) { return inject_row(unsigned(c)); }

}  // namespace dos::hostcall

namespace dos::fault_hook {

void add_rows(const char* const* names, unsigned count) {
  using namespace hostcall;
  for (unsigned i = 0; i < count && i < kMaxAddedRows; ++i) {
    unsigned row = 0;
    while (row < rows() && std::strcmp(g_row_names[row], names[i]) != 0) ++row;
    if (row == rows()) g_row_names[g_rows++] = names[i];
    g_added_row[i] = row;
  }
}

bool inject(unsigned row) { return row < hostcall::kMaxAddedRows && hostcall::inject_row(hostcall::g_added_row[row]); }

}  // namespace dos::fault_hook

#endif
