// The one door of the platform layer to the host.
//
// Every host call of the layer (file system, terminal, processes, clock) is
// one row of DOS_HOST_CALLS below, under the host function's own name, and
// the layer makes it as hostcall::NAME(...), never as ::NAME(...). In the
// plain build each row is an inline forwarder to the host function: no
// counting, no hook, no cost.
//
// In the fault-injecting build (DOS_FAULT_INJECTION) each call is counted,
// and an armed plan makes the Nth call fail with a chosen errno, once or from
// then on; the Nth of all calls, or the Nth call of one row named. A failing
// call returns what the host returns on failure (-1, nullptr, MAP_FAILED)
// with errno set, without calling the host; only a row marked `after` is
// made first and then reported as failed (close: the descriptor is given up
// whatever close says, as the host does).
//
// That build's init() arms the plan from the environment:
//   DOS_FAULT="N:ERRNO[:p][:NAME]"  call N fails with ERRNO; ":p" every call
//                                   from N on; ":NAME" counts only the calls
//                                   of that row ("3:5:open": the third open)
//   DOS_FAULT_REPORT=FILE           the program's end (normal, terminate() or
//                                   fatal_io_error()) appends "calls=C
//                                   fired=F" and a line end: the calls made,
//                                   and whether the fault came (1) or not (0)
//   DOS_FAULT_RELIST                every directory listing is read again at
//                                   its next use
//   DOS_FAULT_TRACE=FILE            each call appends "N NAME" and a line end
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The table: ROW(on a fault, result type, name, result on failure,
// parameters, arguments). "instead": the fault comes instead of the call;
// "after": the call is made, then reported as failed.
#define DOS_HOST_CALLS(ROW)                                                                        \
  ROW(instead, int, open, -1, (const char* path, int flags, mode_t mode = 0),                      \
      (path, flags, mode))                                                                         \
  ROW(instead, int, openat, -1, (int dir, const char* path, int flags, mode_t mode = 0),           \
      (dir, path, flags, mode))                                                                    \
  ROW(after, int, close, -1, (int fd), (fd))                                                       \
  ROW(instead, ssize_t, read, -1, (int fd, void* buf, size_t n), (fd, buf, n))                     \
  ROW(instead, ssize_t, pread, -1, (int fd, void* buf, size_t n, off_t at), (fd, buf, n, at))      \
  ROW(instead, ssize_t, write, -1, (int fd, const void* buf, size_t n), (fd, buf, n))              \
  ROW(instead, off_t, lseek, -1, (int fd, off_t at, int whence), (fd, at, whence))                 \
  ROW(instead, int, ftruncate, -1, (int fd, off_t len), (fd, len))                                 \
  ROW(instead, int, fsync, -1, (int fd), (fd))                                                     \
  ROW(instead, int, flock, -1, (int fd, int op), (fd, op))                                         \
  ROW(instead, int, fcntl, -1, (int fd, int cmd, struct flock* lock), (fd, cmd, lock))             \
  ROW(instead, int, fstat, -1, (int fd, struct stat* st), (fd, st))                                \
  ROW(instead, int, fchmod, -1, (int fd, mode_t mode), (fd, mode))                                 \
  ROW(instead, int, stat, -1, (const char* path, struct stat* st), (path, st))                     \
  ROW(instead, int, lstat, -1, (const char* path, struct stat* st), (path, st))                    \
  ROW(instead, int, fstatat, -1, (int dir, const char* path, struct stat* st, int flags),          \
      (dir, path, st, flags))                                                                      \
  ROW(instead, int, statvfs, -1, (const char* path, struct statvfs* st), (path, st))               \
  ROW(instead, ssize_t, getdents64, -1, (int fd, void* buf, size_t n), (fd, buf, n))               \
  ROW(instead, ssize_t, readlink, -1, (const char* path, char* buf, size_t n), (path, buf, n))     \
  ROW(instead, int, mkdir, -1, (const char* path, mode_t mode), (path, mode))                      \
  ROW(instead, int, mkdirat, -1, (int dir, const char* path, mode_t mode), (dir, path, mode))      \
  ROW(instead, int, rmdir, -1, (const char* path), (path))                                         \
  ROW(instead, int, unlink, -1, (const char* path), (path))                                        \
  ROW(instead, int, unlinkat, -1, (int dir, const char* path, int flags), (dir, path, flags))      \
  ROW(instead, int, pipe2, -1, (int* fds, int flags), (fds, flags))                                \
  ROW(instead, int, rename, -1, (const char* from, const char* to), (from, to))                    \
  ROW(instead, int, renameat2, -1,                                                                 \
      (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),                \
      (from_dir, from, to_dir, to, flags))                                                         \
  ROW(instead, int, chdir, -1, (const char* path), (path))                                         \
  ROW(instead, int, fchdir, -1, (int fd), (fd))                                                    \
  ROW(instead, char*, getcwd, nullptr, (char* buf, size_t n), (buf, n))                            \
  ROW(instead, char*, getenv, nullptr, (const char* name), (name))                                 \
  ROW(instead, void*, mmap, MAP_FAILED,                                                            \
      (void* at, size_t n, int prot, int flags, int fd, off_t off),                                \
      (at, n, prot, flags, fd, off))                                                               \
  ROW(instead, int, mprotect, -1, (void* at, size_t n, int prot), (at, n, prot))                   \
  ROW(instead, int, poll, -1, (pollfd* fds, nfds_t n, int timeout), (fds, n, timeout))             \
  ROW(instead, int, ppoll, -1, (pollfd* fds, nfds_t n, const timespec* t, const sigset_t* mask),  \
      (fds, n, t, mask))                                                                           \
  ROW(instead, int, ioctl, -1, (int fd, unsigned long request, void* arg), (fd, request, arg))      \
  ROW(instead, int, tcgetattr, -1, (int fd, termios* t), (fd, t))                                  \
  ROW(instead, int, tcsetattr, -1, (int fd, int when, const termios* t), (fd, when, t))            \
  ROW(instead, int, sigaction, -1, (int sig, const struct sigaction* sa, struct sigaction* old),   \
      (sig, sa, old))                                                                              \
  ROW(instead, int, clone, -1, (int (*fn)(void*), void* stack, int flags, void* arg),               \
      (fn, stack, flags, arg))                                                                     \
  ROW(instead, pid_t, waitpid, -1, (pid_t pid, int* status, int options), (pid, status, options))  \
  ROW(instead, int, sched_getaffinity, -1, (pid_t pid, size_t n, cpu_set_t* set), (pid, n, set))   \
  ROW(instead, void, tzset, , (), ())                                                              \
  ROW(instead, int, clock_gettime, -1, (clockid_t clock, timespec* ts), (clock, ts))               \
  ROW(instead, tm*, localtime_r, nullptr, (const time_t* t, tm* out), (t, out))                    \
  ROW(instead, int, nanosleep, -1, (const timespec* t, timespec* rest), (t, rest))

namespace dos::hostcall {

#ifndef DOS_FAULT_INJECTION

#define DOS_HOST_CALL_FORWARD(on_fault, ret, name, fail, params, args) \
  inline ret name params { return ::name args; }
DOS_HOST_CALLS(DOS_HOST_CALL_FORWARD)
#undef DOS_HOST_CALL_FORWARD

// Listings are read again only when their directory changed.
constexpr bool relist() { return false; }

#else

// The rows by number, in table order, and their names.
enum class Call : unsigned {
#define DOS_HOST_CALL_ENUM(on_fault, ret, name, fail, params, args) name,
  DOS_HOST_CALLS(DOS_HOST_CALL_ENUM)
#undef DOS_HOST_CALL_ENUM
};
inline constexpr const char* kCallNames[] = {
#define DOS_HOST_CALL_NAME(on_fault, ret, name, fail, params, args) #name,
    DOS_HOST_CALLS(DOS_HOST_CALL_NAME)
#undef DOS_HOST_CALL_NAME
};

struct FaultPlan {
  std::uint64_t fail_at = 0;  // 1-based call number; 0 = never
  int error = 0;              // errno to give
  bool persistent = false;    // every call from fail_at on fails
  // Every directory listing is read again at its next use, as if each had
  // been read in the clock tick of its directory's last change: then how
  // many host calls a run makes does not depend on how fast it runs.
  bool relist = false;
  // A row's name: fail_at then counts the calls of that row only.
  const char* only = nullptr;
};
// Arms the plan and starts counting afresh; false (and nothing armed) when
// `only` names no row.
bool arm(const FaultPlan& plan);
std::uint64_t calls_made();  // host calls counted so far
bool fault_fired();          // the armed call has been reached
bool relist();               // FaultPlan::relist of the armed plan
// Counts one call of row `c` and says whether it is to fail; then errno is
// already set.
bool inject(Call c);
// With a trace file open, each counted call appends "N NAME" to it.
void trace_to(int fd);

#define DOS_HOST_CALL_ON_FAULT_instead(name, args)
#define DOS_HOST_CALL_ON_FAULT_after(name, args) \
  {                                              \
    int fault_errno = errno;                     \
    ::name args;                                 \
    errno = fault_errno;                         \
  }
#define DOS_HOST_CALL_HOOKED(on_fault, ret, name, fail, params, args) \
  inline ret name params {                                             \
    if (inject(Call::name)) {                                          \
      DOS_HOST_CALL_ON_FAULT_##on_fault(name, args) return fail;       \
    }                                                                  \
    return ::name args;                                                \
  }
DOS_HOST_CALLS(DOS_HOST_CALL_HOOKED)
#undef DOS_HOST_CALL_HOOKED
#undef DOS_HOST_CALL_ON_FAULT_instead
#undef DOS_HOST_CALL_ON_FAULT_after

#endif

}  // namespace dos::hostcall
