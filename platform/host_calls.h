// The one door of the platform layer to the host.
//
// Every host call of the layer (file system, terminal, processes, clock)
// goes through a wrapper declared here, so that one place sees them all:
// a fault-injecting build (DOS_FAULT_INJECTION) can make the Nth call fail
// with a chosen errno, once or from then on, and a test can then check that
// the program above still ends in a documented way.
//
// In that build init() arms the hook from the environment: DOS_FAULT="N:ERRNO"
// fails the Nth call (1-based) with ERRNO, "N:ERRNO:p" every call from the
// Nth on; when DOS_FAULT_REPORT names a file, the program's end (normal,
// terminate() or fatal_io_error()) appends "calls=C fired=F" and a line end
// to it: the host calls made and whether the fault came (1) or not (0).
//
// The wrappers behave exactly as the host calls they wrap; the fault hook
// makes a call fail as the host would (-1 or nullptr, with errno set),
// without calling the host.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace dos::hostcall {

// Fault hook. `inject()` counts one host call and says whether it is to
// fail; then errno is already set. Always false unless armed.
struct FaultPlan {
  std::uint64_t fail_at = 0;  // 1-based call number; 0 = never
  int error = 0;              // errno to give
  bool persistent = false;    // every call from fail_at on fails
  // Every directory listing is read again at its next use, as if each had
  // been read in the clock tick of its directory's last change: then how
  // many host calls a run makes does not depend on how fast it runs.
  bool relist = false;
};
void arm(const FaultPlan& plan);
std::uint64_t calls_made();  // host calls counted so far
bool fault_fired();          // the armed call has been reached
bool relist();               // FaultPlan::relist of the armed plan
bool inject(const char* name = nullptr);
// With a trace file open (DOS_FAULT_TRACE in the fault-injecting build),
// each counted call appends "N NAME" and a line end to it.
void trace_to(int fd);

}  // namespace dos::hostcall

// Defines a wrapper `name` in namespace dos::hostcall that forwards to the
// host function `target` unless the fault hook says it is to fail, then
// returns `fail_value`. Use in the platform's .cc files only.
#define DOS_HOST_CALL(ret, name, target, fail_value, params, args) \
  namespace dos::hostcall {                                        \
  inline ret name params {                                         \
    if (inject(#name)) return fail_value;                               \
    return target args;                                            \
  }                                                                \
  }
