// ARJ.EXE for this host: extracts one archive for TELMOX with the host's arj.
//
//   ARJ.EXE E -y ARCHIVE DIRECTORY
//
// ARCHIVE and DIRECTORY are DOS paths, resolved through the platform layer
// exactly as TELMOX resolves them. The archive's files land directly in
// DIRECTORY (no paths), every query is answered yes, nothing is read from
// the user. arj's exit code is passed through, so 1, 2, 3, 5, 6, 8 and 9
// keep their meaning to TELMOX.
//
// An archive is hostile by assumption. Only regular files of the archive
// ever reach DIRECTORY: arj extracts into a fresh private directory inside
// it, told to take regular files only, and what it leaves there is
// checked entry by entry before it is moved up; anything else is removed.
// The listing is read first, so that an archive that cannot fit on the
// disk, or that arj cannot extract in full, is never passed on as
// extracted.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_tools/arj_listing.h"
#include "host_tools/arj_names.h"
#include "host_tools/console_filter.h"
#include "platform/dos.h"
#include "platform/host_paths.h"

namespace {

// Exit codes of our own, with the meanings TELMOX gives them.
enum : int {
  kArchiveNotFound = 1,
  kFatal = 2,  // also: usage, arj missing or ended by a signal, a partial extraction
  kDiskFull = 5,
  kCannotOpen = 6,
  kArjBreak = 11,  // arj's own code for a user break (it catches SIGINT)
};

// The fixed switches: "-+" ignores ARJ_SW; "-jo" keeps both of two entries
// of the same name (the second as NAME.000); "-hbnrsh" selects regular files
// only (normal, read-only, system, hidden), so arj makes no links, device
// nodes, FIFOs or directories; "-i" drops the progress indicator and its
// backspaces.
constexpr const char* kListSwitches[] = {"-+", "-y", "-i"};
constexpr const char* kRegularOnly = "-hbnrsh";
constexpr const char* kExtractSwitches[] = {"-y", "-+", "-jo", kRegularOnly, "-i"};

// Processor time that arj may use for a listing, and for an extraction
// before the allowance for its size.
constexpr rlim_t kListSeconds = 60;
constexpr rlim_t kExtractBaseSeconds = 10;

// The archive is handed to arj on this descriptor when its name cannot be
// given as it is (see archive_argument()).
constexpr int kArchiveChildFd = 3;

struct Adapter {
  std::string arj;             // host path of the arj program
  std::string archive_dos;     // as TELMOX gave it
  std::string archive_host;    // absolute host path
  int archive_fd = -1;
  std::string archive_arg;     // what arj gets as the archive's name
  bool archive_by_fd = false;
  std::string target_host;     // absolute host path of the destination
  int target_fd = -1;
  std::string staging_host;    // the private directory inside it
  int staging_fd = -1;
  int console_fd = 1;
  console_filter::Filter filter;
  arj_listing::Summary all, regular;
  std::uint64_t moved_files = 0, moved_bytes = 0;
  bool settle_failed = false;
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

// Shows bytes that may come from an archive: always through the filter.
void show(const char* data, std::size_t n) {
  std::string out;
  g.filter.feed(data, n, out);
  console_raw(out);
}

void show_end() {
  std::string out;
  g.filter.finish(out);
  console_raw(out);
}

// One line of the adapter's own, "ARJ.EXE: ..." and a line end.
void say(const std::string& text) {
  show_end();
  std::string line = "ARJ.EXE: " + text + "\n";
  show(line.data(), line.size());
  show_end();
}

void open_console() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) g.console_fd = fd;
}

// ------------------------------------------------------------- ending

[[noreturn]] void finish(int code) { dos::terminate(code); }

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

volatile sig_atomic_t g_child = 0;
pid_t g_parent = 0;  // the adapter, as its arj child sees it
volatile sig_atomic_t g_forwarded = 0;  // the last signal passed on to arj

void forward(int sig) {
  g_forwarded = sig;
  if (g_child > 0) kill(g_child, sig);
}

constexpr int kForwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

struct ArjResult {
  bool signaled = false;
  int signal = 0;
  int code = 0;
};

// What the child does between fork and exec; only async-signal-safe calls.
struct Limits {
  rlim_t cpu_seconds;    // processor time
  bool limit_files;
  rlim_t file_bytes;     // the largest file it may write
};

[[noreturn]] void start_child(const std::vector<const char*>& argv, int out_fd, int cwd_fd,
                              const Limits& limits) {
  setsid();  // no controlling terminal: arj can never ask the user anything
  // arj ends with the adapter: in its own session nothing else would end it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != g_parent) _exit(127);
  if (cwd_fd >= 0 && fchdir(cwd_fd) != 0) _exit(127);
  int archive_fd = -1;
  if (g.archive_by_fd && (archive_fd = fcntl(g.archive_fd, F_DUPFD, 10)) < 0) _exit(127);
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) _exit(127);
  int first_free = 3;
  if (archive_fd >= 0) {
    if (dup2(archive_fd, kArchiveChildFd) < 0) _exit(127);
    first_free = kArchiveChildFd + 1;
  }
  for (int fd = first_free; fd < 1024; ++fd) ::close(fd);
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
  struct rlimit cpu = {limits.cpu_seconds, limits.cpu_seconds + 1};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) _exit(127);
  if (limits.limit_files) {
    struct rlimit lim = {limits.file_bytes, limits.file_bytes};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
  }
  execv(g.arj.c_str(), const_cast<char* const*>(argv.data()));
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

  g_parent = getpid();
  pid_t pid = fork();
  if (pid == 0) start_child(argv, pipe_fds[1], cwd_fd, limits);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    for (int i = 0; i < 4; ++i) sigaction(kForwarded[i], &old[i], nullptr);
    result.code = kFatal;
    return result;
  }
  g_child = pid;
  if (g_forwarded != 0) kill(pid, g_forwarded);  // arrived while forking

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

