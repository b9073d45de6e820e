/*
 * Starts a built program as a child process, feeds it input, collects what it writes and reports
 * how it ended, with helpers for the files and fake tools around such a run. A Session copies its
 * Options and start() forks the child. No thread works in the background: send(), wait_for() and
 * finish() move output along by calling pump() themselves. reap() notes the child's end, drain()
 * then gathers the last output and closes the descriptors, and the Result is filled in after that.
 * Failures go through ADD_FAILURE(), which lets the test continue, so callers still get a value
 * back.
 */
#include "tests/support/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/fake_protocol.h"

extern char** environ;

namespace harness {

namespace {
// The tests never use the system's clamd: SCAN.EXE, which would try the
// one at /run/clamav/clamd.ctl when no clamd is set, tries none in any
// program a test starts (a test that wants one names its own socket).
[[maybe_unused]] const bool kNoSystemClamd = setenv("SCAN_EXE_SYSTEM_CLAMD", "", 0) == 0;
}  // namespace

std::string bin_dir() { return TELMOX_BIN_DIR; }
std::string test_bin_dir() { return TELMOX_TEST_BIN_DIR; }
std::string source_dir() { return TELMOX_SOURCE_DIR; }

// ---------------------------------------------------------------- files

void preload_counter(Options& o, Counted what, const std::string& record) {
  // Both settings travel in Options::env, so this must be called before the Session copies the
  // options, and an inherited LD_PRELOAD is replaced, not extended.
  o.env.push_back({"LD_PRELOAD", test_bin_dir() + "/liballoc_counter.so"});
  o.env.push_back({what == Counted::kAllocations ? "ALLOC_COUNT_FILE" : "PEAK_RSS_FILE", record});
}

// Later lines overwrite earlier matches: with "120 telmox" followed by "95 telmox" the result for
// "telmox" is 95. Names are read up to the next blank, so a program name with a space in it would
// end the parsing early.
long counted(const std::string& record, const std::string& program) {
  std::istringstream in(read_file(record));
  long figure = -1, n;
  std::string name;
  while (in >> n >> name)
    if (name == program) figure = n;
  return figure;
}

// mkdtemp() replaces the six X's inside `name` itself. On failure `path` stays empty, which tells
// the destructor that there is nothing to remove.
TempDir::TempDir(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  if (!mkdtemp(name.data())) {
    ADD_FAILURE() << "mkdtemp " << name << ": " << std::strerror(errno);
    return;
  }
  chmod(name.c_str(), 0755);  // reachable for runs as "nobody"
  path = name;
}

TempDir::~TempDir() {
  if (!path.empty()) remove_tree(path);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir() promises no order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

// Works from the leaves up, because rmdir() accepts only empty directories. lstat() keeps symbolic
// links from being followed: a link is unlinked and its target stays untouched.
void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Listing a directory and removing its entries need read, write and search permission on it,
    // which a test may have taken away.
    chmod(path.c_str(), 0700);
    for (const std::string& n : entries(path)) remove_tree(path + "/" + n);
    if (rmdir(path.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << path << ": " << std::strerror(errno);
  } else if (unlink(path.c_str()) != 0) {
    ADD_FAILURE() << "cannot remove " << path << ": " << std::strerror(errno);
  }
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << std::strerror(errno);
    return "";
  }
  std::string data;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
  close(fd);
  return data;
}

namespace {
// Held while a file is open for writing here and across fork(): a program
// started on one thread would otherwise take a copy of another thread's
// writing descriptor with it until its exec, and an executable being
// written (a fake tool being installed) cannot be started meanwhile
// (ETXTBSY), so that a run would fail at random.
std::mutex g_writing;
}  // namespace

// Replaces the content of an existing file in place. The lock is held until the descriptor is
// closed, so no fork() in start() can fall in between.
void write_file(const std::string& path, const std::string& bytes, int mode) {
  std::lock_guard<std::mutex> hold(g_writing);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    return;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "short write to " << path << ": " << std::strerror(errno);
      break;
    }
    done += size_t(n);
  }
  // Setting the mode on the open descriptor gives exactly `mode`, whatever the umask is and
  // whatever mode an existing file had. Coming last, it also allows read-only results such as
  // 0444.
  fchmod(fd, mode_t(mode));
  close(fd);
}

