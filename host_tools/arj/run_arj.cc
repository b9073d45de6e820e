// arj itself, for ARJ.EXE: the first arj on the PATH, run as a child in
// a session of its own with only the descriptors and limits it is given,
// its output shown through the console; how it ended, as an exit code of
// the adapter's; and the end signals, passed on to arj while it runs, that
// end the adapter too.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_tools/host_calls.h"
#include "host_tools/arj/adapter.h"
#include "platform/dos.h"

namespace arj_adapter {

// ------------------------------------------------------------- ending

// The end signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) are caught for the
// adapter's whole run: one that comes while arj runs is passed on to it;
// one that comes before is noted and passed on as soon as arj starts; after
// arj, the adapter first moves up what arj left, so that no private
// directory of its own stays in the destination, and then ends by it.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_forwarded = 0;

void forward(int sig) {
  g_forwarded = sig;
  if (g_child > 0) kill(g_child, sig);
}

constexpr int kForwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void catch_end_signals() {
  struct sigaction sa = {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int sig : kForwarded) sys::sigaction(sig, &sa, nullptr);
}

// Ends the adapter by `sig` with its default action, as arj was ended.
[[noreturn]] void end_by_signal(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sys::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(kFatal);
}

// A Ctrl-C, SIGTERM or SIGHUP came: the adapter ends by it.
bool broken_off() {
  int sig = g_forwarded;
  return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

// A Ctrl-C, SIGTERM or SIGHUP that came ends the adapter by it, whatever
// the outcome would have been.
[[noreturn]] void finish(int code) {
  if (broken_off()) end_by_signal(g_forwarded);
  dos::terminate(code);
}

// ------------------------------------------------------------- finding arj

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The first executable "arj" along the host PATH that is not this program.
bool find_arj() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  struct stat self = {};
  bool know_self = sys::stat("/proc/self/exe", &self) == 0;
  std::string list = path;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/arj";
    struct stat st = {};
    if (sys::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (sys::access(candidate.c_str(), X_OK) != 0) continue;
    if (know_self && same_file(st, self)) continue;
    if (candidate[0] != '/') {
      char* real = sys::realpath(candidate.c_str(), nullptr);
      if (!real) continue;
      candidate = real;
      std::free(real);
    }
    g.arj = candidate;
    return true;
  }
  return false;
}

// ------------------------------------------------------------- running arj

pid_t g_parent = 0;  // the adapter, as its arj child sees it

// What the child needs to start arj.
struct ChildPlan {
  char* const* argv;
  int out_fd;
  int cwd_fd;
  Limits limits;
};

// The child runs in the adapter's memory, on a stack of its own, while the
// adapter waits (CLONE_VM | CLONE_VFORK, as posix_spawn starts one): no
// page tables are copied and none torn down again at the exec. Between the
// clone and the exec it writes nothing but its own stack and uses only
// async-signal-safe calls; every signal stays blocked until its handlers
// are back at their defaults. Not instrumented: it runs on a stack the
// sanitizers do not know.
alignas(64) char g_child_stack[64 * 1024];

__attribute__((no_sanitize("address", "undefined"))) int start_child(void* arg) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(arg);
  setsid();  // no controlling terminal: arj can never ask the user anything
  // arj ends with the adapter: in its own session nothing else would end it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != g_parent) _exit(127);
  if (plan.cwd_fd >= 0 && fchdir(plan.cwd_fd) != 0) _exit(127);
  int archive_fd = fcntl(g.arj_input_fd, F_DUPFD, 10);
  if (archive_fd < 0) _exit(127);
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(plan.out_fd, 1) < 0 || dup2(plan.out_fd, 2) < 0)
    _exit(127);
  if (dup2(archive_fd, kArchiveChildFd) < 0) _exit(127);
  // Every other descriptor goes, in one call where the host has it.
  if (close_range(kArchiveChildFd + 1, ~0u, 0) != 0)
    for (int fd = kArchiveChildFd + 1; fd < 1024; ++fd) ::close(fd);
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    sa.sa_handler = sig == SIGXFSZ ? SIG_IGN : SIG_DFL;
    sigaction(sig, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // No core file: it would land among the extracted files.
  struct rlimit no_core = {0, 0};
  struct rlimit cpu = {plan.limits.cpu_seconds, plan.limits.cpu_seconds + 1};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(127);
  if (plan.limits.limit_files) {
    struct rlimit lim = {plan.limits.file_bytes, plan.limits.file_bytes};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
  }
  execv(g.arj.c_str(), plan.argv);
  _exit(127);
}

