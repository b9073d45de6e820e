// Child programs: started by DOS path with a list of words, waited for, and
// their end told as the DOS exit status word.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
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
#include "platform/internal/held_dir.h"
#include "platform/internal/signals.h"
#include "platform/internal/terminal.h"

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
// For a program started in a slot: its terminal's slave side and the
// handle of the directory it starts in; -1 for exec_program's child.
int g_slot_terminal = -1;
int g_slot_directory = -1;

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
  // In a slot: a session of its own with its terminal as the controlling
  // one, standard output and error; input from /dev/null; its directory.
  // A failure here is no launch error of the program itself.
  if (e == 0 && g_slot_terminal >= 0) {
    int null = -1;
    if (::setsid() < 0 || ::ioctl(g_slot_terminal, TIOCSCTTY, 0) != 0 ||
        ::fchdir(g_slot_directory) != 0 || (null = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0 ||
        ::dup2(null, 0) < 0 || ::dup2(g_slot_terminal, 1) < 0 || ::dup2(g_slot_terminal, 2) < 0)
      e = EIO;
  }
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
int start_child(pid_t& pid, int slot = -1) {
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  g_parent = ::getpid();
  g_exec_error = 0;
  // Returns once the child has called exec or ended.
  pid = hostcall::clone(child_side, g_child_stack + sizeof g_child_stack,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
  int failed = pid < 0 ? errno : g_exec_error;
  if (pid > 0 && failed == 0) {
    if (slot < 0)
      signals::child_started(pid);
    else
      signals::slot_started(std::size_t(slot), pid);
  }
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

// The program's host path and its argv, ready for start_child.
Error prepare(Program& program, const char* path, const char* const* words, std::size_t count) {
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
  return kOk;
}

Error run_program(Program& program, const char* path, const char* const* words, std::size_t count,
                  Catch* caught) {
  if (Error e = prepare(program, path, words, count)) return e;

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

// ---------------------------------------------------------------- programs side by side

namespace {

// How long a terminal may stay open after its program has ended, held by
// a program of its own that outlives it, before its output is given up.
constexpr std::int64_t kOutlivedNs = 2'000'000'000;
// How long a wait lasts at most while a program whose terminal is closed
// has not been seen to end.
constexpr std::int64_t kClosingNs = 20'000'000;

struct Slot {
  int master = -1;              // the terminal, read here
  int slave = -1;               // its other side, until a program starts with it
  pid_t pid = 0;                // the program, from its start until it is done
  bool ended = false;           // collected: word and end_error hold its end
  std::uint16_t word = 0;
  Error end_error = kOk;
  std::int64_t ended_ns = 0;    // when it was collected (CLOCK_MONOTONIC)
  std::int64_t started_ns = -1; // when it started (CLOCK_REALTIME), -1 unknown
};
Slot g_slots[kSlotsMax];

std::int64_t clock_ns(clockid_t clock) {
  timespec t;
  if (hostcall::clock_gettime(clock, &t) != 0) return -1;
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void close_terminal(Slot& s) {
  if (s.master >= 0) hostcall::close(s.master);
  if (s.slave >= 0) hostcall::close(s.slave);
  s.master = s.slave = -1;
}

// Collects the program of the slot if it has ended.
void reap(std::size_t slot) {
  Slot& s = g_slots[slot];
  if (s.pid <= 0 || s.ended) return;
  int status = 0;
  pid_t r;
  while ((r = hostcall::waitpid(s.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return;
  if (r == s.pid) {
    s.word = exit_word(status);
  } else {
    // Its end cannot be followed: as exec_program, it is stopped and
    // collected here, and no exit status comes of it.
    if (errno != ECHILD) {
      ::kill(s.pid, SIGKILL);
      while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    s.word = 0;
    s.end_error = kHardwareFailure;
  }
  signals::slot_ended(slot);
  s.ended = true;
  s.ended_ns = clock_ns(CLOCK_MONOTONIC);
  if (s.started_ns >= 0)
    fs::forget_listings_racy_at(s.started_ns);
  else
    fs::forget_listings();
}

}  // namespace

Error open_slot_terminal(std::size_t slot) {
  if (slot >= kSlotsMax) return kBadHandle;
  Slot& s = g_slots[slot];
  if (s.pid > 0) return kAccessDenied;
  if (s.slave >= 0) return kOk;
  int m = hostcall::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m < 0) return error_from_errno(errno);
  s.master = m;
  int unlock = 0;
  if (hostcall::ioctl(m, TIOCSPTLCK, &unlock) != 0) {
    Error e = error_from_errno(errno);
    close_terminal(s);
    return e;
  }
  s.slave = hostcall::ioctl(m, TIOCGPTPEER,
                            reinterpret_cast<void*>(std::uintptr_t(O_RDWR | O_NOCTTY | O_CLOEXEC)));
  // The console's settings and size, so that the program sees the
  // terminal it would see there; output processing off, so that the bytes
  // shown later are those the program wrote.
  termios t;
  winsize size = {25, 80, 0, 0};
  bool set = s.slave >= 0 && (terminal::settings(t, size) || hostcall::tcgetattr(s.slave, &t) == 0);
  if (set) {
    t.c_oflag &= ~tcflag_t(OPOST);
    set = hostcall::tcsetattr(s.slave, TCSANOW, &t) == 0 && hostcall::ioctl(s.slave, TIOCSWINSZ, &size) == 0;
  }
  if (!set) {
    Error e = error_from_errno(errno);
    close_terminal(s);
    return e;
  }
  return kOk;
}

Error start_in_slot(std::size_t slot, Program& program, const char* path, const char* const* words,
                    std::size_t count, int directory) {
  if (slot >= kSlotsMax) return kBadHandle;
  Slot& s = g_slots[slot];
  if (s.pid > 0) return kAccessDenied;
  if (s.slave < 0) return kBadHandle;
  int dir = held_directory_handle(directory);
  if (dir < 0) return kBadHandle;
  if (Error e = prepare(program, path, words, count)) return e;
  s.started_ns = clock_ns(CLOCK_REALTIME);
  g_slot_terminal = s.slave;
  g_slot_directory = dir;
  pid_t pid = -1;
  int failed = start_child(pid, int(slot));
  g_slot_terminal = g_slot_directory = -1;
  if (failed) return error_from_errno(failed, Op::kLaunch);
  // The program holds the other side now: the terminal closes when it (and
  // whatever it started there) is gone.
  hostcall::close(s.slave);
  s.slave = -1;
  s.pid = pid;
  s.ended = false;
  s.word = 0;
  s.end_error = kOk;
  return kOk;
}

Error read_slot(std::size_t slot, char* out, std::size_t cap, std::size_t& got) {
  got = 0;
  if (slot >= kSlotsMax || g_slots[slot].master < 0) return kBadHandle;
  Slot& s = g_slots[slot];
  ssize_t r;
  while ((r = hostcall::read(s.master, out, cap)) < 0 && errno == EINTR) {
  }
  if (r > 0) {
    got = std::size_t(r);
    return kOk;
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    reap(slot);
    std::int64_t now = s.ended ? clock_ns(CLOCK_MONOTONIC) : 0;
    if (s.ended && (now < 0 || s.ended_ns < 0 || now - s.ended_ns >= kOutlivedNs)) close_terminal(s);
    return kOk;
  }
  // The end of its output (EIO: nothing holds the other side any more), or
  // a failed read.
  Error e = r == 0 || errno == EIO ? Error(kOk) : error_from_errno(errno);
  close_terminal(s);
  return e;
}

bool slot_busy(std::size_t slot) { return slot < kSlotsMax && g_slots[slot].pid > 0; }

bool slot_done(std::size_t slot, std::uint16_t& word, Error& end_error) {
  if (slot >= kSlotsMax) return false;
  Slot& s = g_slots[slot];
  reap(slot);
  if (s.pid <= 0 || !s.ended || s.master >= 0) return false;
  word = s.word;
  end_error = s.end_error;
  s = Slot{};
  return true;
}

void stop_slot(std::size_t slot) {
  if (slot < kSlotsMax && g_slots[slot].pid > 0 && !g_slots[slot].ended)
    ::kill(g_slots[slot].pid, SIGTERM);
}

Error wait_for_slots(std::uint64_t reading, int timeout_ms, bool end_signal_wakes) {
  sigset_t wake, old;
  sigemptyset(&wake);
  sigaddset(&wake, SIGCHLD);
  sigaddset(&wake, SIGTERM);
  sigaddset(&wake, SIGHUP);
  sigaddset(&wake, SIGINT);
  ::sigprocmask(SIG_BLOCK, &wake, &old);
  // What has come already, with the signals held back until the wait
  // itself lets them in, so that none comes unseen in between.
  bool now = end_signal_wakes && end_signal() != 0;
  for (std::size_t i = 0; i < kSlotsMax; ++i) {
    Slot& s = g_slots[i];
    if (s.pid > 0 && !s.ended) {
      reap(i);
      if (s.ended) now = true;
    }
  }
  Error result = kOk;
  if (!now) {
    pollfd fds[kSlotsMax];
    nfds_t n = 0;
    std::int64_t wait_ns = timeout_ms < 0 ? -1 : std::int64_t(timeout_ms) * 1'000'000;
    std::int64_t clock = -1;
    for (std::size_t i = 0; i < kSlotsMax; ++i) {
      const Slot& s = g_slots[i];
      // A program that has closed its terminal is about to end: its end
      // signal wakes the wait, and a short time limit covers the moment
      // between the terminal's end and the program's.
      if (s.pid > 0 && !s.ended && s.master < 0 && (wait_ns < 0 || wait_ns > kClosingNs)) wait_ns = kClosingNs;
      if (!(reading >> i & 1) || s.master < 0) continue;
      fds[n++] = {s.master, POLLIN, 0};
      if (s.ended) {
        // Its output is given up once it has been outlived long enough.
        if (clock < 0) clock = clock_ns(CLOCK_MONOTONIC);
        std::int64_t left = s.ended_ns + kOutlivedNs - clock;
        if (left < 0) left = 0;
        if (wait_ns < 0 || left < wait_ns) wait_ns = left;
      }
    }
    timespec t = {time_t(wait_ns / 1'000'000'000), long(wait_ns % 1'000'000'000)};
    if (hostcall::ppoll(fds, n, wait_ns < 0 ? nullptr : &t, &old) < 0 && errno != EINTR)
      result = error_from_errno(errno);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace dos