// Compares `path` with the target of each /proc/PID/exe link, so it has to be the absolute path
// with symbolic links already resolved. Processes whose link cannot be read are passed over.
bool program_running(const std::string& path) {
  DIR* d = opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char exe[4096];
    ssize_t n = readlink((std::string("/proc/") + e->d_name + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    // readlink() does not terminate the string; the size passed above leaves room for this byte.
    exe[n] = '\0';
    if (path == exe) found = true;
  }
  closedir(d);
  return found;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void copy_file(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot copy " << from << ": " << std::strerror(errno);
    return;
  }
  // The mask keeps the permission, set-id and sticky bits and drops the file type. `from` is
  // followed if it is a link, so the copy is a regular file.
  write_file(to, read_file(from), int(st.st_mode & 07777));
}

std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-" + "FILE!$H+H*";
}

// A line feed becomes a visible \n and a real line break, so long screens stay readable in a
// failure message. Backslashes are doubled to keep them apart from the escapes. Other bytes
// outside 0x20 to 0x7E become two hex digits: 0x1B gives 1 and 11, hence \x1b.
std::string escape(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---------------------------------------------------------------- runs

namespace {

// The monotonic clock does not jump when the system time is set, so differences and deadlines
// built on it hold.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Takes the descriptor by reference and marks it -1, so a second call does nothing and pump()
// leaves the stream out from then on.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string tail(const std::string& s, size_t n) {
  return s.size() <= n ? s : "..." + s.substr(s.size() - n);
}

}  // namespace

// The state of one run, owned by its Session. A descriptor of -1 means closed or not used.
// `in_pos` counts the bytes of stdin_data already written, `seen` is the console offset where the
// next wait_for() begins to search, and `keys` keeps what was typed for failure reports. `status`
// has a meaning only after waitpid() has filled it; `ended` is also set when no child could be
// started.
struct Session::Impl {
  Options opt;
  pid_t pid = -1;
  int master = -1, out_fd = -1, err_fd = -1, in_fd = -1;
  size_t in_pos = 0;
  std::string console, out, err, keys;
  size_t seen = 0;
  bool ended = false;
  int status = 0;
  double started = 0, seconds = 0;

  void start();
  bool reap();
  void pump(int wait_ms);
  void drain();
  void kill_all();
  std::string describe() const;
};

namespace {

// Whether a user of neither our user nor our group (as "nobody" runs) may
// pass through every directory on the way to `path`.
bool others_can_reach(const std::string& path) {
  // Checks the part before each slash after the first, so the last component is tested only if a
  // slash follows it: "/root/x/" checks "/root" and "/root/x", while "/root/x" checks just
  // "/root". Callers therefore append a slash to a directory.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st;
    if (stat(path.substr(0, slash).c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

// stat() follows links, so what a link points to is copied in its place. A source that does not
// exist is skipped without failing the test.
void copy_tree(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    copy_file(from, to);
    return;
  }
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot make " << to << ": " << std::strerror(errno);
    return;
  }
  for (const std::string& n : entries(from)) copy_tree(from + "/" + n, to + "/" + n);
}

// The built programs (bin_dir()) as a user of another kind can reach them:
// bin_dir() itself, or, inside a directory closed to others (a clone in
// /root), a copy of it in a temporary directory, made once and removed
// when the tests end.
const std::string& reachable_bin_dir() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // copy is complete before any caller sees its path.
  static const std::string dir = [] {
    if (others_can_reach(bin_dir() + "/")) return bin_dir();
    static TempDir copy;  // lives until the end of the tests
    copy_tree(bin_dir(), copy / "bin");
    return copy / "bin";
  }();
  return dir;
}

}  // namespace