// ------------------------------------------------------------- the listing

// Lists the archive (regular files only, or every entry) into `out`.
// arj's output is shown only when the listing fails.
void list_archive(bool regular_only, arj_listing::Summary& out) {
  std::vector<const char*> args = {"l"};
  args.insert(args.end(), std::begin(kListSwitches), std::end(kListSwitches));
  if (regular_only) args.push_back(kRegularOnly);
  args.push_back(g.archive_arg.c_str());

  arj_listing::Parser parser;
  std::string line, shown;
  constexpr std::size_t kLineKeep = 1024;   // an entry line's end is what counts
  constexpr std::size_t kShownKeep = 65536;
  bool line_overlong = false;
  auto sink = [&](const char* data, std::size_t n) {
    if (shown.size() < kShownKeep) shown.append(data, std::min(n, kShownKeep - shown.size()));
    for (std::size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (c == '\n') {
        // An overlong line can be no line of arj's own but an entry's end.
        if (line_overlong && arj_listing::detail::volume_mark(line) == 0) line.clear();
        parser.line(line);
        line.clear();
        line_overlong = false;
      } else {
        line += c;
        if (line.size() > 2 * kLineKeep) {
          line.erase(0, line.size() - kLineKeep);
          line_overlong = true;
        }
      }
    }
  };
  ArjResult r = run_arj(args, -1, Limits{kListSeconds, false, 0}, sink);
  if (!line.empty()) parser.line(line);
  if (r.signaled || r.code != 0) show(shown.data(), shown.size());
  end_if_broken_off(r);
  out = parser.summary();
  if (r.code == 1 && regular_only && out.none_selected && !out.have_totals) {
    out.have_totals = true;  // nothing but links, devices and the like
    out.files = out.bytes = 0;
    return;
  }
  if (r.code != 0) finish(r.code);
  if (!out.have_totals) {
    say("cannot read arj's listing of " + g.archive_dos);
    finish(kFatal);
  }
}

// ------------------------------------------------------------- settling

