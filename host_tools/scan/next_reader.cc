#include "host_tools/host_calls.h"
#include "host_tools/scan/next_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host_tools/scan/scan_result.h"
#include "host_tools/scan/text.h"

// Hosts newer than these headers know more rights; the kernel says which.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace unpack {
namespace {

const Reader kSevenZip{"7zz", "/usr/bin/7zz"};
const Reader kUnar{"unar", "/usr/bin/unar"};

// The descriptor that the reader finds the container on.
constexpr int kContainerFd = 3;
// How much of the reader's output is kept for its words.
constexpr std::size_t kOutputKept = 16 * 1024;
// How often the members written so far are counted while it runs.
constexpr int kWatchMs = 100;

std::string errno_text(int e) { return std::strerror(e); }

// ------------------------------------------------------------ the child

struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int container_fd;
  int out_fd;
  int cwd_fd;
  int ruleset_fd;  // -1: the host has no Landlock
  pid_t parent;
  rlim_t cpu_seconds;
  rlim_t file_bytes;
};

// The child runs in this process's memory on a stack of its own while the
// calling thread waits (CLONE_VM | CLONE_VFORK): between the clone and the
// exec it uses only async-signal-safe calls and writes only its own stack,
// so threads that go on scanning meanwhile are not disturbed. Not
// instrumented: it runs on a stack the sanitizers do not know.
__attribute__((no_sanitize("address", "undefined"))) int start_reader(void* arg) {
  const ChildPlan& p = *static_cast<const ChildPlan*>(arg);
  setsid();  // no controlling terminal: the reader can never ask anything
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != p.parent) _exit(127);
  // No network: a namespace of its own, where the host lets this user
  // have one; its descriptors are closed below in any case.
  if (unshare(CLONE_NEWNET) != 0) (void)unshare(CLONE_NEWUSER | CLONE_NEWNET);
  if (fchdir(p.cwd_fd) != 0) _exit(127);
  // Files made, written and removed only below its own directory.
  if (p.ruleset_fd >= 0 &&
      (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, p.ruleset_fd, 0) != 0))
    _exit(127);
  int container = fcntl(p.container_fd, F_DUPFD, 10);
  int out = fcntl(p.out_fd, F_DUPFD, 10);
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (container < 0 || out < 0 || null_fd < 0) _exit(127);
  if (dup2(null_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(container, kContainerFd) < 0)
    _exit(127);
  if (close_range(kContainerFd + 1, ~0u, 0) != 0)
    for (int fd = kContainerFd + 1; fd < 65536; ++fd) ::close(fd);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // A file that reaches the size limit fails its write, and the reader says so.
    sa.sa_handler = sig == SIGXFSZ ? SIG_IGN : SIG_DFL;
    sigaction(sig, &sa, nullptr);
  }
  struct rlimit no_core = {0, 0};
  struct rlimit cpu = {p.cpu_seconds, p.cpu_seconds + 1};
  struct rlimit file = {p.file_bytes, p.file_bytes};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0 ||
      setrlimit(RLIMIT_FSIZE, &file) != 0)
    _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(p.path, p.argv, p.envp);
  _exit(127);
}

// Where the host has Landlock: a rule set under which a process may make,
// write and remove files only below `dir` (reading stays as it was); -1
// where the host has none.
int writes_only_below(int dir) {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return -1;
  std::uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                         LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                         LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                         LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
  struct landlock_ruleset_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.handled_access_fs = writes;
  int ruleset = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return -1;
  struct landlock_path_beneath_attr beneath;
  std::memset(&beneath, 0, sizeof beneath);
  beneath.allowed_access = writes;
  beneath.parent_fd = dir;
  if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0) {
    sys::close(ruleset);
    return -1;
  }
  sys::fcntl(ruleset, F_SETFD, FD_CLOEXEC);
  return ruleset;
}

// ------------------------------------------------------------ the walk