// Points `value`, when it names something in bin_dir() that others cannot
// reach, at its copy in reachable_bin_dir().
void reachable_for_others(std::string& value) {
  // The slash at the end keeps a sibling such as "bin2" from matching "bin". The part after the
  // prefix is kept, so ARJ.EXE in bin_dir() becomes ARJ.EXE in the copy.
  const std::string prefix = bin_dir() + "/";
  if (value.compare(0, prefix.size(), prefix) != 0 || others_can_reach(prefix)) return;
  value = reachable_bin_dir() + "/" + value.substr(prefix.size());
}

// Sets up the streams, forks, and returns once the program has been started or has failed to
// start. When no child could be made, `ended` is set so that the waiting loops stop at once.
void Session::Impl::start() {
  if (opt.argv.empty()) {
    ADD_FAILURE() << "no program to run";
    ended = true;
    return;
  }
  int slave = -1;
  if (opt.pty) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      ended = true;
      return;
    }
    termios t;
    tcgetattr(slave, &t);
    // Done before fork(), so the setting holds from the program's first byte; otherwise a line
    // feed would reach the master as CR LF.
    t.c_oflag &= ~tcflag_t(OPOST);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  // The parent's ends must not leak into the program: if it held the writing end of its own
  // standard input, it would never see end of file there. dup2() in the child clears the
  // close-on-exec flag on 0, 1 and 2, so those survive.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1},
      exec_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0 || (!opt.pty && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    for (int* p : {out_pipe, err_pipe, exec_pipe, in_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    close_fd(slave);
    close_fd(master);
    ended = true;
    return;
  }

  bool as_nobody = opt.run_as == "nobody";
  if (!opt.run_as.empty() && !as_nobody) ADD_FAILURE() << "unknown run_as " << opt.run_as;
  // A run as "nobody" takes the built programs from where that user can
  // reach them.
  if (as_nobody) {
    reachable_for_others(opt.argv[0]);
    for (auto& kv : opt.env) reachable_for_others(kv.second);
  }

  // Everything the child needs is made before fork().
  std::vector<std::string> env_strings;
  // Inherited variables that opt.env sets are left out, so the program does not find the same name
  // twice.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool overridden = std::any_of(opt.env.begin(), opt.env.end(),
                                  [&](const auto& kv) { return kv.first == key; });
    if (!overridden) env_strings.push_back(entry);
  }
  for (const auto& kv : opt.env) env_strings.push_back(kv.first + "=" + kv.second);
  std::vector<gid_t> groups(opt.run_groups.begin(), opt.run_groups.end());
  std::vector<char*> argv, envp;
  // These pointers refer to the strings in opt.argv and env_strings, so neither vector may change
  // from here until execve().
  for (auto& a : opt.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  started = now_seconds();
  g_writing.lock();
  pid = fork();
  if (pid != 0) g_writing.unlock();  // the child only execs or ends
  if (pid == 0) {
    // A new session makes the child a session leader, which TIOCSCTTY requires, and the leader of
    // a process group numbered like its pid, which is what kill(-pid) relies on later.
    setsid();
    if (opt.pty) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(opt.stdout_to_pipe ? out_pipe[1] : slave, 1);
    } else {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    // Ignored signals and the signal mask outlive execve(). Without this reset the program would
    // inherit, for example, the ignored SIGPIPE that this function sets in the parent.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    // Happens before the change of user, so the directory is entered with the rights of the test
    // process.
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) err = errno;
    // The order matters: once the user id is given up, the process no longer has the right to
    // change its groups.
    if (!err && as_nobody &&
        (setgroups(groups.size(), groups.data()) != 0 || setresgid(65534, 65534, 65534) != 0 ||
         setresuid(65534, 65534, 65534) != 0))
      err = errno;
    if (!err) {
      execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    (void)!write(exec_pipe[1], &err, sizeof err);
    _exit(127);
  }
  close_fd(slave);
  // The parent has to give up its copies of the writing ends, or reads from these pipes would
  // never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  if (!opt.pty) {
    close(in_pipe[0]);
    in_fd = in_pipe[1];
    // Non-blocking, so that pump() cannot get stuck on a full input pipe while the program itself
    // waits for its output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // Writing to a program that has closed its input then fails with EPIPE instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    // With nothing to send, closing at once gives the program an immediate end of file.
    if (opt.stdin_data.empty()) close_fd(in_fd);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ended = true;
    close(exec_pipe[0]);
    return;
  }
  int err = 0;
  // Blocks until the child has passed execve(). Success closes the pipe through its close-on-exec
  // flag and read() returns 0; failure delivers the child's errno as a whole int.
  if (read(exec_pipe[0], &err, sizeof err) == ssize_t(sizeof err))
    ADD_FAILURE() << "cannot start " << opt.argv[0] << ": " << std::strerror(err);
  close(exec_pipe[0]);
}

