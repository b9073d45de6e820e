// Start-up, the command line, signals, the end of the program, the clock,
// waiting and the memory figure.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/decimal.h"
#include "platform/cp437.h"
#include "platform/internal/dir_cache.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/signals.h"
#include "platform/internal/terminal.h"

namespace dos {
namespace {

int g_argc = 0;
char** g_argv = nullptr;

sigset_t g_caught;  // the signals a handler of ours is set for

void set_signal(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  hostcall::sigaction(sig, &sa, nullptr);
  if (handler == SIG_DFL || handler == SIG_IGN)
    sigdelset(&g_caught, sig);
  else
    sigaddset(&g_caught, sig);
}

// Ctrl-C in TELMOX: the program ends at once, what it set aside put back.
void on_interrupt(int) {
  signals::put_back_at_interrupt();
  terminal::restore();
  _exit(255);
}

volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_child = 0;
// The programs that run in the slots (programs side by side).
volatile sig_atomic_t g_slot_child[kSlotsMax] = {};

// The signal that a program in a slot gets for an end signal: the same,
// but SIGTERM for a Ctrl-C.
int passed_on(int sig) { return sig == SIGINT ? SIGTERM : sig; }

// SIGTERM, SIGHUP in TELMOX (and side by side a Ctrl-C): noted for the
// program to act on, and passed on to the child that runs, which the
// program is waiting for, and to every program in a slot.
void on_end_request(int sig) {
  int saved = errno;
  if (g_end_signal == 0) g_end_signal = sig;
  pid_t child = g_child;
  if (child > 0) ::kill(child, sig);
  for (std::size_t i = 0; i < kSlotsMax; ++i)
    if (pid_t p = g_slot_child[i]; p > 0) ::kill(p, passed_on(sig));
  errno = saved;
}

// A program that ends in a slot: the signal only wakes wait_for_slots().
void on_child_end(int) {}

// SIGTERM, SIGHUP elsewhere: the terminal is put back, then the signal ends
// the program as it would have (the handler is reset to the default on
// entry).
void on_end_signal(int sig) {
  int saved = errno;
  terminal::restore();
  raise(sig);
  errno = saved;
}

void restore_at_exit() { terminal::restore(); }

#ifdef DOS_FAULT_INJECTION
// DOS_FAULT="N:ERRNO[:p][:NAME]" makes the Nth host call fail with ERRNO
// (from then on with ":p"; only calls of the row NAME count with ":NAME").
// DOS_FAULT_REPORT names a file that gets one line at the end, "calls=C
// fired=F": the host calls made and whether the fault came.
// DOS_FAULT_RELIST (any value) makes every directory listing be read again
// at its next use; DOS_FAULT_TRACE names a file that gets one line per
// host call.
void report_faults() {
  const char* file = std::getenv("DOS_FAULT_REPORT");
  if (!file) return;
  char line[64];
  int len = std::snprintf(line, sizeof line, "calls=%llu fired=%d\n",
                          static_cast<unsigned long long>(hostcall::calls_made()),
                          hostcall::fault_fired() ? 1 : 0);
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (len > 0) (void)!::write(fd, line, std::size_t(len));
  ::close(fd);
}

void arm_faults() {
  hostcall::FaultPlan plan;
  if (const char* spec = std::getenv("DOS_FAULT")) {
    char* end = nullptr;
    plan.fail_at = std::strtoull(spec, &end, 10);
    if (*end == ':') plan.error = int(std::strtol(end + 1, &end, 10));
    if (std::strncmp(end, ":p", 2) == 0 && (end[2] == '\0' || end[2] == ':')) {
      plan.persistent = true;
      end += 2;
    }
    if (*end == ':') plan.only = end + 1;
  }
  plan.relist = std::getenv("DOS_FAULT_RELIST") != nullptr;
  if (!hostcall::arm(plan)) {
    // A misspelt name would otherwise make a run without the fault pass
    // for one with it.
    std::fprintf(stderr, "DOS_FAULT: no host call is named \"%s\"\n", plan.only);
    std::_Exit(125);
  }
  if (const char* file = std::getenv("DOS_FAULT_TRACE"))
    hostcall::trace_to(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  std::atexit(report_faults);
}
#endif

}  // namespace

void init(int argc, char** argv, InterruptMode mode) {
#ifdef DOS_FAULT_INJECTION
  arm_faults();
#endif
  g_argc = argc;
  g_argv = argv;
  hostcall::tzset();  // reads the zone once, so the clock allocates nothing later
  fs::reserve_search_space();  // address space of the listings, no memory yet
  terminal::open();
  std::atexit(restore_at_exit);
  // A SIGCHLD ignored by whoever started us would make every wait for a
  // child fail, and its exit status unknown; children are waited for here.
  set_signal(SIGCHLD, SIG_DFL);
  set_signal(SIGINT, mode == InterruptMode::kEndProgram ? on_interrupt : SIG_IGN);
  if (mode == InterruptMode::kEndProgram) {
    set_signal(SIGTERM, on_end_request);
    set_signal(SIGHUP, on_end_request);
  } else {
    set_signal(SIGTERM, on_end_signal, SA_RESETHAND | SA_NODEFER);
    set_signal(SIGHUP, on_end_signal, SA_RESETHAND | SA_NODEFER);
  }
}

namespace signals {
void child_started(pid_t pid) {
  g_child = pid;
  // A signal that came before the child's pid was known.
  if (g_end_signal != 0) ::kill(pid, g_end_signal);
}
void child_ended() { g_child = 0; }
void slot_started(std::size_t slot, pid_t pid) {
  g_slot_child[slot] = pid;
  if (g_end_signal != 0) ::kill(pid, passed_on(g_end_signal));
}
void slot_ended(std::size_t slot) { g_slot_child[slot] = 0; }
const sigset_t& caught() { return g_caught; }
}  // namespace signals

int end_signal() { return g_end_signal; }

Error start_side_by_side() {
  // Restarted calls: only the wait itself is to notice it.
  const int signals_set[] = {SIGCHLD, SIGINT};
  for (int sig : signals_set) {
    struct sigaction sa = {};
    sa.sa_handler = sig == SIGCHLD ? on_child_end : on_end_request;
    sa.sa_flags = sig == SIGCHLD ? SA_RESTART | SA_NOCLDSTOP : 0;
    sigemptyset(&sa.sa_mask);
    if (hostcall::sigaction(sig, &sa, nullptr) != 0) return error_from_errno(errno);
    sigaddset(&g_caught, sig);
  }
  return kOk;
}

void end_by_signal() {
  int sig = g_end_signal != 0 ? g_end_signal : SIGTERM;
  terminal::restore();
  // A Ctrl-C ends the program with its exit code, as it does at once when
  // no programs run side by side.
  if (sig == SIGINT) std::exit(255);
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void argument(int n, Text<255>& out) {
  out.clear();
  if (n < 1 || n >= g_argc) return;
  // A character that code page 437 lacks is spelt "_", as aliases spell it,
  // never "?", which a file search would take for a wildcard.
  char buf[255];
  std::size_t len = utf8_to_cp437(g_argv[n], std::strlen(g_argv[n]), buf, sizeof buf, nullptr, '_');
  out.assign(buf, len);
}

int argument_count() { return g_argc > 0 ? g_argc - 1 : 0; }

namespace {

// All of bytes[0..n) to the descriptor.
Error write_all(int fd, const char* bytes, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    ssize_t w = hostcall::write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return kDiskWriteError;
    done += static_cast<std::size_t>(w);
  }
  return kOk;
}

// Code page 437 text to the descriptor, converted to UTF-8.
Error write_converted(int fd, const char* text, std::size_t n) {
  char utf8[3 * 256];
  while (n > 0) {
    std::size_t take = n < 256 ? n : 256;
    std::size_t len = cp437_to_utf8(text, take, utf8, sizeof utf8);
    if (Error e = write_all(fd, utf8, len)) return e;
    text += take;
    n -= take;
  }
  return kOk;
}

// A line for standard error gathered whole: code page 437 texts converted,
// host text as it is. What does not fit is cut.
char g_line[3 * 1024 + 4 * 4096];

}  // namespace

Error error_write(const char* text, std::size_t n) { return write_converted(2, text, n); }

Error output_write(const char* text, std::size_t n) { return write_converted(1, text, n); }

Error error_write_naming(const char* head, std::size_t head_n, const char* host_text,
                         std::size_t host_n, const char* tail, std::size_t tail_n) {
  std::size_t len = cp437_to_utf8(head, head_n, g_line, sizeof g_line);
  std::size_t room = sizeof g_line - len;
  std::size_t take = host_n < room ? host_n : room;
  std::memcpy(g_line + len, host_text, take);
  len += take;
  len += cp437_to_utf8(tail, tail_n, g_line + len, sizeof g_line - len);
  return write_all(2, g_line, len);
}

void set_break_check(bool on) { set_signal(SIGQUIT, on ? SIG_DFL : SIG_IGN); }

void terminate(int code) {
  // An end signal that came while the run finished ends it all the same.
  if (g_end_signal != 0) end_by_signal();
  terminal::restore();
  std::exit(code);
}

void fatal_io_error(Error error, const char* place) {
  terminal::restore();
  char line[300] = "Runtime error ";
  std::size_t len = std::strlen(line);
  len += decimal::put(line + len, error, 3);
  std::memcpy(line + len, " at ", 4);
  len += 4;
  std::size_t place_len = place ? ::strnlen(place, 255) : 0;
  std::memcpy(line + len, place, place_len);
  len += place_len;
  std::memcpy(line + len, ".\r\n", 3);
  len += 3;
  // Written past the fault hook: the line is how the user (and a fault
  // test that fails every call from some point on) learns which error
  // ended the run.
  (void)!::write(1, line, len);
  std::exit(error);
}

namespace {

// The clock now and as local time; false when either cannot be read.
bool read_clock(timespec& now, tm& local) {
  return hostcall::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
         hostcall::localtime_r(&now.tv_sec, &local) != nullptr;
}

}  // namespace

// A clock that cannot be read gives midnight of 1 January 1980, the first
// day DOS knows, rather than the host's epoch.
Time get_time() {
  timespec now = {};
  tm local = {};
  if (!read_clock(now, local)) return {0, 0, 0, 0};
  return {std::uint8_t(local.tm_hour), std::uint8_t(local.tm_min), std::uint8_t(local.tm_sec),
          std::uint8_t(now.tv_nsec / 10000000)};
}

Date get_date() {
  timespec now = {};
  tm local = {};
  if (!read_clock(now, local)) return {1980, 1, 1, 2};
  return {std::uint16_t(local.tm_year + 1900), std::uint8_t(local.tm_mon + 1),
          std::uint8_t(local.tm_mday), std::uint8_t(local.tm_wday)};
}

void delay(std::uint32_t ms) {
  timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (hostcall::nanosleep(&left, &left) != 0 && errno == EINTR && g_end_signal == 0) {
  }
}

unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (hostcall::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? unsigned(n) : 1;
}

std::uint64_t free_memory() {
  char buf[4096];
  int fd = hostcall::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = hostcall::read(fd, buf, sizeof buf - 1);
  hostcall::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "MemAvailable:");
  if (!at) return 0;
  return std::strtoull(at + 13, nullptr, 10) * 1024;
}

}  // namespace dos