// Counts the regular files below `dir` and their bytes, without following
// links.
void tally(int dir, std::uint64_t& bytes, std::uint64_t& files, int depth) {
  if (depth > 512) return;
  int fd = sys::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = fd >= 0 ? sys::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) sys::close(fd);
    return;
  }
  rewinddir(d);  // the copy shares its position with `dir`, read before
  while (struct dirent* e = sys::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (sys::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      bytes += std::uint64_t(st.st_size);
      ++files;
    } else if (S_ISDIR(st.st_mode)) {
      int sub = sys::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        tally(sub, bytes, files, depth + 1);
        sys::close(sub);
      }
    }
  }
  sys::closedir(d);
}

// The names in `dir`, in byte order, so that reports come out the same on
// every run; `error` set when the directory cannot be read.
std::vector<std::string> names_in(int dir, int* error = nullptr) {
  std::vector<std::string> names;
  int fd = sys::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = fd >= 0 ? sys::fdopendir(fd) : nullptr;
  if (!d) {
    if (error) *error = errno;
    if (fd >= 0) sys::close(fd);
    return names;
  }
  rewinddir(d);  // the copy shares its position with `dir`, read before
  while (struct dirent* e = sys::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  sys::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Gives an entry that the archive made unreadable (or a folder it made
// read-only) back to its owner. A failure is told by what follows: the
// entry cannot be opened or removed.
bool open_up(int dir, const std::string& name, mode_t mode) { return sys::fchmodat(dir, name.c_str(), mode, 0) == 0; }

// Removes everything below `dir`, links as links.
void empty_dir(int dir, int depth) {
  if (depth > 512) return;
  for (const std::string& name : names_in(dir)) {
    struct stat st;
    if (sys::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (void)open_up(dir, name, 0700);
      int sub = sys::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        empty_dir(sub, depth + 1);
        sys::close(sub);
      }
      sys::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      sys::unlinkat(dir, name.c_str(), 0);
    }
  }
}

// What the walk hands on and keeps count of.
struct Walk {
  const std::string& display;
  const Limits& limits;
  const MemberFn& on_member;
  std::vector<std::string> skip;
  Outcome& out;
  bool stop = false;
};

// Hands on every regular file below `dir` (`prefix` is its path inside
// the container, with a slash), in byte order, each removed once it has
// been handed on; links, devices, FIFOs and files of several links are
// no members and are only removed.
void hand_on(Walk& w, int dir, const std::string& prefix, int depth) {
  int error = 0;
  std::vector<std::string> names = names_in(dir, &error);
  if (error != 0) {
    std::string where = prefix.empty() ? w.display : w.display + "/" + scan::display_name(prefix.substr(0, prefix.size() - 1));
    w.out.unexamined.push_back({where, "cannot be read back (" + errno_text(error) + ")"});
    return;
  }
  for (const std::string& name : names) {
    if (w.stop) return;
    std::string path = prefix + name;
    std::string where = w.display + "/" + scan::display_name(path);
    struct stat st;
    if (sys::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      w.out.unexamined.push_back({where, "cannot be read back (" + errno_text(errno) + ")"});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth >= 512) {
        w.out.unexamined.push_back({where, "beyond the unpacker's limits (its folders nest too deep)"});
        continue;
      }
      (void)open_up(dir, name, 0700);
      int sub = sys::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        w.out.unexamined.push_back({where, "cannot be read back (" + errno_text(errno) + ")"});
        continue;
      }
      hand_on(w, sub, path + "/", depth + 1);
      sys::close(sub);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      sys::unlinkat(dir, name.c_str(), 0);
      continue;
    }
    auto listed = std::find(w.skip.begin(), w.skip.end(), where);
    if (listed != w.skip.end()) {  // handed on whole by libarchive already
      w.skip.erase(listed);
      sys::unlinkat(dir, name.c_str(), 0);
      continue;
    }
    std::uint64_t size = std::uint64_t(st.st_size);
    if (size > w.limits.max_file_size) {
      w.out.unexamined.push_back({where, "beyond the unpacker's limits (MaxFileSize)"});
      w.stop = true;
      return;
    }
    if (w.out.files >= w.limits.max_files) {
      w.out.unexamined.push_back({w.display, "beyond the unpacker's limits (MaxFiles)"});
      w.stop = true;
      return;
    }
    if (w.out.bytes + size > w.limits.max_total_size) {
      w.out.unexamined.push_back({where, "beyond the unpacker's limits (MaxScanSize)"});
      w.stop = true;
      return;
    }
    (void)open_up(dir, name, 0600);
    int fd = sys::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || sys::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino) {
      w.out.unexamined.push_back({where, "cannot be read back (" + errno_text(fd < 0 ? errno : ESTALE) + ")"});
      if (fd >= 0) sys::close(fd);
      continue;
    }
    sys::unlinkat(dir, name.c_str(), 0);  // gone with its descriptor, whatever happens next
    ++w.out.files;
    w.out.bytes += size;
    bool go_on = w.on_member(fd, where);
    sys::close(fd);
    if (!go_on) {
      w.stop = true;
      return;
    }
  }
}