// Never blocks. The first success records status and duration; later calls return early, since a
// child can be waited for only once.
bool Session::Impl::reap() {
  if (ended) return true;
  if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
    ended = true;
    seconds = now_seconds() - started;
  }
  return ended;
}

// One round of moving data: waits up to `wait_ms` for a stream to become ready, then does at most
// one read or write on each. `owners` points back at the member descriptors so that a finished
// stream can be closed and marked in place.
void Session::Impl::pump(int wait_ms) {
  pollfd fds[4];
  std::string* sinks[4];
  int* owners[4];
  int n = 0;
  auto add = [&](int& fd, short events, std::string* sink) {
    if (fd < 0) return;
    fds[n] = {fd, events, 0};
    sinks[n] = sink;
    owners[n] = &fd;
    ++n;
  };
  add(master, POLLIN, &console);
  add(out_fd, POLLIN, &out);
  add(err_fd, POLLIN, &err);
  add(in_fd, POLLOUT, nullptr);
  if (n == 0) {
    // With no stream left, poll() has nothing to watch; sleeping keeps the callers' loops from
    // spinning until the program ends.
    if (wait_ms > 0) usleep(useconds_t(wait_ms) * 1000);
    return;
  }
  if (poll(fds, nfds_t(n), wait_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // Hang-ups and errors show up in revents too, though they were not asked for, so the read
    // below gets to see the end of a stream.
    if (!fds[i].revents) continue;
    if (!sinks[i]) {  // standard input of a no-pty run
      ssize_t w = write(fds[i].fd, opt.stdin_data.data() + in_pos, opt.stdin_data.size() - in_pos);
      if (w > 0) in_pos += size_t(w);
      // EAGAIN means the pipe is full and the rest is tried again later. Another error, such as
      // EPIPE, counts as everything sent, so the pipe is closed below.
      if (w < 0 && errno != EAGAIN) in_pos = opt.stdin_data.size();
      if (in_pos >= opt.stdin_data.size()) close_fd(*owners[i]);
      continue;
    }
    char buf[4096];
    ssize_t r = read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      sinks[i]->append(buf, size_t(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      close_fd(*owners[i]);  // end of file, or EIO once the terminal's last user is gone
    }
  }
}

// After the program's end: reads what is still under way, for a bounded time
// (a process it left behind may hold the terminal or a pipe open).
void Session::Impl::drain() {
  close_fd(in_fd);
  double limit = now_seconds() + 2.0;
  while ((master >= 0 || out_fd >= 0 || err_fd >= 0) && now_seconds() < limit) {
    size_t before = console.size() + out.size() + err.size();
    pump(100);
    // After a round without new bytes the deadline shrinks to 0.3 seconds from now, and the test
    // on the remaining time keeps it from being pushed back again. If the first 100 ms are silent,
    // the limit drops from 2.0 to about 0.4 seconds after the start.
    if (console.size() + out.size() + err.size() == before && limit - now_seconds() > 0.3)
      limit = now_seconds() + 0.3;
  }
  if (pid > 0) kill(-pid, SIGKILL);  // anything left in its process group
  close_fd(master);
  close_fd(out_fd);
  close_fd(err_fd);
  if (!opt.pty) {
    console = out;
    if (!opt.stdout_to_pipe) out.clear();
  }
}

// The negative pid reaches processes the program started that stayed in its group. The blocking
// waitpid() is short after SIGKILL and leaves no zombie behind.
void Session::Impl::kill_all() {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  if (!ended) {
    waitpid(pid, &status, 0);
    ended = true;
    seconds = now_seconds() - started;
  }
}

std::string Session::Impl::describe() const {
  std::ostringstream s;
  s << "program: " << (opt.argv.empty() ? "?" : opt.argv[0]) << "\n";
  s << "console (escaped):\n" << escape(tail(opt.pty ? console : out, 4000)) << "\n";
  if (opt.pty && !out.empty()) s << "stdout (escaped):\n" << escape(tail(out, 2000)) << "\n";
  if (!err.empty()) s << "stderr:\n" << tail(err, 4000) << "\n";
  s << "last keys sent: " << escape(tail(keys, 200)) << "\n";
  return s.str();
}

Session::Session(const Options& o) : impl_(new Impl) {
  impl_->opt = o;
  impl_->start();
}

Session::~Session() {
  // Killing comes first, so that drain() is not left waiting for output from a live program.
  impl_->kill_all();
  impl_->drain();
  delete impl_;
}

int Session::pid() const { return impl_->pid; }
bool Session::running() { return !impl_->reap() && (!impl_->opt.pty || impl_->master >= 0); }
// Without a terminal the output gathers in `out` during the run; `console` is filled from it only
// in drain().
const std::string& Session::console() const {
  return impl_->opt.pty ? impl_->console : impl_->out;
}

// Output is pumped while waiting, so a program that fills the terminal's buffer can still go on to
// raw mode. If raw mode does not come within the second, the bytes are sent anyway.
void Session::send(const std::string& bytes) {
  Impl& s = *impl_;
  if (s.master < 0) {
    ADD_FAILURE() << "send() needs a run under a pseudo-terminal that is still open";
    return;
  }
  double limit = now_seconds() + 1.0;
  while (now_seconds() < limit && !s.reap()) {
    termios t;
    if (tcgetattr(s.master, &t) == 0 && !(t.c_lflag & ICANON)) break;
    s.pump(5);
  }
  s.keys += bytes;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(s.master, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

// Under a terminal the byte becomes SIGINT only while ISIG is on; in raw mode without it the
// program reads a plain key. Without a terminal the signal goes straight to the process group.
void Session::interrupt() {
  Impl& s = *impl_;
  if (s.master < 0) {
    if (s.pid > 0) kill(-s.pid, SIGINT);
    return;
  }
  s.keys += "\x03";
  (void)!write(s.master, "\x03", 1);
}

// In a pty run this searches what reached the terminal; with stdout_to_pipe set, text on standard
// output is not part of it.
bool Session::wait_for(const std::string& marker, int timeout_ms) {
  Impl& s = *impl_;
  double limit = now_seconds() + timeout_ms / 1000.0;
  for (;;) {
    const std::string& text = console();
    // Searching before the deadline check finds text that has already arrived, even with a timeout
    // of 0. A three-byte marker found at offset 10 sets `seen` to 13, so the same text cannot
    // satisfy two waits.
    size_t at = text.find(marker, s.seen);
    if (at != std::string::npos) {
      s.seen = at + marker.size();
      return true;
    }
    bool open = s.master >= 0 || (!s.opt.pty && s.out_fd >= 0);
    // The end of the program alone does not stop the search, because its last output may still be
    // unread; the stream has to be closed as well.
    if (now_seconds() >= limit || (s.reap() && !open)) break;
    s.pump(20);
  }
  ADD_FAILURE() << "did not see \"" << escape(marker) << "\" within " << timeout_ms << " ms"
                << (s.ended ? " (the program has ended)" : "") << "\n"
                << s.describe();
  return false;
}

Result Session::finish(int timeout_ms) {
  Impl& s = *impl_;
  double limit = now_seconds() + timeout_ms / 1000.0;
  while (!s.reap()) {
    if (now_seconds() >= limit) {
      // Killing and draining come before the report, so that it includes the last output.
      // exit_code keeps its -1 here.
      s.kill_all();
      s.drain();
      ADD_FAILURE() << "timed out after " << timeout_ms << " ms; killed\n" << s.describe();
      Result r;
      r.signal = SIGKILL;
      r.console = console();
      r.out = s.out;
      r.err = s.err;
      r.seconds = s.seconds;
      return r;
    }
    s.pump(20);
  }
  // Output may remain in the pipes or the terminal after the program's end, so it is collected
  // before the Result is built.
  s.drain();
  Result r;
  if (WIFEXITED(s.status)) r.exit_code = WEXITSTATUS(s.status);
  if (WIFSIGNALED(s.status)) r.signal = WTERMSIG(s.status);
  r.console = s.console;
  r.out = s.out;
  r.err = s.err;
  r.seconds = s.seconds;
  return r;
}

Result run(const Options& o) {
  Session s(o);
  return s.finish(o.timeout_ms);
}

// ---------------------------------------------------------------- fake tool

namespace {
std::string join_plan(const std::vector<std::string>& plan) {
  std::string text;
  for (const auto& line : plan) text += line + "\n";
  return text;
}
}  // namespace

// The tool's files lie beside it and are named after it: for ARJ.EXE they are ARJ.EXE.plan,
// ARJ.EXE.calls and ARJ.EXE.count.
void install_fake_tool(const std::string& dir, const std::string& name,
                       const std::vector<std::string>& plan) {
  copy_file(test_bin_dir() + "/fake_tool", dir + "/" + name);
  chmod((dir + "/" + name).c_str(), 0755);
  unlink((dir + "/" + name + ".calls").c_str());
  set_fake_plan(dir, name, plan);
}

void set_fake_plan(const std::string& dir, const std::string& name,
                   const std::vector<std::string>& plan) {
  write_file(dir + "/" + name + ".plan", join_plan(plan));
  // Removing the counter is what makes the next call start again at the plan's first line.
  unlink((dir + "/" + name + ".count").c_str());
  // The counts of the keyed lines ("?KEY ..."), one file each.
  const std::string keyed = name + ".count.";
  for (const std::string& n : entries(dir))
    if (n.compare(0, keyed.size(), keyed) == 0) unlink((dir + "/" + n).c_str());
}

// Each line of the record is a key, a blank and an encoded value. A "call" line opens a new
// FakeCall and the lines after it fill that one; anything before the first "call" is ignored.
std::vector<FakeCall> fake_calls(const std::string& dir, const std::string& name) {
  std::vector<FakeCall> calls;
  std::string file = dir + "/" + name + ".calls";
  // A tool that was never called has no record, and read_file() would fail the test over the
  // missing file.
  if (!exists(file)) return calls;
  std::istringstream in(read_file(file));
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : fake::decode(line.substr(blank + 1));
    if (key == "call") calls.emplace_back();
    if (calls.empty()) continue;
    if (key == "cwd") calls.back().cwd = value;
    if (key == "arg") calls.back().args.push_back(value);
    if (key == "entry") calls.back().entries.push_back(value);
  }
  return calls;
}

std::string fake_encode(const std::string& value) { return fake::encode(value); }

}  // namespace harness
