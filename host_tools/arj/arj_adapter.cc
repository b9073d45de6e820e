// ARJ.EXE for this host: extracts one archive for TELMOX with the host's arj.
//
//   ARJ.EXE E -y ARCHIVE DIRECTORY
//   ARJ.EXE --version
//
// ARCHIVE and DIRECTORY are DOS paths, resolved through the platform layer
// exactly as TELMOX resolves them. The archive's files land directly in
// DIRECTORY (no paths), every query is answered yes, nothing is read from
// the user. "--version" prints the adapter's version and the first line
// arj prints (its own version) on standard output. arj's exit codes 1, 2,
// 3, 5, 6, 8 and 9 are passed through,
// keeping their meaning to TELMOX; any other code of arj's own means the
// archive was not extracted (2).
//
// An archive is hostile by assumption, and so is DIRECTORY's neighbourhood.
// The adapter reads the archive's headers itself (arj_headers.h) and runs
// arj once, over a copy in which the regular members are named by number;
// arj extracts into a fresh private directory inside DIRECTORY, and what it
// leaves there is checked entry by entry and mapped back to the members
// before it is moved up under names TELMOX can handle; anything else is
// removed. Bytes of the archive's file before its first header or after
// its end marker become files of their own, and a whole copy of the file
// (ARCHIVE.ARJ) is left beside them after a successful extraction, so the
// scanner sees every byte. Members that claim more than the scanner
// examines (written_members.h) are not written out at all. DIRECTORY is
// held open from the start and all work is done through that descriptor:
// a DIRECTORY that is a link, or that is replaced while the adapter runs,
// is refused.
//
// A multi-volume archive (volumes.h) is extracted from its first volume
// with every volume after it: each volume is read and copied as above,
// the copies named as arj names volumes, and arj goes through them in one
// run. A later volume is not extracted alone: the adapter names its set's
// first volume in DIRECTORY (FIRSTVOL.TXT) and ends with its code 20, and
// TELMOX has the set verified from there. A chapter archive is extracted
// with the files of every chapter (arj_headers.h: the copy).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_tools/arj/arj_headers.h"
#include "host_tools/arj/console_filter.h"
#include "host_tools/arj/volumes.h"
#include "host_tools/arj/written_members.h"
#include "platform/dos.h"
#include "platform/host_paths.h"

namespace {

constexpr const char kVersionLine[] = "ARJ.EXE 1.0, archiver adapter over arj";

// Exit codes of our own, with the meanings TELMOX gives them.
enum : int {
  kArchiveNotFound = 1,
  kFatal = 2,  // also: usage, arj missing or ended by a signal, a partial extraction
  kDiskFull = 5,
  kCannotOpen = 6,
  kArjBreak = 11,  // arj's own code for a user break (it catches SIGINT)
  // A later volume of a multi-volume archive: nothing is extracted; the
  // DOS name of its set's first volume, beside it, is in DIRECTORY's
  // FIRSTVOL.TXT (one line, CR LF).
  kLaterVolume = 20,
};

// The fixed switches: "-+" ignores ARJ_SW; "-jo" keeps both of two entries
// of the same name; "-hbnrsh" selects regular files only (normal,
// read-only, system, hidden); "-i" drops the progress indicator and its
// backspaces. The copy arj reads holds regular files only anyway.
constexpr const char* kListSwitches[] = {"-+", "-y", "-i"};
constexpr const char* kExtractSwitches[] = {"-y", "-+", "-jo", "-hbnrsh", "-i"};

// Processor time that arj may use for a listing, and for an extraction
// before the allowance for its size.
constexpr rlim_t kListSeconds = 60;
constexpr rlim_t kExtractBaseSeconds = 10;

// The archive (or its copy) is handed to arj as this open descriptor,
// named "/proc/self/fd/3." (arj drops the trailing dot; with it arj adds
// no ".arj" and expands no wildcard).
constexpr int kArchiveChildFd = 3;
constexpr const char kArchiveArg[] = "/proc/self/fd/3.";

// What a later volume leaves in the destination: its first volume's name.
constexpr const char kFirstVolumeName[] = "FIRSTVOL.TXT";
// The copies of a set's volumes for arj lie in this directory inside the
// private one, the first named kFirstCopyName and the others as arj names
// the volumes after it; arj is given the first by this path, relative to
// the private directory.
constexpr const char kVolumeCopyDir[] = "v";
constexpr const char kFirstCopyName[] = "V.ARJ";

// The files made of bytes outside the archive proper, and the copy of the
// whole archive's file.
constexpr const char kLeadingName[] = "LEADING.BIN";
constexpr const char kTrailingName[] = "TRAILING.BIN";
constexpr const char kWholeName[] = "ARCHIVE.ARJ";
// Comments (the archive's, then the members') and the contents of extended
// headers, each a file of its own, numbered in archive order.
constexpr const char kCommentBase[] = "COMMENT";
constexpr const char kExtendedBase[] = "EXTHDR";
// The attribute that names a file's member in the archive, and the one
// that marks the copy of the whole archive.
constexpr const char kMemberAttribute[] = "user.telmox.member";
constexpr const char kWholeAttribute[] = "user.telmox.whole";
// The longest name the host takes.
constexpr std::size_t kMaxName = 255;

// One file of the archive: the archive itself, or one volume of a
// multi-volume set.
struct Volume {
  std::string name;            // its host name, without the directory
  int fd = -1;
  std::uint64_t size = 0;
  arj_headers::Layout layout;
  std::string copy_name;       // a set's volume: its copy for arj, in kVolumeCopyDir
};

struct Adapter {
  std::string arj;             // host path of the arj program
  std::string archive_dos;     // as TELMOX gave it
  std::string archive_host;    // absolute host path
  int dir_fd = -1;             // the archive's directory, where its volumes are
  // The archive's file, or every volume of a set in order (the first one
  // is the archive TELMOX named).
  std::vector<Volume> volumes;
  bool is_set = false;         // a multi-volume archive
  // The files the archive holds, in order: its members, where a member
  // split over volumes is one file, whole. By volume and member, the file
  // each member is (a part of).
  std::vector<arj_headers::Member> files;
  std::vector<std::vector<std::size_t>> file_of;
  int arj_input_fd = -1;       // what arj reads: the archive or its copy
  int volume_copy_fd = -1;     // a set: kVolumeCopyDir, while it exists
  std::string target_dos;
  std::string target_host;     // absolute host path of the destination
  int target_fd = -1;          // the destination, held from the start
  struct stat target_st = {};
  std::string staging_name;    // the private directory inside it
  int staging_fd = -1;
  int console_fd = 1;
  written_members::Selection chosen;  // over `files`: the regular ones written out
  std::vector<bool> extracted;  // by file: it came out whole
  std::uint64_t matched_files = 0, matched_bytes = 0;
  std::vector<std::string> placed;  // names this run left in the destination
  bool settle_failed = false;
  bool xattrs_refused = false;
};

Adapter g;

// ------------------------------------------------------------- console

void console_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(g.console_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a console that is gone takes nothing more
    done += static_cast<std::size_t>(n);
  }
}

