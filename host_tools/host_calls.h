// The one door of the tool adapters (ARJ.EXE, SCAN.EXE) to the host for
// their own work, beside the platform layer they resolve paths through.
//
// Every host call they make is one row of TOOL_HOST_CALLS below, under the
// host function's own name, made as sys::NAME(...). In the plain build
// each row is an inline forwarder to the host function. In the
// fault-injecting build (the adapters built on dosplatform_faults, for the
// fault loop) each call goes through the platform's fault hook
// (platform/fault_hook.h), counted in one sequence with the platform's own
// calls, and DOS_FAULT can fail any of them as it fails the platform's:
// the call is not made (a row marked `after` is made, then reported as
// failed), and the row's failure value comes back with errno set.
//
// Not rows: what cannot fail (getpid, geteuid, umask, dirfd, ...); the
// environment (getenv); signals sent and handlers set with std::signal;
// the calls of a child between its clone and its exec, which shares the
// adapter's memory (and with it the count), so it makes its calls itself;
// Landlock's system calls, made by number; and ARJ.EXE's reads of arj's
// output, which comes in as many pieces as arj's writes and the scheduler
// make of it, so that the Nth call of ARJ.EXE's run is the same call in
// every run.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/fault_hook.h"

// The table: ROW(on a fault, result type, name, result on failure,
// parameters, arguments), as in the platform's own table.
#define TOOL_HOST_CALLS(ROW)                                                                        \
  ROW(instead, int, open, -1, (const char* path, int flags, mode_t mode = 0), (path, flags, mode))  \
  ROW(instead, int, openat, -1, (int dir, const char* path, int flags, mode_t mode = 0),            \
      (dir, path, flags, mode))                                                                     \
  ROW(after, int, close, -1, (int fd), (fd))                                                        \
  ROW(instead, ssize_t, read, -1, (int fd, void* buf, size_t n), (fd, buf, n))                      \
  ROW(instead, ssize_t, pread, -1, (int fd, void* buf, size_t n, off_t at), (fd, buf, n, at))       \
  ROW(instead, ssize_t, write, -1, (int fd, const void* buf, size_t n), (fd, buf, n))               \
  ROW(instead, off_t, lseek, -1, (int fd, off_t at, int whence), (fd, at, whence))                  \
  ROW(instead, int, ftruncate, -1, (int fd, off_t len), (fd, len))                                  \
  ROW(instead, int, fcntl, -1, (int fd, int cmd, long arg = 0), (fd, cmd, arg))                     \
  ROW(instead, int, dup, -1, (int fd), (fd))                                                        \
  ROW(instead, int, flock, -1, (int fd, int op), (fd, op))                                          \
  ROW(instead, int, fstat, -1, (int fd, struct stat* st), (fd, st))                                 \
  ROW(instead, int, stat, -1, (const char* path, struct stat* st), (path, st))                      \
  ROW(instead, int, lstat, -1, (const char* path, struct stat* st), (path, st))                     \
  ROW(instead, int, fstatat, -1, (int dir, const char* path, struct stat* st, int flags),           \
      (dir, path, st, flags))                                                                       \
  ROW(instead, int, fstatvfs, -1, (int fd, struct statvfs* st), (fd, st))                           \
  ROW(instead, int, access, -1, (const char* path, int mode), (path, mode))                         \
  ROW(instead, ssize_t, readlink, -1, (const char* path, char* buf, size_t n), (path, buf, n))      \
  ROW(instead, char*, realpath, nullptr, (const char* path, char* resolved), (path, resolved))      \
  ROW(instead, int, mkdir, -1, (const char* path, mode_t mode), (path, mode))                       \
  ROW(instead, int, mkdirat, -1, (int dir, const char* path, mode_t mode), (dir, path, mode))       \
  ROW(instead, char*, mkdtemp, nullptr, (char* pattern), (pattern))                                 \
  ROW(instead, int, mkstemp, -1, (char* pattern), (pattern))                                        \
  ROW(instead, int, mkostemp, -1, (char* pattern, int flags), (pattern, flags))                     \
  ROW(instead, int, memfd_create, -1, (const char* name, unsigned flags), (name, flags))            \
  ROW(instead, int, rmdir, -1, (const char* path), (path))                                          \
  ROW(instead, int, remove, -1, (const char* path), (path))                                         \
  ROW(instead, int, unlink, -1, (const char* path), (path))                                         \
  ROW(instead, int, unlinkat, -1, (int dir, const char* path, int flags), (dir, path, flags))       \
  ROW(instead, int, rename, -1, (const char* from, const char* to), (from, to))                     \
  ROW(instead, int, renameat, -1, (int from_dir, const char* from, int to_dir, const char* to),     \
      (from_dir, from, to_dir, to))                                                                 \
  ROW(instead, int, renameat2, -1,                                                                  \
      (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),                 \
      (from_dir, from, to_dir, to, flags))                                                          \
  ROW(instead, int, fchmod, -1, (int fd, mode_t mode), (fd, mode))                                  \
  ROW(instead, int, fchmodat, -1, (int dir, const char* path, mode_t mode, int flags),              \
      (dir, path, mode, flags))                                                                     \
  ROW(instead, ssize_t, fgetxattr, -1, (int fd, const char* name, void* value, size_t n),           \
      (fd, name, value, n))                                                                         \
  ROW(instead, int, fsetxattr, -1, (int fd, const char* name, const void* value, size_t n, int flags), \
      (fd, name, value, n, flags))                                                                  \
  ROW(instead, ssize_t, copy_file_range, -1,                                                        \
      (int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags),                     \
      (in, in_at, out, out_at, n, flags))                                                           \
  ROW(instead, DIR*, opendir, nullptr, (const char* path), (path))                                  \
  ROW(instead, DIR*, fdopendir, nullptr, (int fd), (fd))                                            \
  ROW(instead, dirent*, readdir, nullptr, (DIR* dir), (dir))                                        \
  ROW(after, int, closedir, -1, (DIR* dir), (dir))                                                  \
  ROW(instead, int, nftw, -1,                                                                       \
      (const char* dir, int (*fn)(const char*, const struct stat*, int, struct FTW*), int fds, int flags), \
      (dir, fn, fds, flags))                                                                        \
  ROW(instead, void*, mmap, MAP_FAILED, (void* at, size_t n, int prot, int flags, int fd, off_t off), \
      (at, n, prot, flags, fd, off))                                                                \
  ROW(instead, int, munmap, -1, (void* at, size_t n), (at, n))                                      \
  ROW(instead, ssize_t, getrandom, -1, (void* buf, size_t n, unsigned flags), (buf, n, flags))      \
  ROW(instead, int, pipe2, -1, (int* fds, int flags), (fds, flags))                                 \
  ROW(instead, int, poll, -1, (pollfd* fds, nfds_t n, int timeout), (fds, n, timeout))              \
  ROW(instead, int, socket, -1, (int domain, int type, int protocol), (domain, type, protocol))     \
  ROW(instead, int, connect, -1, (int fd, const sockaddr* a, socklen_t n), (fd, a, n))              \
  ROW(instead, int, bind, -1, (int fd, const sockaddr* a, socklen_t n), (fd, a, n))                 \
  ROW(instead, int, listen, -1, (int fd, int backlog), (fd, backlog))                               \
  ROW(instead, int, accept4, -1, (int fd, sockaddr* a, socklen_t* n, int flags), (fd, a, n, flags)) \
  ROW(instead, ssize_t, send, -1, (int fd, const void* buf, size_t n, int flags), (fd, buf, n, flags)) \
  ROW(instead, ssize_t, sendmsg, -1, (int fd, const msghdr* m, int flags), (fd, m, flags))          \
  ROW(instead, ssize_t, recv, -1, (int fd, void* buf, size_t n, int flags), (fd, buf, n, flags))    \
  ROW(instead, ssize_t, recvmsg, -1, (int fd, msghdr* m, int flags), (fd, m, flags))                \
  ROW(instead, int, getsockopt, -1, (int fd, int level, int name, void* value, socklen_t* n),       \
      (fd, level, name, value, n))                                                                  \
  ROW(instead, int, setsockopt, -1, (int fd, int level, int name, const void* value, socklen_t n),  \
      (fd, level, name, value, n))                                                                  \
  ROW(instead, int, getpeername, -1, (int fd, sockaddr* a, socklen_t* n), (fd, a, n))               \
  ROW(instead, int, getaddrinfo, EAI_SYSTEM,                                                        \
      (const char* node, const char* service, const addrinfo* hints, addrinfo** res),               \
      (node, service, hints, res))                                                                  \
  ROW(instead, int, clone, -1, (int (*fn)(void*), void* stack, int flags, void* arg),                \
      (fn, stack, flags, arg))                                                                      \
  ROW(instead, int, posix_spawn, errno,                                                             \
      (pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,                     \
       const posix_spawnattr_t* attr, char* const* argv, char* const* envp),                        \
      (pid, path, actions, attr, argv, envp))                                                       \
  ROW(instead, pid_t, waitpid, -1, (pid_t pid, int* status, int options), (pid, status, options))   \
  ROW(instead, int, waitid, -1, (idtype_t type, id_t id, siginfo_t* info, int options),             \
      (type, id, info, options))                                                                    \
  ROW(instead, int, sigaction, -1, (int sig, const struct sigaction* sa, struct sigaction* old),    \
      (sig, sa, old))                                                                               \
  ROW(instead, int, getrlimit, -1, (int resource, rlimit* lim), (resource, lim))                    \
  ROW(instead, int, setrlimit, -1, (int resource, const rlimit* lim), (resource, lim))              \
  ROW(instead, int, nanosleep, -1, (const timespec* t, timespec* rest), (t, rest))                  \
  ROW(instead, void*, dlopen, nullptr, (const char* file, int flags), (file, flags))