std::string unique_name(int dir_fd, const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::string base = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  for (int k = 0; k < 1000; ++k) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", k);
    std::string candidate = base + ext;
    struct stat st;
    if (fstatat(dir_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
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

// Moves every regular file below `dir_fd` up into the destination and
// removes everything else; then the directory itself is empty.
void settle(int dir_fd, int depth) {
  std::vector<std::string> names;
  int list_fd = dup(dir_fd);
  DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (!dir) {
    if (list_fd >= 0) ::close(list_fd);
    failed("cannot read the extraction directory");
    return;
  }
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  closedir(dir);

  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed("cannot examine " + name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth < 32) {
        if (fchmodat(dir_fd, name.c_str(), 0700, 0) != 0) {
          failed("cannot enter " + name);
          continue;
        }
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
    if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 &&
        fchmodat(dir_fd, name.c_str(), st.st_mode & 0777, 0) != 0) {
      failed("cannot clear the mode bits of " + name);
      unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    std::string final_name = name;
    int moved = renameat2(dir_fd, name.c_str(), g.target_fd, final_name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EEXIST) {
      final_name = unique_name(g.target_fd, name);
      moved = final_name.empty() ? -1
                                 : renameat2(dir_fd, name.c_str(), g.target_fd,
                                             final_name.c_str(), RENAME_NOREPLACE);
    }
    if (moved != 0) {
      failed("cannot move " + name);
      unlinkat(dir_fd, name.c_str(), 0);
      continue;
    }
    ++g.moved_files;
    g.moved_bytes += static_cast<std::uint64_t>(st.st_size);
  }
}

void remove_staging() {
  settle(g.staging_fd, 0);
  ::close(g.staging_fd);
  g.staging_fd = -1;
  if (::rmdir(g.staging_host.c_str()) != 0) failed("cannot remove " + g.staging_host);
}

// ------------------------------------------------------------- the steps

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
  if (dos::argument_count() != 4) usage();
  if (!equal_nocase(dos_argument(1), "E") || !equal_nocase(dos_argument(2), "-y")) usage();
  g.archive_dos = dos_argument(3);
  std::string target_dos = dos_argument(4);
  if (g.archive_dos.empty() || target_dos.empty()) usage();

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

  e = dos::host_path(target_dos.c_str(), host, sizeof host);
  if (e != dos::kOk) {
    say("no directory " + target_dos);
    finish(kFatal);
  }
  g.target_host = host;
}

void open_archive() {
  g.archive_fd = ::open(g.archive_host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (g.archive_fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      say("can't find " + g.archive_dos);
      finish(kArchiveNotFound);
    }
    say("cannot open " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  struct stat st;
  if (fstat(g.archive_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say("cannot open " + g.archive_dos + ": not a file");
    finish(kCannotOpen);
  }
  fcntl(g.archive_fd, F_SETFL, fcntl(g.archive_fd, F_GETFL) & ~O_NONBLOCK);

  // arj adds ".arj" to a name without an extension, drops a trailing dot
  // and expands wildcards in the name; such a name is handed over as the
  // open file instead ("/proc/self/fd/3." opens descriptor 3: arj drops
  // the dot).
  std::string last = g.archive_host.substr(g.archive_host.rfind('/') + 1);
  std::size_t dot = last.rfind('.');
  bool plain_extension = dot != std::string::npos && dot + 1 < last.size() && dot > 0;
  bool wildcard = g.archive_host.find_first_of("*?") != std::string::npos;
  g.archive_by_fd = !plain_extension || wildcard;
  g.archive_arg = g.archive_by_fd ? "/proc/self/fd/" + std::to_string(kArchiveChildFd) + "."
                                  : g.archive_host;
}

void open_target() {
  g.target_fd = ::open(g.target_host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g.target_fd < 0) {
    say("no directory " + g.target_host + ": " + std::strerror(errno));
    finish(kFatal);
  }
}

void check_listing() {
  list_archive(false, g.all);
  list_archive(true, g.regular);
  if (g.all.other_volume || g.regular.other_volume) {
    say(g.archive_dos + " is one volume of a multi-volume archive: it cannot be extracted in full");
    finish(kFatal);
  }
  if (g.all.bytes > g.regular.bytes) {
    say(g.archive_dos + " holds data in entries that are not regular files: it cannot be checked");
    finish(kFatal);
  }
  // Free space: the files' bytes, plus one block a file for the last,
  // partly used block of each.
  struct statvfs fs;
  if (fstatvfs(g.target_fd, &fs) == 0) {
    std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * block;
    std::uint64_t need = g.regular.bytes + g.regular.files * block;
    if (need < g.regular.bytes || need > free_bytes) {
      say(g.archive_dos + " needs " + std::to_string(need) + " bytes; the disk has " +
          std::to_string(free_bytes) + " free");
      finish(kDiskFull);
    }
  }
}

void make_staging() {
  std::string pattern = g.target_host + "/.arj-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    int err = errno;
    say("cannot make a directory in " + g.target_host + ": " + std::strerror(err));
    finish(err == ENOSPC || err == EDQUOT || err == EROFS ? kDiskFull : kFatal);
  }
  g.staging_host = buf.data();
  g.staging_fd = ::open(g.staging_host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (g.staging_fd < 0) {
    say("cannot enter " + g.staging_host + ": " + std::strerror(errno));
    ::rmdir(g.staging_host.c_str());
    finish(kFatal);
  }
}

void extract() {
  std::vector<const char*> args = {"e"};
  args.insert(args.end(), std::begin(kExtractSwitches), std::end(kExtractSwitches));
  args.push_back(g.archive_arg.c_str());
  // No file may grow beyond the listed total: a header that lies about a
  // size cannot fill the disk.
  // Processor time: arj 3.10 loops for ever on some names (one that begins
  // with ".\" or "..\"); it gets a fixed allowance plus one second for
  // every 4 MiB listed, far more than it needs to unpack them.
  Limits limits{kExtractBaseSeconds + static_cast<rlim_t>(g.regular.bytes >> 22), true,
                static_cast<rlim_t>(g.regular.bytes)};
  // Names that hold a line end would forge lines among arj's: arj's output
  // is then held back until those names can be defused in it.
  std::vector<std::string> risky = arj_names::names_with_line_ends(g.archive_fd);
  std::string held;
  ArjResult r = run_arj(args, g.staging_fd, limits, [&](const char* d, std::size_t n) {
    if (risky.empty()) {
      show(d, n);
    } else {
      held.append(d, n);
    }
  });
  if (!risky.empty()) {
    std::string safe = arj_names::defuse(held, risky);
    show(safe.data(), safe.size());
  }
  show_end();
  remove_staging();
  end_if_broken_off(r);
  if (r.code != 0) finish(r.code);
  if (g.settle_failed) finish(kFatal);
  if (g.moved_files < g.regular.files || g.moved_bytes < g.regular.bytes) {
    say(g.archive_dos + " was not extracted in full: " + std::to_string(g.moved_files) + " of " +
        std::to_string(g.regular.files) + " files, " + std::to_string(g.moved_bytes) + " of " +
        std::to_string(g.regular.bytes) + " bytes");
    finish(kFatal);
  }
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  dos::init(argc, argv, dos::InterruptMode::kIgnore);
  open_console();
  read_command_line();
  if (!find_arj()) {
    say("arj not found on the PATH");
    finish(kFatal);
  }
  open_archive();
  open_target();
  check_listing();
  make_staging();
  extract();
}