// ------------------------------------------------------------ its words

// The reader's output line by line (without the LF), from `pos` on:
// false when there is none left.
bool next_line(const std::string& output, std::size_t& pos, std::string& line) {
  if (pos >= output.size()) return false;
  std::size_t end = output.find('\n', pos);
  if (end == std::string::npos) end = output.size();
  line = output.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

// The reader's first words of failure in its output, if any.
std::string failure_words(const Reader& reader, const std::string& output) {
  bool unar = &reader == &kUnar;
  std::size_t pos = 0;
  std::string line;
  while (next_line(output, pos, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    std::size_t lead = line.find_first_not_of(' ');
    if (lead == std::string::npos) continue;
    line.erase(0, lead);
    if (unar) {
      // "  name  (68 B)... Failed! (Wrong checksum)", "Archive parsing failed! (...)"
      std::size_t failed = line.find("Failed! (");
      if (failed != std::string::npos) {
        std::string why = line.substr(failed + 9);
        if (!why.empty() && why.back() == ')') why.pop_back();
        std::size_t dots = line.rfind("  (", failed);
        std::string name = dots != std::string::npos ? line.substr(0, dots) : std::string();
        return name.empty() ? why : name + ": " + why;
      }
      std::size_t parsing = line.find("failed! (");
      if (parsing != std::string::npos) {
        std::string why = line.substr(parsing + 9);
        if (!why.empty() && why.back() == ')') why.pop_back();
        while (!why.empty() && why.back() == '.') why.pop_back();
        return why;
      }
      if (line.find("Couldn't") != std::string::npos || line.find("failed") != std::string::npos) return line;
    } else {
      // "ERROR: CRC Failed : eicar.com", "ERROR: Wrong password : x", "Open ERROR: ..."
      // (Other lines may be the archive's own comment.)
      if (line.compare(0, 7, "ERROR: ") == 0) return line.substr(7);
      for (const char* word : {"ERROR", "Wrong password", "CRC Failed", "Data Error", "Unsupported Method",
                               "Headers Error", "Unexpected end of"})
        if (line.find(word) != std::string::npos) return line;
    }
  }
  return std::string();
}

// The bytes unar says it wrote: the sum of its "NAME  (N B)... OK." lines.
std::uint64_t unar_named_bytes(const std::string& output) {
  std::uint64_t sum = 0;
  std::size_t pos = 0;
  std::string line;
  while (next_line(output, pos, line)) {
    std::size_t tail = line.rfind(" B)... OK.");
    if (tail == std::string::npos) continue;
    std::size_t open = line.rfind('(', tail);
    if (open == std::string::npos || open + 1 >= tail) continue;
    std::uint64_t n = 0;
    bool digits = true;
    for (std::size_t i = open + 1; i < tail && digits; ++i) {
      digits = line[i] >= '0' && line[i] <= '9' && n < (std::uint64_t(1) << 56);
      n = n * 10 + std::uint64_t(line[i] - '0');
    }
    if (digits) sum += n;
  }
  return sum;
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A nameless copy of the file from `offset` on (an archive after a
// self-extractor's program), for a reader that takes an archive only at
// the start of its file; -1 with `error` set when it cannot be made.
int copy_from(int fd, std::uint64_t offset, const std::string& temp_dir, int& error) {
  std::string pattern = temp_dir + "/reader-in.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int out = sys::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    error = errno;
    return -1;
  }
  sys::unlink(name.data());
  std::vector<char> buf(64 * 1024);
  off_t at = off_t(offset);
  for (;;) {
    ssize_t n = sys::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      sys::close(out);
      return -1;
    }
    if (n == 0) break;
    if (int e = sys::write_all(out, buf.data(), std::size_t(n))) {
      error = e;
      sys::close(out);
      return -1;
    }
    at += n;
  }
  return out;
}

// One run of the reader over `container` into `dir_fd`; its output is
// gathered in `output`. Empty when it ran to its end with exit status 0,
// else why not. While it runs, what it wrote is counted against `limits`:
// past them it is stopped and `over` names the limit.
std::string run_reader(const Reader& reader, Kind kind, int container, int top_fd, int dir_fd, const std::string& home,
                       std::uint64_t container_size, const Limits& limits, std::string& output,
                       std::string& over) {
  std::string home_env = "HOME=" + home, tmp_env = "TMPDIR=" + home;
  std::vector<const char*> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", home_env.c_str(), tmp_env.c_str(),
                                  nullptr};
  std::string input = "/proc/self/fd/" + std::to_string(kContainerFd);
  std::vector<const char*> argv;
  if (&reader == &kUnar) {
    // Into the current directory, never one of the archive's name; no
    // archive inside unpacked as well; a name taken twice renamed, never
    // overwritten; a password that opens nothing, so that it never asks.
    argv = {"unar", "-o", ".", "-D", "-nr", "-r", "-k", "skip", "-p", "-", input.c_str(), nullptr};
  } else {
    // The type forced, every file renamed rather than overwritten, no
    // progress shown, no password asked for.
    argv = {"7zz", "x", kind == Kind::kZip ? "-tzip" : "-t7z", "-y", "-aou", "-bd", "-bsp0", "-p-", "-o.", "--",
            input.c_str(), nullptr};
  }

  int pipe_fds[2];
  if (sys::pipe2(pipe_fds, O_CLOEXEC) != 0) return "its output cannot be read (" + errno_text(errno) + ")";
  // As long as the processor time allowed arj: 10 seconds and one more for
  // every 4 MiB; the wall time three times that.
  rlim_t cpu = rlim_t(10 + container_size / (4u << 20));
  double deadline = seconds_now() + 3.0 * double(cpu);
  ChildPlan plan{reader.path,
                 const_cast<char* const*>(argv.data()),
                 const_cast<char* const*>(env.data()),
                 container,
                 pipe_fds[1],
                 dir_fd,
                 writes_only_below(top_fd),
                 getpid(),
                 cpu,
                 rlim_t(std::min<std::uint64_t>(limits.max_file_size + 1, RLIM_INFINITY - 1))};
  std::vector<char> stack(64 * 1024);
  // Every signal stays blocked in the child until it has its handlers at
  // their defaults.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = sys::clone(start_reader, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sys::close(pipe_fds[1]);
  if (plan.ruleset_fd >= 0) sys::close(plan.ruleset_fd);
  if (pid < 0) {
    sys::close(pipe_fds[0]);
    return "it cannot be started (" + errno_text(clone_errno) + ")";
  }

  std::string stopped;
  char buf[4096];
  for (;;) {
    struct pollfd pfd = {pipe_fds[0], POLLIN, 0};
    int wait_ms = int(std::max(0.0, std::min(double(kWatchMs), (deadline - seconds_now()) * 1000)));
    int ready = sys::poll(&pfd, 1, wait_ms);
    if (scan::g_interrupted) {
      stopped = "it was stopped by an interruption";
      break;
    }
    if (ready < 0 && errno != EINTR) {
      stopped = "its output cannot be read (" + errno_text(errno) + ")";
      break;
    }
    if (ready > 0) {
      ssize_t n = sys::read(pipe_fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // its end (or its descendants')
      if (output.size() < kOutputKept) output.append(buf, std::min<std::size_t>(std::size_t(n), kOutputKept - output.size()));
      continue;
    }
    if (ready == 0) {
      if (seconds_now() >= deadline) {
        stopped = "it was stopped: it ran out of time";
        break;
      }
      std::uint64_t bytes = 0, files = 0;
      tally(dir_fd, bytes, files, 0);
      if (bytes > limits.max_total_size) over = "MaxScanSize";
      if (files > limits.max_files) over = "MaxFiles";
      if (!over.empty()) {
        stopped = "it was stopped at the unpacker's limits";
        break;
      }
    }
  }
  sys::close(pipe_fds[0]);
  if (!stopped.empty()) kill(-pid, SIGKILL);
  // Its output has ended: so does the reader, or it is stopped at the deadline.
  for (;;) {
    // Seen to end, not yet reaped: its process group cannot be another's yet.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int rc = sys::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || info.si_pid == pid) break;
    if (stopped.empty() && (scan::g_interrupted || seconds_now() >= deadline)) {
      stopped = scan::g_interrupted ? "it was stopped by an interruption" : "it was stopped: it ran out of time";
      kill(-pid, SIGKILL);
    }
    struct timespec pause = {0, 1000000};
    sys::nanosleep(&pause, nullptr);
  }
  // Anything it started goes with it.
  kill(-pid, SIGKILL);
  int status = 0;
  pid_t got;
  while ((got = sys::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (!stopped.empty()) return stopped;
  if (got != pid) return "its end cannot be told (" + errno_text(errno) + ")";
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU) return "it was stopped: it used up its processor time";
    return "it ended by signal " + std::to_string(WTERMSIG(status));
  }
  if (WEXITSTATUS(status) == 127 && output.empty()) return "it cannot be started";
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return std::string();
}

}  // namespace

const Reader* reader_for(Kind kind) {
  switch (kind) {
    case Kind::kSevenZip:
    case Kind::kZip:
      return &kSevenZip;
    case Kind::kRar:
      return &kUnar;
    default:
      return nullptr;
  }
}

Outcome read_with(const Reader& reader, Kind kind, int fd, std::uint64_t offset, const std::string& display,
                  const std::string& temp_dir, const Limits& limits, const std::vector<std::string>& skip,
                  const MemberFn& on_member, std::string& failure) {
  Outcome out;
  out.kind = kind;
  failure.clear();
  struct stat program;
  if (sys::stat(reader.path, &program) != 0 || !S_ISREG(program.st_mode) || sys::access(reader.path, X_OK) != 0) {
    failure = std::string(reader.path) + " is not installed";
    return out;
  }
  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    failure = "the container cannot be read (" + errno_text(errno) + ")";
    return out;
  }
  int container = fd;
  int error = 0;
  if (offset > 0) {
    container = copy_from(fd, offset, temp_dir, error);
    if (container < 0) {
      out.unexamined.push_back({display, "cannot be kept for unpacking (" + errno_text(error) + ")"});
      failure = "the container cannot be copied out";
      return out;
    }
  }

  // The reader's own directory: what it extracts, and apart from that a
  // home and temporary directory of its own.
  std::string pattern = temp_dir + "/reader.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (sys::mkdtemp(name.data()) == nullptr) {
    out.unexamined.push_back({display, "cannot be written out (" + errno_text(errno) + ")"});
    failure = "no directory can be made for it";
    if (container != fd) sys::close(container);
    return out;
  }
  std::string top = name.data();
  int top_fd = sys::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int dir_fd = -1;
  if (top_fd >= 0 && sys::mkdirat(top_fd, "x", 0700) == 0 && sys::mkdirat(top_fd, "h", 0700) == 0)
    dir_fd = sys::openat(top_fd, "x", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    out.unexamined.push_back({display, "cannot be written out (" + errno_text(errno) + ")"});
    failure = "no directory can be made for it";
  } else {
    std::string output, over;
    std::uint64_t size = std::uint64_t(st.st_size) - std::min<std::uint64_t>(offset, std::uint64_t(st.st_size));
    std::string ended = run_reader(reader, kind, container, top_fd, dir_fd, top + "/h", size, limits, output, over);
    std::string words = scan::display_message(failure_words(reader, output));
    // unar may call a member OK that it wrote short of the size it names
    // (a header that overstates what its data decodes to).
    if (&reader == &kUnar && over.empty() && words.empty() && ended.empty()) {
      std::uint64_t named = unar_named_bytes(output), written = 0, files = 0;
      tally(dir_fd, written, files, 0);
      if (written < named)
        words = "it wrote " + std::to_string(written) + " of the " + std::to_string(named) + " bytes it named";
    }
    if (!over.empty()) {
      out.unexamined.push_back({display, "beyond the unpacker's limits (" + over + ")"});
      failure = ended;
    } else if (!words.empty()) {
      failure = words;
    } else {
      failure = ended;
    }
    // What came out is scanned whatever the end: a finding in a part is
    // still a finding, and a member at a limit is told as such.
    if (!scan::g_interrupted) {
      Walk walk{display, limits, on_member, skip, out};
      hand_on(walk, dir_fd, "", 0);
    }
    // A reader stopped at a limit (or failing at the file size limit) read
    // as far as the limits let it: the limit is the reason.
    for (const Problem& p : out.unexamined)
      if (p.why.compare(0, 27, "beyond the unpacker's limit") == 0) failure.clear();
    empty_dir(dir_fd, 0);
    sys::close(dir_fd);
  }
  if (top_fd >= 0) {
    empty_dir(top_fd, 0);
    sys::close(top_fd);
  }
  sys::rmdir(top.c_str());
  if (container != fd) sys::close(container);
  return out;
}