// arj's standard output and error go to `sink` together.
ArjResult run_arj(const std::vector<const char*>& args, int cwd_fd, const Limits& limits,
                  const std::function<void(const char*, std::size_t)>& sink) {
  std::vector<const char*> argv;
  argv.push_back("arj");
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);

  ArjResult result;
  int pipe_fds[2];
  if (sys::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.code = kFatal;
    return result;
  }
  struct sigaction old[4];
  struct sigaction sa = {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sys::sigaction(kForwarded[i], &sa, &old[i]);

  // An end signal that comes while the child starts waits until its pid
  // is known and is then passed on to it.
  sigset_t all, unblocked;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &unblocked);
  g_parent = getpid();
  ChildPlan plan{const_cast<char* const*>(argv.data()), pipe_fds[1], cwd_fd, limits};
  // Returns once the child has called exec or ended.
  pid_t pid = sys::clone(start_child, g_child_stack + sizeof g_child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                    &plan);
  if (pid > 0) g_child = pid;
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  sys::close(pipe_fds[1]);
  if (pid < 0) {
    sys::close(pipe_fds[0]);
    for (int i = 0; i < 4; ++i) sys::sigaction(kForwarded[i], &old[i], nullptr);
    result.code = kFatal;
    return result;
  }
  if (g_forwarded != 0) kill(pid, g_forwarded);  // arrived before arj started

  char buf[4096];
  for (;;) {
    // Directly, not through the table: arj's output comes in as many pieces
    // as its writes and the scheduler make of it.
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      sink(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  sys::close(pipe_fds[0]);
  int status = 0;
  pid_t got;
  while ((got = sys::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid) {
    // How arj ended cannot be told: it is ended and collected (with the
    // host's own calls, outside the table), and nothing it did counts.
    int err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    for (int i = 0; i < 4; ++i) sys::sigaction(kForwarded[i], &old[i], nullptr);
    say(std::string("how arj ended cannot be told: ") + std::strerror(err));
    result.code = kFatal;
    return result;
  }
  g_child = 0;
  for (int i = 0; i < 4; ++i) sys::sigaction(kForwarded[i], &old[i], nullptr);

  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  } else {
    result.code = WEXITSTATUS(status);
    if (result.code == 127) {
      // exec failed in the child (or arj itself said 127): nothing extracted.
      result.code = kFatal;
    }
  }
  return result;
}

// How an arj that was broken off ends the adapter: a Ctrl-C (arj ended by
// SIGINT, or by its own break code 11, or a SIGINT that we passed on) ends
// it by SIGINT, so TELMOX sees the user's break; a SIGTERM or SIGHUP that
// we passed on ends it by that signal; any other signal ends it with 2, so
// the archive counts as failed.
void end_if_broken_off(const ArjResult& r) {
  int forwarded = g_forwarded;
  if (forwarded == SIGINT || (r.signaled && r.signal == SIGINT) ||
      (!r.signaled && r.code == kArjBreak)) {
    end_by_signal(SIGINT);
  }
  if (forwarded == SIGTERM || forwarded == SIGHUP) end_by_signal(forwarded);
  if (r.signaled && r.signal == SIGXCPU) {
    say("arj was stopped: it used up its processor time");
    finish(kFatal);
  }
  if (r.signaled) {
    say("arj ended by signal " + std::to_string(r.signal));
    finish(kFatal);
  }
}

// The exit code for arj's own: the codes TELMOX knows pass through; any
// other (4, a security envelope; 7, a wrong switch; 10, no XMS; 12, too
// many chapters; ...) means the archive was not extracted: 2.
int known_code(int code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 8: case 9:
      return code;
    default:
      say("arj ended with its code " + std::to_string(code) + ": " + g.archive_dos + " was not extracted");
      return kFatal;
  }
}

// ------------------------------------------------------------- arj's run

ArjResult run_shown(std::vector<const char*> args, int input_fd, int cwd_fd, const Limits& limits,
                    bool show_always, const char* archive) {
  args.push_back(archive);
  g.arj_input_fd = input_fd;
  std::string held;
  constexpr std::size_t kHeldKeep = 65536;
  ArjResult r = run_arj(args, cwd_fd, limits, [&](const char* d, std::size_t n) {
    if (show_always) {
      show(d, n);
    } else if (held.size() < kHeldKeep) {
      held.append(d, std::min(n, kHeldKeep - held.size()));
    }
  });
  if (!show_always && (r.signaled || r.code != 0)) show(held.data(), held.size());
  show_end();
  return r;
}

}  // namespace arj_adapter
