// Child programs: started by DOS path with a list of words, waited for, and
// their end told as the DOS exit status word.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/errors.h"
#include "platform/exit_status.h"
#include "platform/fs_calls.h"
#include "platform/host_calls.h"
#include "platform/dir_cache.h"
#include "platform/host_paths.h"

extern char** environ;

namespace dos::hostcall {
// posix_spawn reports its failure as the return value, not in errno.
inline int spawn(pid_t* pid, const char* path, const posix_spawnattr_t* attr, char* const* argv,
                 char* const* envp) {
  if (inject()) return errno;
  return ::posix_spawn(pid, path, nullptr, attr, argv, envp);
}
}  // namespace dos::hostcall

DOS_HOST_CALL(int, stat, ::stat, -1, (const char* path, struct stat* st), (path, st))
DOS_HOST_CALL(pid_t, waitpid, ::waitpid, -1, (pid_t pid, int* status, int options),
              (pid, status, options))
DOS_HOST_CALL(int, sigaction, ::sigaction, -1,
              (int sig, const struct sigaction* sa, struct sigaction* old), (sig, sa, old))

namespace dos {
namespace {

constexpr std::size_t kMaxTail = 126;

std::uint16_t g_exit_word = 0;

// Room for the child's argv: the host path, at most 126 words (each one at
// least its blank), and the UTF-8 form of the words (3 bytes a character).
char g_path[4096];
char g_arg_text[kMaxTail * 3 + kMaxTail + 1];
char* g_argv[kMaxTail + 2];

Error launch_error(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case ENOEXEC:
      return kBadFormat;
    case ENOMEM:
    case E2BIG:
      return kNotEnoughMemory;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    default:
      return error_from_errno(e);
  }
}

}  // namespace

Error exec_program(const char* path, const char* const* words, std::size_t count) {
  if (Error e = host_path(path, g_path, sizeof g_path)) return e;
  struct stat st;
  if (hostcall::stat(g_path, &st) != 0) return launch_error(errno);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;

  std::size_t tail = 0;
  for (std::size_t i = 0; i < count; ++i) tail += 1 + std::strlen(words[i]);
  if (tail > kMaxTail) return kBadFormat;

  g_argv[0] = g_path;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    g_argv[i + 1] = g_arg_text + used;
    used += cp437_to_utf8(words[i], std::strlen(words[i]), g_arg_text + used,
                          sizeof g_arg_text - used - 1);
    g_arg_text[used++] = '\0';
  }
  g_argv[count + 1] = nullptr;

  // The child starts with Ctrl-C and Ctrl-\ at their defaults and nothing
  // blocked; here both are ignored until it has ended.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t set;
  sigemptyset(&set);
  posix_spawnattr_setsigmask(&attr, &set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &set);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  hostcall::sigaction(SIGINT, &ignore, &old_int);
  hostcall::sigaction(SIGQUIT, &ignore, &old_quit);

  // When the child began: the listings it could change unseen are those of
  // directories changed just before (see forget_listings_racy_at).
  struct timespec started;
  bool timed = hostcall::fs_clock_gettime(CLOCK_REALTIME, &started) == 0;

  pid_t pid = -1;
  int failed = hostcall::spawn(&pid, g_path, &attr, g_argv, environ);
  posix_spawnattr_destroy(&attr);
  Error result = kOk;
  g_exit_word = 0;
  if (failed) {
    result = launch_error(failed);
  } else {
    int status = 0;
    pid_t r;
    while ((r = hostcall::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid) {
      g_exit_word = exit_word(status);
    } else {
      result = kHardwareFailure;  // its end could not be followed: no status
    }
  }

  hostcall::sigaction(SIGINT, &old_int, nullptr);
  hostcall::sigaction(SIGQUIT, &old_quit, nullptr);
  if (timed)
    fs::forget_listings_racy_at(std::int64_t(started.tv_sec) * 1'000'000'000 + started.tv_nsec);
  else
    fs::forget_listings();  // the child may have changed any directory
  return result;
}

std::uint16_t exit_status() {
  std::uint16_t word = g_exit_word;
  g_exit_word = 0;
  return word;
}

}  // namespace dos