namespace sys {

#ifndef DOS_FAULT_INJECTION

#define TOOL_HOST_CALL_FORWARD(on_fault, ret, name, fail, params, args) \
  inline ret name params { return ::name args; }
TOOL_HOST_CALLS(TOOL_HOST_CALL_FORWARD)
#undef TOOL_HOST_CALL_FORWARD

// Names the rows for DOS_FAULT: nothing to name in the plain build.
inline void name_rows() {}

#else

enum class Row : unsigned {
#define TOOL_HOST_CALL_ENUM(on_fault, ret, name, fail, params, args) name,
  TOOL_HOST_CALLS(TOOL_HOST_CALL_ENUM)
#undef TOOL_HOST_CALL_ENUM
};
inline constexpr const char* kRowNames[] = {
#define TOOL_HOST_CALL_NAME(on_fault, ret, name, fail, params, args) #name,
    TOOL_HOST_CALLS(TOOL_HOST_CALL_NAME)
#undef TOOL_HOST_CALL_NAME
};

// Names the rows for DOS_FAULT; before dos::init(), which arms the plan.
inline void name_rows() { dos::fault_hook::add_rows(kRowNames, sizeof kRowNames / sizeof kRowNames[0]); }

#define TOOL_HOST_CALL_ON_FAULT_instead(name, args)
#define TOOL_HOST_CALL_ON_FAULT_after(name, args) \
  {                                               \
    int fault_errno = errno;                      \
    ::name args;                                  \
    errno = fault_errno;                          \
  }
#define TOOL_HOST_CALL_HOOKED(on_fault, ret, name, fail, params, args) \
  inline ret name params {                                              \
    if (dos::fault_hook::inject(unsigned(Row::name))) {                 \
      TOOL_HOST_CALL_ON_FAULT_##on_fault(name, args) return fail;       \
    }                                                                   \
    return ::name args;                                                 \
  }
TOOL_HOST_CALLS(TOOL_HOST_CALL_HOOKED)
#undef TOOL_HOST_CALL_HOOKED
#undef TOOL_HOST_CALL_ON_FAULT_instead
#undef TOOL_HOST_CALL_ON_FAULT_after

#endif

// Writes all `n` bytes at `p`, again after an interruption: 0 when they
// are all written, else the host's error (ENOSPC for a write that took
// nothing).
inline int write_all(int fd, const void* p, std::size_t n) {
  const char* at = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = write(fd, at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    at += w;
    n -= std::size_t(w);
  }
  return 0;
}

}  // namespace sys