// A member's path as the console shows it.
std::string member_path(std::size_t index) { return g.files[index].path(); }

// The directory part of the archive's name as TELMOX gave it (up to its
// last "\", "/" or ":").
std::string archive_dos_dir() {
  std::size_t cut = g.archive_dos.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : g.archive_dos.substr(0, cut + 1);
}

// A volume as the console shows it: the first as TELMOX named it, every
// other by its name in the same directory.
std::string volume_shown(std::size_t v) {
  return v == 0 ? g.archive_dos : archive_dos_dir() + g.volumes[v].name;
}

// arj's lines name the members by number and the archive by its
// descriptor (or a set's volumes by their copies' names): the user is
// shown the members' paths and the archive's (or volumes') names.
void rewrite_arj_line(std::string& line) {
  std::string out;
  std::size_t i = 0, n = line.size();
  const std::size_t token = 1 + arj_headers::kNumberDigits;
  const std::string fd_name(kArchiveArg, sizeof kArchiveArg - 2);  // without the dot
  const std::string copy_dir = std::string(kVolumeCopyDir) + "/";
  auto word_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  while (i < n) {
    if (line.compare(i, fd_name.size(), fd_name) == 0) {
      out += g.archive_dos;
      i += fd_name.size();
      if (i < n && line[i] == '.') ++i;
      continue;
    }
    if (g.is_set && line.compare(i, copy_dir.size(), copy_dir) == 0 && (i == 0 || !word_char(line[i - 1]))) {
      std::size_t end = i + copy_dir.size();
      while (end < n && (word_char(line[end]) || line[end] == '.')) ++end;
      std::string copy = line.substr(i + copy_dir.size(), end - i - copy_dir.size());
      std::size_t v = 0;
      while (v < g.volumes.size() && g.volumes[v].copy_name != copy) ++v;
      if (v < g.volumes.size()) {
        out += volume_shown(v);
        i = end;
        continue;
      }
    }
    if (line[i] == 'M' && i + token <= n && (i == 0 || !word_char(line[i - 1])) &&
        (i + token == n || !word_char(line[i + token]))) {
      long k = arj_headers::number_of(line.data() + i, token);
      if (k >= 0 && static_cast<std::size_t>(k) < g.files.size()) {
        out += member_path(static_cast<std::size_t>(k));
        i += token;
        continue;
      }
    }
    out += line[i++];
  }
  line.swap(out);
}

console_filter::Filter g_arj_output(rewrite_arj_line);

// Shows arj's output: always through the filter.
void show(const char* data, std::size_t n) {
  std::string out;
  g_arj_output.feed(data, n, out);
  console_raw(out);
}

void show_end() {
  std::string out;
  g_arj_output.finish(out);
  console_raw(out);
}

// One line of the adapter's own, "ARJ.EXE: ..." and a line end; names in
// it may come from the archive, so it is filtered as well.
void say(const std::string& text) {
  show_end();
  console_raw(console_filter::show_line("ARJ.EXE: " + text) + "\n");
}

void open_console() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) g.console_fd = fd;
}

// ------------------------------------------------------------- ending

// The end signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) are caught for the
// adapter's whole run: one that comes while arj runs is passed on to it;
// one that comes before is noted and passed on as soon as arj starts; after
// arj, the adapter first moves up what arj left, so that no private
// directory of its own stays in the destination, and then ends by it.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_forwarded = 0;  // the last signal passed on to arj

void forward(int sig) {
  g_forwarded = sig;
  if (g_child > 0) kill(g_child, sig);
}

constexpr int kForwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void catch_end_signals() {
  struct sigaction sa = {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int sig : kForwarded) sigaction(sig, &sa, nullptr);
}

