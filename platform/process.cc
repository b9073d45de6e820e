// Child programs: started by DOS path with a list of words, waited for, and
// their end told as the DOS exit status word.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/exit_status.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/dir_cache.h"
#include "platform/host_paths.h"
#include "platform/internal/signals.h"

extern char** environ;

namespace dos {
namespace {

constexpr std::size_t kMaxTail = 126;

std::uint16_t g_exit_word = 0;

// The child's argv: the host path, at most 126 words (each one at least its
// blank), and the UTF-8 form of the words (3 bytes a character).
const char* g_path = nullptr;
char g_arg_text[kMaxTail * 3 + kMaxTail + 1];
const char* g_argv[kMaxTail + 2];

// The child runs in this program's memory, on a stack of its own, while
// this program waits (CLONE_VM | CLONE_VFORK, as posix_spawn starts one):
// no page tables are copied, so a launch costs the same however much
// memory the listings hold. It may only write g_exec_error.
alignas(64) char g_child_stack[64 * 1024];
pid_t g_parent = 0;
volatile int g_exec_error = 0;
// The write end of the pipe that catches the child's standard output; -1
// when the child's standard output is this program's.
int g_output_fd = -1;

// The child's side until exec: only async-signal-safe calls. It dies with
// this program (a SIGTERM when the parent ends, so that an adapter can
// still stop its own helpers), starts with every signal at its default and
// nothing blocked, and tells an exec failure through g_exec_error.
// Not instrumented: it runs on a stack the sanitizers do not know.
__attribute__((no_sanitize("address", "undefined"))) int child_side(void*) {
  int e = 0;
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) e = errno;
  // The parent may have died before the death signal was asked for.
  if (e == 0 && ::getppid() != g_parent) ::_exit(127);
  // Caught signals go back to their defaults before anything is unblocked
  // (exec would do the same, too late for a signal pending now: its handler
  // would run in the parent's memory); Ctrl-C and Ctrl-\ go to their
  // defaults; signals ignored by whoever started this program stay ignored.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  const sigset_t& caught = signals::caught();
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig == SIGINT || sig == SIGQUIT || sigismember(&caught, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (e == 0 && g_output_fd >= 0 && ::dup2(g_output_fd, 1) < 0) e = errno;
  if (e == 0) {
    ::execve(g_path, const_cast<char* const*>(g_argv), environ);
    e = errno;
  }
  g_exec_error = e != 0 ? e : EIO;
  ::_exit(127);
}

// Starts the child; 0, or the errno of what failed (the exec's included).
// Every signal is blocked from before the clone until the child's pid is
// known, so an end signal that arrives meanwhile is passed on to it.
int start_child(pid_t& pid) {
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  g_parent = ::getpid();
  g_exec_error = 0;
  // Returns once the child has called exec or ended.
  pid = hostcall::clone(child_side, g_child_stack + sizeof g_child_stack,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
  int failed = pid < 0 ? errno : g_exec_error;
  if (pid > 0 && failed == 0) signals::child_started(pid);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid > 0 && failed != 0) {
    // The exec failed: the child has ended and is collected here; no exit
    // status comes of it.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return failed;
}

// Where the child's standard output goes: caught into out[0..cap), or
// this program's own when there is no catch.
struct Catch {
  int read_fd;
  char* out;
  std::size_t cap;
  std::size_t len;
};

// Reads the child's standard output to its end (the child closes it when
// it ends), keeping what fits; a read that fails ends the catch.
void read_caught(Catch& c) {
  char buf[512];
  char cp437[512];
  for (;;) {
    ssize_t n = hostcall::read(c.read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A UTF-8 character cut by the read is converted in two halves; a
    // version line is short and is read whole.
    std::size_t m = utf8_to_cp437(buf, std::size_t(n), cp437, sizeof cp437);
    std::size_t take = m < c.cap - c.len ? m : c.cap - c.len;
    std::memcpy(c.out + c.len, cp437, take);
    c.len += take;
  }
}

Error run_program(Program& program, const char* path, const char* const* words, std::size_t count,
                  Catch* caught);

}  // namespace

Error exec_program(Program& program, const char* path, const char* const* words,
                   std::size_t count) {
  return run_program(program, path, words, count, nullptr);
}

Error exec_program_output(const char* path, const char* const* words, std::size_t count, char* out,
                          std::size_t cap, std::size_t& len) {
  static Program program;  // large; looked up anew each time
  program.found = false;
  len = 0;
  int fds[2];
  if (hostcall::pipe2(fds, O_CLOEXEC) != 0) return error_from_errno(errno);
  Catch c{fds[0], out, cap, 0};
  g_output_fd = fds[1];
  Error e = run_program(program, path, words, count, &c);
  // Still open when the program was not started at all.
  if (g_output_fd >= 0) hostcall::close(g_output_fd);
  g_output_fd = -1;
  hostcall::close(fds[0]);
  len = c.len;
  return e;
}

namespace {

Error run_program(Program& program, const char* path, const char* const* words, std::size_t count,
                  Catch* caught) {
  if (!program.found) {
    if (Error e = host_path(path, program.host_path, sizeof program.host_path)) return e;
  }
  struct stat st;
  if (hostcall::stat(program.host_path, &st) != 0) return error_from_errno(errno, Op::kLaunch);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  program.found = true;
  g_path = program.host_path;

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

  // Here Ctrl-C and Ctrl-\ are ignored until the child has ended.
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  hostcall::sigaction(SIGINT, &ignore, &old_int);
  hostcall::sigaction(SIGQUIT, &ignore, &old_quit);

  // When the child began: the listings it could change unseen are those of
  // directories changed just before (see forget_listings_racy_at).
  struct timespec started;
  bool timed = hostcall::clock_gettime(CLOCK_REALTIME, &started) == 0;

  g_exit_word = 0;
  pid_t pid = -1;
  int failed = start_child(pid);
  // Only the child holds the pipe's write end now: its end is the end of
  // what it writes.
  if (caught != nullptr) {
    hostcall::close(g_output_fd);
    g_output_fd = -1;
    if (!failed) read_caught(*caught);
  }
  Error result = kOk;
  if (failed) {
    result = error_from_errno(failed, Op::kLaunch);
  } else {
    int status = 0;
    pid_t r;
    while ((r = hostcall::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    int wait_error = r == pid ? 0 : errno;
    signals::child_ended();
    if (r == pid) {
      g_exit_word = exit_word(status);
    } else {
      // Its end could not be followed: no status. Unless it is no child of
      // ours any more, it is stopped and collected here, so that nothing
      // of it goes on writing while the caller clears up after it.
      if (wait_error != ECHILD) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      result = kHardwareFailure;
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

}  // namespace

Error exec_program(const char* path, const char* const* words, std::size_t count) {
  static Program program;  // large; looked up anew each time
  program.found = false;
  return exec_program(program, path, words, count);
}

std::uint16_t exit_status() {
  std::uint16_t word = g_exit_word;
  g_exit_word = 0;
  return word;
}

}  // namespace dos