Outcome unpack_all(int fd, const std::string& display, const std::string& temp_dir, const Limits& limits, Kind kind,
                   const MemberFn& on_member) {
  Outcome out = unpack(fd, display, temp_dir, limits, kind, on_member);
  bool gap = std::any_of(out.unexamined.begin(), out.unexamined.end(), [](const Problem& p) { return p.gap; });
  const Reader* reader = reader_for(out.kind);
  if (!gap || !reader || scan::g_interrupted) return out;
  Limits left = limits;
  left.max_total_size -= std::min(out.bytes, limits.max_total_size);
  left.max_files -= std::min(out.files, limits.max_files);
  std::string failure;
  Outcome next = read_with(*reader, out.kind, fd, out.offset, display, temp_dir, left, out.whole, on_member, failure);
  out.bytes += next.bytes;
  out.files += next.files;
  if (failure.empty()) {
    // Read whole: every member libarchive could not give is examined now;
    // a member it found encrypted stays so, whatever the reader made of it.
    std::vector<Problem> kept;
    for (Problem& p : out.unexamined)
      if (p.why == "encrypted member") kept.push_back(std::move(p));
    for (Problem& p : next.unexamined) kept.push_back(std::move(p));
    out.unexamined = std::move(kept);
    return out;
  }
  for (Problem& p : out.unexamined)
    if (p.gap && !p.why.empty() && p.why.back() == ')')
      p.why.insert(p.why.size() - 1, std::string("; ") + reader->name + ": " + failure);
  for (Problem& p : next.unexamined) out.unexamined.push_back(std::move(p));
  return out;
}

}  // namespace unpack