// Ends the adapter by `sig` with its default action, as arj was ended.
[[noreturn]] void end_by_signal(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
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
  bool know_self = ::stat("/proc/self/exe", &self) == 0;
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
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    if (know_self && same_file(st, self)) continue;
    if (candidate[0] != '/') {
      char* real = ::realpath(candidate.c_str(), nullptr);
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

struct ArjResult {
  bool signaled = false;
  int signal = 0;
  int code = 0;
};

// What the child is allowed.
struct Limits {
  rlim_t cpu_seconds;    // processor time
  bool limit_files;
  rlim_t file_bytes;     // the largest file it may write
};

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

// Runs arj with `args` (after the program name) and hands each chunk of
// its output (standard output and error together) to `sink`.
template <typename Sink>
ArjResult run_arj(const std::vector<const char*>& args, int cwd_fd, const Limits& limits,
                  Sink sink) {
  std::vector<const char*> argv;
  argv.push_back("arj");
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);

  ArjResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.code = kFatal;
    return result;
  }
  struct sigaction old[4];
  struct sigaction sa = {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kForwarded[i], &sa, &old[i]);

  // An end signal that comes while the child starts waits until its pid
  // is known and is then passed on to it.
  sigset_t all, unblocked;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &unblocked);
  g_parent = getpid();
  ChildPlan plan{const_cast<char* const*>(argv.data()), pipe_fds[1], cwd_fd, limits};
  // Returns once the child has called exec or ended.
  pid_t pid = clone(start_child, g_child_stack + sizeof g_child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                    &plan);
  if (pid > 0) g_child = pid;
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    for (int i = 0; i < 4; ++i) sigaction(kForwarded[i], &old[i], nullptr);
    result.code = kFatal;
    return result;
  }
  if (g_forwarded != 0) kill(pid, g_forwarded);  // arrived before arj started

  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      sink(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  for (int i = 0; i < 4; ++i) sigaction(kForwarded[i], &old[i], nullptr);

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

// Runs arj over `input_fd` (as /proc/self/fd/3.), or over the archive
// `archive` names when it is given, in `cwd_fd` and shows its output: all
// of it, or only when arj fails.
ArjResult run_shown(std::vector<const char*> args, int input_fd, int cwd_fd, const Limits& limits,
                    bool show_always, const char* archive = kArchiveArg) {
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

// ------------------------------------------------------------- the headers

class FdSource : public arj_headers::Source {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t pos, void* buf, std::size_t n) const override {
    if (pos > size_ || n > size_ - pos) return false;
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// An archive without a main header that the adapter can read: arj lists
// it, to say what it is (9, not an archive; 2, a damaged main header...).
// Whatever arj makes of it, it is not extracted.
[[noreturn]] void judge_unreadable() {
  std::vector<const char*> args = {"l"};
  args.insert(args.end(), std::begin(kListSwitches), std::end(kListSwitches));
  ArjResult r = run_shown(args, g.volumes[0].fd, -1, Limits{kListSeconds, false, 0}, false);
  end_if_broken_off(r);
  if (r.code != 0) finish(known_code(r.code));
  say("cannot read the headers of " + g.archive_dos + ": " + g.volumes[0].layout.problem);
  finish(kFatal);
}

const char* kind_of(mode_t mode);
void failed(const std::string& what);
void refuse_if_replaced();
bool is_disk_full(int err);

// ------------------------------------------------------------- volumes

// Volume `v` of the set (named `name`) as the adapter's lines name it:
// "SET.A02, the third volume of SET.ARJ,".
std::string volume_phrase(std::size_t v, const std::string& name) {
  if (v == 0) return name;
  return name + ", the " + volumes::ordinal(v + 1) + " volume of " + g.volumes[0].name + ",";
}

[[noreturn]] void refuse_volume(std::size_t v, const std::string& name, const std::string& why) {
  say(volume_phrase(v, name) + " " + why);
  finish(kFatal);
}

// Opens the file `name` beside the archive when it is a regular file: a
// link, FIFO, socket or device is never opened, let alone read. False,
// with what is wrong with it, otherwise.
bool open_beside(const std::string& name, int& fd, std::uint64_t& size, std::string& why) {
  fd = -1;
  struct stat st;
  if (fstatat(g.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = errno == ENOENT ? "is missing" : std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = std::string("is not a regular file (") + kind_of(st.st_mode) + "): it is not read";
    return false;
  }
  fd = openat(g.dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now;
  if (fd < 0 || fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !same_file(now, st) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    why = fd < 0 ? std::string("cannot be opened: ") + std::strerror(errno) : "changed while it was opened";
    if (fd >= 0) ::close(fd);
    fd = -1;
    return false;
  }
  size = static_cast<std::uint64_t>(now.st_size);
  return true;
}

// What a file beside a later volume is, as far as its set goes.
struct Peek {
  bool goes_on = false;    // a regular file, an ARJ archive whose set goes on
  bool continued = false;  // ... that begins with the rest of a file
};

Peek peek(const std::string& name) {
  Peek p;
  int fd;
  std::uint64_t size;
  std::string why;
  if (!open_beside(name, fd, size, why)) return p;
  FdSource src(fd, size);
  arj_headers::Layout l = arj_headers::read(src);
  ::close(fd);
  p.goes_on = l.found && (l.main_flags & arj_headers::kFlagVolume) != 0;
  p.continued = l.found && !l.members.empty() && l.members[0].continued();
  return p;
}

// The DOS name of the file `name` beside the archive, as TELMOX finds it.
bool dos_name_beside(const std::string& name, std::string& out) {
  std::string host = g.archive_host.substr(0, g.archive_host.find_last_of('/') + 1) + name;
  Text<255> dos;
  if (dos::dos_path_of_host(host.c_str(), dos) != dos::kOk || dos.size() >= dos.capacity) return false;
  std::string path(dos.data(), dos.size());
  out = path.substr(path.find_last_of('\\') + 1);
  return !out.empty() && out.size() <= 12;
}

// The archive as a later volume of a multi-volume set: one that begins
// with the rest of a file, or one that a first volume beside it reaches
// through the names of its set (each volume before it going on). Such a
// volume is never extracted alone: with exactly one first volume beside
// it, its DOS name is left in the destination for TELMOX, which has the
// set verified from it; with none or several the archive fails. Any other
// archive is taken as it is (a single archive, or a first volume).
void find_set_of_later_volume() {
  const Volume& x = g.volumes[0];
  const bool continued = !x.layout.members.empty() && x.layout.members[0].continued();
  const bool named_later = volumes::later_volume_name(x.name);
  if (!continued && !named_later) return;
  // The files of the same base name beside it.
  std::map<std::string, Peek> beside;
  if (named_later) {
    const std::string base = volumes::base_of(x.name);
    int list_fd = dup(g.dir_fd);
    DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (!dir) {
      if (list_fd >= 0) ::close(list_fd);
      say("cannot read the directory of " + g.archive_dos + ": " + std::strerror(errno));
      finish(kFatal);
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
      if (std::strncmp(e->d_name, base.c_str(), base.size()) == 0 && e->d_name != x.name)
        names.push_back(e->d_name);
    closedir(dir);
    for (const std::string& n : names) beside[n] = peek(n);
  }
  // A first volume goes on, begins with a file of its own, and no volume
  // beside it goes on into it.
  std::set<std::string> after_another;
  for (const auto& [name, p] : beside)
    if (p.goes_on) after_another.insert(volumes::next_name(name));
  struct First {
    std::string name;
    std::size_t steps;  // from it to the archive
  };
  std::vector<First> firsts;
  for (const auto& [name, p] : beside) {
    if (!p.goes_on || p.continued || after_another.count(name) != 0) continue;
    std::string at = name;
    for (std::size_t steps = 1; steps < volumes::kMaxVolumes; ++steps) {
      std::string next = volumes::next_name(at);
      if (next == x.name) {
        firsts.push_back({name, steps});
        break;
      }
      auto it = beside.find(next);
      if (next.empty() || it == beside.end() || !it->second.goes_on) break;
      at = next;
    }
  }
  if (firsts.empty() && !continued && after_another.count(x.name) == 0) return;
  if (firsts.size() > 1) {
    std::string list;
    for (const First& f : firsts) list += (list.empty() ? "" : ", ") + f.name;
    say(x.name + " is a later volume of more than one multi-volume archive beside it (" + list +
        "): it is not extracted");
    finish(kFatal);
  }
  if (firsts.empty()) {
    say(x.name + " is a later volume of a multi-volume archive" +
        (continued ? " (it begins with the rest of " + x.layout.members[0].path() + ")" : std::string()) +
        ": its first volume is not beside it, or a volume between them is missing");
    finish(kFatal);
  }
  const First& f = firsts[0];
  std::string dos_name;
  if (!dos_name_beside(f.name, dos_name)) {
    say(x.name + " is the " + volumes::ordinal(f.steps + 1) + " volume of " + f.name +
        ", which cannot be named to TELMOX: it is not extracted");
    finish(kFatal);
  }
  int fd = openat(g.target_fd, kFirstVolumeName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  std::string line = dos_name + "\r\n";
  bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (fd >= 0) g.placed.push_back(kFirstVolumeName);
  if (!written) {
    if (fd >= 0) unlinkat(g.target_fd, kFirstVolumeName, 0);
    errno = err;
    say(std::string("cannot write ") + kFirstVolumeName + ": " + std::strerror(err));
    refuse_if_replaced();
    finish(is_disk_full(err) ? kDiskFull : kFatal);
  }
  say(x.name + " is the " + volumes::ordinal(f.steps + 1) + " volume of " + f.name +
      ", which begins its set: it is not extracted alone");
  refuse_if_replaced();
  finish(kLaterVolume);
}

// Raises the limit of open files so that every volume of a large set can
// stay open, as far as the hard limit allows.
void room_for_volumes() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = volumes::kMaxVolumes + 64;
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= want ? want : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

// The volumes of a set after the first: the archive names that arj gives
// them, each a regular file beside it, read to its end, until one says the
// set ends there. A volume missing, not a regular file or damaged fails
// the set, named.
void read_set() {
  g.is_set = true;
  room_for_volumes();
  for (std::size_t v = 0;; ++v) {
    const Volume& vol = g.volumes[v];
    const arj_headers::Layout& l = vol.layout;
    if (!l.found) refuse_volume(v, vol.name, "is damaged: no main header");
    if (!l.complete) refuse_volume(v, vol.name, "is damaged: " + l.problem);
    if (l.too_many) refuse_volume(v, vol.name, "holds more members than can be checked");
    if (l.too_many_texts) refuse_volume(v, vol.name, "holds more comments or extended headers than can be checked");
    if ((l.main_flags & arj_headers::kFlagVolume) == 0) break;
    std::string next = volumes::next_name(vol.name);
    if (next.empty()) refuse_volume(v, vol.name, "says that its set goes on, but no next volume can be named");
    if (v + 1 >= volumes::kMaxVolumes) {
      say(g.volumes[0].name + " has more than " + std::to_string(volumes::kMaxVolumes) +
          " volumes: it is not extracted");
      finish(kFatal);
    }
    Volume nv;
    nv.name = next;
    std::string why;
    if (!open_beside(next, nv.fd, nv.size, why)) refuse_volume(v + 1, next, why);
    FdSource src(nv.fd, nv.size);
    nv.layout = arj_headers::read(src);
    g.volumes.push_back(std::move(nv));
  }
}

void read_headers() {
  Volume& first = g.volumes[0];
  FdSource src(first.fd, first.size);
  first.layout = arj_headers::read(src);
  if (!first.layout.found) judge_unreadable();
  if (first.layout.too_many) {
    say(g.archive_dos + " holds more members than can be checked");
    finish(kFatal);
  }
  if (first.layout.too_many_texts) {
    say(g.archive_dos + " holds more comments or extended headers than can be checked");
    finish(kFatal);
  }
  find_set_of_later_volume();
  // A volume whose main header says that its set goes on (`arj e -v`
  // would extract the next volume with it), or one that holds part of a
  // split file: the set is extracted with all its volumes.
  bool split = false;
  for (const arj_headers::Member& m : first.layout.members) split = split || m.split();
  if ((first.layout.main_flags & arj_headers::kFlagVolume) != 0 || split) read_set();
  for (std::size_t v = 0; v < g.volumes.size(); ++v) {
    for (const arj_headers::Member& m : g.volumes[v].layout.members) {
      if (m.regular() || (m.packed == 0 && m.original == 0)) continue;
      say((g.is_set ? volume_phrase(v, g.volumes[v].name) : g.archive_dos) +
          " holds data in entries that are not regular files: it cannot be checked");
      finish(kFatal);
    }
  }
  if (g.is_set) {
    std::vector<const arj_headers::Layout*> layouts;
    for (const Volume& vol : g.volumes) layouts.push_back(&vol.layout);
    volumes::Joined j = volumes::join(layouts);
    if (!j.ok) refuse_volume(j.volume, g.volumes[j.volume].name, "is damaged: " + j.problem);
    g.files = std::move(j.files);
    g.file_of = std::move(j.file_of);
  } else {
    g.files = first.layout.members;
    g.file_of.assign(1, {});
    for (std::size_t i = 0; i < g.files.size(); ++i) g.file_of[0].push_back(i);
  }
  g.extracted.assign(g.files.size(), false);
}

// The most that `packed` bytes of compressed data can unpack to. arj's
// own methods reach about 190,000 times (long runs of one byte); a
// decoder's block of repeated longest matches costs a few bytes for 16 MiB.
// Beyond this bound the listed size is a lie, not a bomb.
constexpr std::uint64_t kMaxRatio = std::uint64_t{1} << 22;
constexpr std::uint64_t kRatioSlack = 64 << 10;

bool size_possible(const arj_headers::Member& m) {
  if (m.method == 0) return m.original == m.packed;
  if (m.method > 4) return true;  // arj refuses the method itself
  return m.original <= m.packed * kMaxRatio + kRatioSlack;
}

// The members' claimed sizes. A claim that no data could give is damage
// (exit code 2). Of the others, a member beyond what the scanner examines
// in one file is not written out, and when the rest together claim more
// than it examines in one archive, none of them is (written_members.h):
// each gets a line, and the scanner reports them as not examined. A
// multi-volume set is checked by the files it holds (a split member once,
// whole); the scanner, which sees its volumes one by one, could not tell
// what of a split member is missing, so a set with a member not written
// out is not extracted at all.
void check_claims() {
  for (std::size_t v = 0; v < g.volumes.size(); ++v) {
    const arj_headers::Layout& l = g.volumes[v].layout;
    if (!l.complete) continue;
    for (const arj_headers::Member& m : l.members) {
      if (!m.regular() || size_possible(m)) continue;
      say(m.path() + " claims " + std::to_string(m.original) + " bytes from " + std::to_string(m.packed) +
          " bytes of " + (m.method == 0 ? "stored" : "compressed") + " data: " +
          (g.is_set ? volume_phrase(v, g.volumes[v].name) + " is" : g.archive_dos + " is") + " damaged");
      finish(kFatal);
    }
  }
  g.chosen = written_members::select(g.files);
  bool left_out = g.chosen.beyond_scan;
  for (std::size_t i = 0; i < g.files.size(); ++i) {
    if (g.chosen.verdicts[i] != written_members::Verdict::kBeyondFileLimit) continue;
    left_out = true;
    const arj_headers::Member& m = g.files[i];
    say(m.path() + " claims " + std::to_string(m.original) +
        " bytes, more than the scanner examines in one file (" + std::to_string(scan_limits::kMaxFileSize) +
        "): it is not extracted");
  }
  if (g.chosen.beyond_scan) {
    say("the members of " + g.archive_dos + " claim " + std::to_string(g.chosen.within_bytes) +
        " bytes together, more than the scanner examines in one archive (" +
        std::to_string(scan_limits::kMaxScanSize) + "): none of them is extracted");
  }
  if (g.is_set && left_out) {
    say(g.archive_dos + " is a multi-volume archive, whose members beyond the scanner's limits could not be"
        " reported as not examined: it is not extracted");
    finish(kFatal);
  }
}

// Free space: the bytes of the members written out, plus one block a file
// for the last, partly used block of each; the copy arj reads of each
// volume (no larger than the volume but for the longer names), the files
// of the bytes around each volume's archive and the copy of each volume's
// whole file. A claim that no disk of this size could hold is the
// archive's fault (exit code 2); only a claim that could fit is a full
// disk (5).
void check_space() {
  struct statvfs fs;
  if (fstatvfs(g.target_fd, &fs) != 0) return;
  std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * block;
  std::uint64_t disk_bytes = static_cast<std::uint64_t>(fs.f_blocks) * block;
  std::uint64_t copy = 2 * block;
  bool complete = true;
  for (const Volume& vol : g.volumes) {
    const arj_headers::Layout& l = vol.layout;
    copy += vol.size + 16 * l.members.size() + block;
    // The files of the comments and extended headers (few, and small).
    for (const auto* spans : {&l.comments, &l.extended})
      for (const arj_headers::Span& span : *spans) copy += span.size + block;
    // An archive whose headers stop holding together is only tested (see
    // extract()): its members need no room, nor does a copy of it.
    if (l.complete) copy += vol.size + block;
    complete = complete && l.complete;
  }
  std::uint64_t files = g.chosen.bytes + g.chosen.files * block;
  bool overflow = files < g.chosen.bytes;
  std::uint64_t need = complete ? files : 0;
  overflow = (complete && overflow) || need + copy < need;
  need += copy;
  if (overflow || need > disk_bytes) {
    say(g.archive_dos + " claims more room than the whole disk has: " +
        (overflow ? std::string("beyond counting") : std::to_string(need) + " bytes") + " against " +
        std::to_string(disk_bytes));
    finish(kFatal);
  }
  if (need > free_bytes) {
    say(g.archive_dos + " needs " + std::to_string(need) + " bytes; the disk has " +
        std::to_string(free_bytes) + " free");
    finish(kDiskFull);
  }
}

// ------------------------------------------------------------- the destination

void open_target() {
  g.target_fd = ::open(g.target_host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (g.target_fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ELOOP || (lstat(g.target_host.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      say("refused " + g.target_dos + ": it is a link, not a directory");
    } else {
      say("no directory " + g.target_dos + ": " + std::strerror(err));
    }
    finish(kFatal);
  }
  if (fstat(g.target_fd, &g.target_st) != 0 || !S_ISDIR(g.target_st.st_mode)) {
    say("no directory " + g.target_dos);
    finish(kFatal);
  }
}

// The destination is still the directory that was opened at the start.
bool target_unchanged() {
  struct stat now;
  return fstatat(AT_FDCWD, g.target_host.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(now.st_mode) && same_file(now, g.target_st);
}

// Ends with exit code 2 when the destination was replaced: what this run
// put into the directory it holds is taken out again, and nothing was
// written anywhere else.
void refuse_if_replaced() {
  if (target_unchanged()) return;
  for (const std::string& name : g.placed) unlinkat(g.target_fd, name.c_str(), 0);
  say("refused " + g.target_dos + ": it was replaced while the archive was extracted");
  finish(kFatal);
}

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS; }

void make_staging() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6] = {};
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
      for (unsigned char& c : r) c = static_cast<unsigned char>(std::rand());
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".arj-";
    for (unsigned char c : r) name += kLetters[c % 36];
    if (mkdirat(g.target_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      int err = errno;
      say("cannot make a directory in " + g.target_dos + ": " + std::strerror(err));
      finish(is_disk_full(err) ? kDiskFull : kFatal);
    }
    g.staging_name = name;
    g.staging_fd = openat(g.target_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (g.staging_fd < 0) {
      say("cannot enter " + name + ": " + std::strerror(errno));
      unlinkat(g.target_fd, name.c_str(), AT_REMOVEDIR);
      finish(kFatal);
    }
    return;
  }
  say("cannot make a directory in " + g.target_dos);
  finish(kFatal);
}

// ------------------------------------------------------------- the copy

void remove_staging();

// Writes the copy that arj reads of volume `v`, of the members written out
// only, each named by the number of its file: for a single archive into a
// nameless file in the private directory, for a set's volume into the
// volume copy directory under the name arj looks for it by. Returns its
// descriptor.
int write_copy(std::size_t v) {
  Volume& vol = g.volumes[v];
  const std::string shown = g.is_set ? vol.name : g.archive_dos;
  int dir_fd = g.staging_fd;
  const char* name = "ARCHIVE.CPY";
  if (g.is_set) {
    if (g.volume_copy_fd < 0) {
      if (mkdirat(g.staging_fd, kVolumeCopyDir, 0700) == 0)
        g.volume_copy_fd = openat(g.staging_fd, kVolumeCopyDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (g.volume_copy_fd < 0) {
        int err = errno;
        say("cannot make a directory for the copies of " + g.archive_dos + ": " + std::strerror(err));
        remove_staging();
        finish(is_disk_full(err) ? kDiskFull : kFatal);
      }
    }
    vol.copy_name = v == 0 ? kFirstCopyName : volumes::next_name(g.volumes[v - 1].copy_name);
    dir_fd = g.volume_copy_fd;
    name = vol.copy_name.c_str();
  }
  int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || (!g.is_set && unlinkat(dir_fd, name, 0) != 0)) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    say("cannot make a copy of " + shown + ": " + std::strerror(err));
    remove_staging();
    finish(is_disk_full(err) ? kDiskFull : kFatal);
  }
  std::string buf;
  int write_error = 0;
  auto flush = [&]() {
    std::size_t done = 0;
    while (done < buf.size()) {
      ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_error = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    buf.clear();
    return true;
  };
  auto sink = [&](const char* d, std::size_t n) {
    buf.append(d, n);
    return buf.size() < (1u << 20) || flush();
  };
  FdSource src(vol.fd, vol.size);
  const std::vector<std::size_t>& file_of = g.file_of[v];
  arj_headers::CopyResult r = arj_headers::write_copy(
      src, vol.layout, sink, [&](std::size_t i) { return g.chosen.written(file_of[i]); },
      [&](std::size_t i) { return file_of[i]; });
  if (r == arj_headers::CopyResult::kOk && !flush()) r = arj_headers::CopyResult::kWriteFailed;
  if (r != arj_headers::CopyResult::kOk) {
    ::close(fd);
    if (r == arj_headers::CopyResult::kChanged) {
      say(shown + " changed while it was read");
    } else {
      say("cannot make a copy of " + shown + ": " + std::strerror(write_error));
    }
    remove_staging();
    finish(r == arj_headers::CopyResult::kWriteFailed && is_disk_full(write_error) ? kDiskFull
                                                                                   : kFatal);
  }
  return fd;
}

// Removes a set's volume copies, if any: before what arj left is settled.
void remove_volume_copies() {
  if (g.volume_copy_fd < 0) return;
  for (const Volume& vol : g.volumes)
    if (!vol.copy_name.empty()) unlinkat(g.volume_copy_fd, vol.copy_name.c_str(), 0);
  ::close(g.volume_copy_fd);
  g.volume_copy_fd = -1;
  if (unlinkat(g.staging_fd, kVolumeCopyDir, AT_REMOVEDIR) != 0) failed(std::string("cannot remove ") + kVolumeCopyDir);
}

// ------------------------------------------------------------- settling

// The name a file gets in the destination: the last part of its path
// (after "/" or "\"), without leading dots (a name beginning with a dot is
// a hidden file that TELMOX would not see), at most kMaxName bytes.
std::string visible_name(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dots = name.find_first_not_of('.');
  name.erase(0, dots == std::string::npos ? name.size() : dots);
  if (name.empty()) name = "NONAME";
  if (name.size() > kMaxName) {
    std::size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// `name`, or NAME.000, NAME.001, ... (NAME without its extension) when it
// is taken in the destination.
std::string free_name(const std::string& name) {
  struct stat st;
  if (fstatat(g.target_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return name;
  }
  std::size_t dot = name.rfind('.');
  std::string base = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (base.size() > kMaxName - 4) base.resize(kMaxName - 4);
  for (int k = 0; k < 1000; ++k) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", k);
    std::string candidate = base + ext;
    if (fstatat(g.target_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return candidate;
    }
  }
  return std::string();
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

void removed(const std::string& name, const char* why) { say("removed " + name + " (" + why + ")"); }

void failed(const std::string& what) {
  say(what + ": " + std::strerror(errno));
  g.settle_failed = true;
}

std::string octal(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Records the member's path on the file; a file system that takes no
// extended attributes gets none.
void record_member(int fd, const std::string& path) {
  if (g.xattrs_refused) return;
  if (fsetxattr(fd, kMemberAttribute, path.data(), path.size(), 0) == 0) return;
  if (errno == ENOTSUP || errno == EPERM) {
    g.xattrs_refused = true;
  } else {
    say("cannot record the member name on " + visible_name(path) + ": " + std::strerror(errno));
  }
}

// Marks the file `name` as the copy of the whole archive; a file system
// that takes no extended attributes gets no mark.
void mark_whole(int fd, const std::string& name) {
  if (g.xattrs_refused) return;
  if (fsetxattr(fd, kWholeAttribute, "1", 1, 0) == 0) return;
  if (errno == ENOTSUP || errno == EPERM) {
    g.xattrs_refused = true;
  } else {
    say("cannot mark " + name + " as the whole archive: " + std::strerror(errno));
  }
}

// Moves one regular file `name` of `dir_fd` up into the destination:
// readable and writable by its owner, no setuid, setgid or sticky bit,
// under a visible name that is free there. `member` is its member's index,
// or -1 for a file that is no member of the copy.
void place(int dir_fd, const std::string& name, const struct stat& st, long member) {
  const arj_headers::Member* m = member >= 0 ? &g.files[static_cast<std::size_t>(member)] : nullptr;
  std::string path = m ? m->path() : name;
  mode_t mode = st.st_mode & 0777;
  mode_t wanted = mode | 0600;
  if ((st.st_mode & 07777) != wanted && fchmodat(dir_fd, name.c_str(), wanted, 0) != 0) {
    failed("cannot change the mode of " + path);
    unlinkat(dir_fd, name.c_str(), 0);
    return;
  }
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now;
  if (fd < 0 || fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !same_file(now, st)) {
    if (fd >= 0) ::close(fd);
    failed("cannot open " + path);
    unlinkat(dir_fd, name.c_str(), 0);
    return;
  }
  if (m) record_member(fd, m->path());
  ::close(fd);

  std::string wanted_name = visible_name(path);
  std::string final_name;
  int moved = -1;
  for (int attempt = 0; attempt < 3 && moved != 0; ++attempt) {
    final_name = free_name(wanted_name);
    if (final_name.empty()) break;
    moved = renameat2(dir_fd, name.c_str(), g.target_fd, final_name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno != EEXIST) break;
  }
  if (moved != 0) {
    failed("cannot move " + path);
    unlinkat(dir_fd, name.c_str(), 0);
    return;
  }
  g.placed.push_back(final_name);
  std::string last = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  if (!last.empty() && last[0] == '.') {
    say(path + " extracted as " + final_name + " (a name beginning with a dot is hidden)");
  } else if (last.size() > kMaxName) {
    say(path + " extracted as " + final_name + " (the name is too long)");
  }
  if ((mode & 0600) != 0600) {
    say(final_name + ": mode " + octal(mode) + " changed to " + octal(wanted) +
        ((mode & 0200) == 0 ? " (read-only bit cleared)" : " (made readable)"));
  }
  if (m) {
    if (static_cast<std::uint64_t>(st.st_size) == m->original) {
      g.extracted[static_cast<std::size_t>(member)] = true;
      ++g.matched_files;
      g.matched_bytes += m->original;
    }
  }
}

// Moves every regular file below `dir_fd` up into the destination and
// removes everything else; then the directory itself is empty. Members
// come first, in the archive's order, so that of two members of one name
// the first keeps it.
void settle(int dir_fd, int depth) {
  std::vector<std::pair<long, std::string>> names;
  int list_fd = dup(dir_fd);
  DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (!dir) {
    if (list_fd >= 0) ::close(list_fd);
    failed("cannot read the extraction directory");
    return;
  }
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Only the members written out are in arj's copy: any other number is
    // no member's file.
    long k = depth == 0 ? arj_headers::number_of(e->d_name, std::strlen(e->d_name)) : -1;
    if (k >= static_cast<long>(g.files.size()) ||
        (k >= 0 && !g.chosen.written(static_cast<std::size_t>(k))))
      k = -1;
    names.emplace_back(k, e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    bool am = a.first >= 0, bm = b.first >= 0;
    if (am != bm) return am;
    return am ? a.first < b.first : a.second < b.second;
  });

  for (const auto& [member, name] : names) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed("cannot examine " + name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth < 32) {
        if (fchmodat(dir_fd, name.c_str(), 0700, 0) != 0) failed("cannot enter " + name);
        int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          settle(sub, depth + 1);
          ::close(sub);
        }
      }
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) failed("cannot remove " + name);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
        failed("cannot remove " + name);
      } else {
        removed(name, S_ISREG(st.st_mode) ? "a hard link" : kind_of(st.st_mode));
      }
      continue;
    }
    place(dir_fd, name, st, member);
  }
}

void remove_staging() {
  remove_volume_copies();
  settle(g.staging_fd, 0);
  ::close(g.staging_fd);
  g.staging_fd = -1;
  if (unlinkat(g.target_fd, g.staging_name.c_str(), AT_REMOVEDIR) != 0) {
    failed("cannot remove " + g.staging_name);
  }
}

// Copies the bytes [from, from + n) of the volume's file to the end of
// `fd`: within the kernel (copy_file_range) where the two file systems
// allow it, otherwise by reading and writing. Returns 0, or the error: a
// write that stopped short is a full disk (ENOSPC), an archive that ends
// too early (cut meanwhile) EIO.
int copy_archive_bytes(int fd, const Volume& vol, std::uint64_t from, std::uint64_t n) {
  off_t in = static_cast<off_t>(from);
  bool in_kernel = true;
  std::vector<char> buf;
  while (n > 0) {
    if (in_kernel) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 30));
      ssize_t c = copy_file_range(vol.fd, &in, fd, nullptr, k, 0);
      if (c > 0) {
        n -= static_cast<std::uint64_t>(c);
        continue;
      }
      if (c == 0) return EIO;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      in_kernel = false;  // not between these files: read and write from here on
      buf.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, 1 << 20)));
    }
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
    FdSource src(vol.fd, vol.size);
    if (!src.read(static_cast<std::uint64_t>(in), buf.data(), k)) return EIO;
    std::size_t done = 0;
    while (done < k) {
      ssize_t w = ::write(fd, buf.data() + done, k - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      if (w == 0) return ENOSPC;
      done += static_cast<std::size_t>(w);
    }
    in += static_cast<off_t>(k);
    n -= k;
  }
  return 0;
}

// Creates a file of the bytes [from, from + n) of the volume's file in
// the destination under the first name `next_name` gives that is free;
// `name` is what an error message calls it. `whole`: the file is the copy
// of the whole archive (or volume), and is marked so.
template <typename NextName>
void place_bytes(const std::string& name, NextName next_name, const Volume& vol, std::uint64_t from,
                 std::uint64_t n, bool whole = false) {
  std::string final_name;
  int fd = -1;
  errno = EEXIST;
  for (int attempt = 0; attempt < 1003 && fd < 0; ++attempt) {
    final_name = next_name();
    if (final_name.empty()) break;
    fd = openat(g.target_fd, final_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  int err = errno;
  if (fd >= 0) {
    err = copy_archive_bytes(fd, vol, from, n);
    if (err == 0 && whole) mark_whole(fd, final_name);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
      g.placed.push_back(final_name);
      return;
    }
    unlinkat(g.target_fd, final_name.c_str(), 0);
  }
  errno = err;
  failed("cannot write " + name);
  if (is_disk_full(err)) {
    refuse_if_replaced();
    finish(kDiskFull);
  }
}

// The bytes [from, from + n) as a file named `name` (or NAME.000 ...).
void place_outside_bytes(const char* name, const Volume& vol, std::uint64_t from, std::uint64_t n,
                         bool whole = false) {
  if (n == 0) return;
  int tries = 0;
  place_bytes(name, [&]() { return tries++ < 3 ? free_name(name) : std::string(); }, vol, from, n, whole);
}

// Each span as a file BASE.000, BASE.001, ... in order; a number taken by
// a member (or by an earlier span) is passed over.
void place_spans(const char* base, const Volume& vol, const std::vector<arj_headers::Span>& spans) {
  int k = 0;
  for (const arj_headers::Span& span : spans) {
    auto next_name = [&]() -> std::string {
      if (k >= 1000) return std::string();
      char name[16];
      std::snprintf(name, sizeof name, "%s.%03d", base, k++);
      return name;
    };
    place_bytes(base, next_name, vol, span.pos, span.size);
  }
}

// What belongs to the archive's file (each volume's, in order) but to no
// member: the bytes around the archive, the comments and the extended
// headers.
void place_outside_members() {
  for (const Volume& vol : g.volumes) {
    const arj_headers::Layout& l = vol.layout;
    place_outside_bytes(kLeadingName, vol, 0, l.main_pos);
    if (l.complete) place_outside_bytes(kTrailingName, vol, l.end, vol.size - l.end);
    place_spans(kCommentBase, vol, l.comments);
    place_spans(kExtendedBase, vol, l.extended);
  }
}

// The end of an extraction that succeeded: the copy of the whole archive's
// file, byte for byte, is placed last (after the members, which keep their
// names), so that it is there only when the adapter ends with 0: for a
// set, that of every volume in order (ARCHIVE.ARJ, then ARCHIVE.000,
// ARCHIVE.001, ..., a name a member took passed over). The scanner reads
// the bytes that no other file holds in it, and the headers of the members
// that were not written out.
[[noreturn]] void finish_extracted() {
  refuse_if_replaced();
  if (g.settle_failed || broken_off()) finish(kFatal);
  for (const Volume& vol : g.volumes) place_outside_bytes(kWholeName, vol, 0, vol.size, true);
  refuse_if_replaced();
  if (g.settle_failed) finish(kFatal);
  finish(0);
}

// ------------------------------------------------------------- the steps

// The adapter's version, and arj's as its first line of output says it
// (arj prints its name and version before anything else, here for a
// listing of an empty file), on standard output.
[[noreturn]] void show_version() {
  std::string text = std::string(kVersionLine) + "\n";
  int code = 0;
  if (!find_arj()) {
    text += "arj: not found on the PATH\n";
    code = kFatal;
  } else {
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string said;
    if (null_fd >= 0) {
      g.arj_input_fd = null_fd;
      std::vector<const char*> args = {"-+", "l", kArchiveArg};
      run_arj(args, -1, Limits{kListSeconds, false, 0}, [&](const char* d, std::size_t n) {
        if (said.size() < 4096) said.append(d, std::min(n, 4096 - said.size()));
      });
      ::close(null_fd);
    }
    std::size_t start = said.find_first_not_of("\r\n");
    std::string first;
    if (start != std::string::npos) first = said.substr(start, said.find_first_of("\r\n", start) - start);
    if (first.empty()) {
      text += "arj: " + console_filter::show_line(g.arj) + " told no version\n";
      code = kFatal;
    } else {
      text += "arj: " + console_filter::show_line(first) + "\n";
    }
  }
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  dos::terminate(code);
}

[[noreturn]] void usage() {
  say("usage: ARJ.EXE E -y ARCHIVE DIRECTORY");
  finish(kFatal);
}

bool equal_nocase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string dos_argument(int n) {
  Text<255> t;
  dos::argument(n, t);
  return std::string(t.data(), t.size());
}

void read_command_line() {
  if (dos::argument_count() == 1 && dos_argument(1) == "--version") show_version();
  if (dos::argument_count() != 4) usage();
  if (!equal_nocase(dos_argument(1), "E") || !equal_nocase(dos_argument(2), "-y")) usage();
  g.archive_dos = dos_argument(3);
  g.target_dos = dos_argument(4);
  if (g.archive_dos.empty() || g.target_dos.empty()) usage();

  char host[4096];
  dos::Error e = dos::host_path(g.archive_dos.c_str(), host, sizeof host);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound || e == dos::kInvalidDrive) {
    say("can't find " + g.archive_dos);
    finish(kArchiveNotFound);
  }
  if (e != dos::kOk) {
    say("cannot open " + g.archive_dos);
    finish(kCannotOpen);
  }
  g.archive_host = host;

  e = dos::host_path(g.target_dos.c_str(), host, sizeof host);
  if (e != dos::kOk) {
    say("no directory " + g.target_dos);
    finish(kFatal);
  }
  g.target_host = host;
  // A trailing "/" would make the last component's link be followed.
  while (g.target_host.size() > 1 && g.target_host.back() == '/') g.target_host.pop_back();
}

void open_archive() {
  Volume first;
  std::size_t slash = g.archive_host.find_last_of('/');
  first.name = g.archive_host.substr(slash + 1);
  first.fd = ::open(g.archive_host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (first.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      say("can't find " + g.archive_dos);
      finish(kArchiveNotFound);
    }
    say("cannot open " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  struct stat st;
  if (fstat(first.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say("cannot open " + g.archive_dos + ": not a file");
    finish(kCannotOpen);
  }
  first.size = static_cast<std::uint64_t>(st.st_size);
  if (fcntl(first.fd, F_SETFL, fcntl(first.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    say("cannot open " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  // Its directory, where the other volumes of a set are looked for.
  std::string dir = slash == 0 ? std::string("/") : g.archive_host.substr(0, slash);
  g.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g.dir_fd < 0) {
    say("cannot open the directory of " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  g.volumes.push_back(std::move(first));
}

// Has arj extract the copy. An archive without regular members to write
// out (only directories and the like, members beyond the scanner's limits,
// or none at all) is not shown to arj at all.
// Where the headers stop holding together the
// archive fails whatever arj makes of the rest, so arj only tests the copy
// ("arj t"): its verdict (a CRC error, a damaged archive) is the result,
// and nothing is written. A set (whose every volume reads to its end) is
// extracted from the copies of its volumes, in one run of arj ("-v").
void extract() {
  const arj_headers::Layout& layout = g.volumes[0].layout;
  if (layout.complete && g.chosen.files == 0) {
    // Nothing for arj to extract (it would call that an error): only the
    // bytes around the archive, if any, and its whole copy are left for
    // the scanner.
    remove_staging();
    place_outside_members();
    finish_extracted();
  }
  int copy_fd = write_copy(0);
  for (std::size_t v = 1; v < g.volumes.size(); ++v) ::close(write_copy(v));
  std::vector<const char*> args = {layout.complete ? "e" : "t"};
  args.insert(args.end(), std::begin(kExtractSwitches), std::end(kExtractSwitches));
  if (g.is_set) args.push_back("-v");
  const std::string first_copy = std::string(kVolumeCopyDir) + "/" + kFirstCopyName;
  // No file may grow more than one byte beyond the largest member: a
  // header that lies about a size cannot fill the disk, and a file that
  // holds more than its header says still comes out larger than listed
  // (cut at the listed size, it would pass the size check with the rest of
  // its data never scanned; arj does not notice the cut). Processor time:
  // a fixed allowance plus one second for every 4 MiB, far more than arj
  // needs to unpack them.
  Limits limits{kExtractBaseSeconds + static_cast<rlim_t>(g.chosen.bytes >> 22), true,
                static_cast<rlim_t>(g.chosen.largest) + 1};
  ArjResult r = g.is_set ? run_shown(args, copy_fd, g.staging_fd, limits, true, first_copy.c_str())
                         : run_shown(args, copy_fd, g.staging_fd, limits, true);
  ::close(copy_fd);
  remove_staging();
  if (r.code == 0 && !r.signaled && g_forwarded == 0) place_outside_members();
  refuse_if_replaced();
  end_if_broken_off(r);
  if (r.code != 0) finish(known_code(r.code));
  if (g.settle_failed) finish(kFatal);
  if (!layout.complete) {
    say("cannot read the headers of " + g.archive_dos + ": " + layout.problem);
    finish(kFatal);
  }
  if (g.matched_files < g.chosen.files) {
    say(g.archive_dos + " was not extracted in full: " + std::to_string(g.matched_files) + " of " +
        std::to_string(g.chosen.files) + " files, " + std::to_string(g.matched_bytes) + " of " +
        std::to_string(g.chosen.bytes) + " bytes");
    finish(kFatal);
  }
  finish_extracted();
}

}  // namespace

int main(int argc, char** argv) {
  dos::init(argc, argv, dos::InterruptMode::kIgnore);
  catch_end_signals();
  open_console();
  read_command_line();
  if (!find_arj()) {
    say("arj not found on the PATH");
    finish(kFatal);
  }
  open_archive();
  open_target();
  read_headers();
  check_claims();
  check_space();
  make_staging();
  extract();
}
