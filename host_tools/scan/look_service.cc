#include "host_tools/scan/look_service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "host_tools/scan/descriptor_passing.h"
#include "host_tools/scan/libclamav_engine.h"
#include "host_tools/scan/private_dir.h"

extern char** environ;

namespace scan {
namespace {

constexpr int kDefaultIdleSeconds = 60;
constexpr const char kIdleVariable[] = "SCAN_EXE_LOOK_IDLE";
// How often a wait looks for a stop, and the service for its socket.
constexpr int kCheckMs = 100;
constexpr int kServiceCheckMs = 1000;
// No frame of the protocol is larger: a result naming 10,000 members with
// long names stays far below.
constexpr std::uint32_t kMaxFrame = 64u << 20;

// Frames: a type byte, the payload's length (4 bytes, little-endian), the
// payload. A descriptor travels with the frame's first bytes.
enum : char {
  kHello = 'H',    // service -> launch: the program file it runs
  kLook = 'L',     // launch -> service: host name, display; the file
  kVerdict = 'V',  // service -> launch: host name, display; a member
  kResult = 'R',   // launch -> service: the verdict on that member
  kDone = 'D',     // service -> launch: the look's result
};

// A frame as read; the descriptor that came with it is closed with it.
struct Frame {
  char type = 0;
  std::string payload;
  int fd = -1;  // a descriptor that came with it, or -1
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { drop(); }
  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

void put_string(std::string& s, const std::string& v) {
  put_u32(s, std::uint32_t(v.size()));
  s += v;
}

void put_result(std::string& s, const FileResult& r) {
  for (const std::vector<Item>* items : {&r.findings, &r.unexamined}) {
    put_u32(s, std::uint32_t(items->size()));
    for (const Item& i : *items) {
      put_string(s, i.where);
      put_string(s, i.what);
    }
  }
}

struct Reader {
  const std::string& s;
  std::size_t pos = 0;
  bool ok = true;
  std::uint32_t u32() {
    if (s.size() - pos < 4) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(s[pos + std::size_t(i)])) << (8 * i);
    pos += 4;
    return v;
  }
  std::string string() {
    std::uint32_t n = u32();
    if (!ok || s.size() - pos < n) {
      ok = false;
      return "";
    }
    std::string v = s.substr(pos, n);
    pos += n;
    return v;
  }
  bool result(FileResult& r) {
    for (std::vector<Item>* items : {&r.findings, &r.unexamined}) {
      std::uint32_t n = u32();
      for (std::uint32_t k = 0; ok && k < n; ++k) {
        Item i;
        i.where = string();
        i.what = string();
        if (ok) items->push_back(std::move(i));
      }
    }
    return ok && pos == s.size();
  }
};

bool send_frame(int fd, char type, const std::string& payload, int pass_fd = -1) {
  std::string head(1, type);
  put_u32(head, std::uint32_t(payload.size()));
  std::string data = head + payload;
  std::size_t done = 0;
  bool first = true;
  while (done < data.size()) {
    ssize_t n = send_with_descriptor(fd, data.data() + done, data.size() - done, first ? pass_fd : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
    first = false;
  }
  return true;
}

// Waits until `fd` can be read: false at a stop, or after `timeout_ms` of
// silence (-1: no limit).
bool wait_readable(int fd, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (g_interrupted) return false;
    int slice = kCheckMs;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (left.count() < slice) slice = int(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, slice);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads `size` bytes into `buf`, taking a descriptor that comes with them.
bool receive(int fd, char* buf, std::size_t size, int timeout_ms, int& passed) {
  std::size_t done = 0;
  while (done < size) {
    if (!wait_readable(fd, timeout_ms)) return false;
    iovec iov{buf + done, size - done};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t k = 0; k < count; ++k) {
        int got;
        std::memcpy(&got, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
        if (passed < 0) passed = got;
        else ::close(got);  // one descriptor a frame
      }
    }
    done += std::size_t(n);
  }
  return true;
}

bool read_frame(int fd, int timeout_ms, Frame& f) {
  char head[5];
  f.drop();
  if (!receive(fd, head, sizeof head, timeout_ms, f.fd)) {
    f.drop();
    return false;
  }
  f.type = head[0];
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t(std::uint8_t(head[1 + i])) << (8 * i);
  f.payload.assign(size <= kMaxFrame ? size : 0, '\0');
  int extra = -1;
  bool ok = size <= kMaxFrame && receive(fd, f.payload.data(), size, timeout_ms, extra);
  if (extra >= 0) ::close(extra);
  if (!ok) f.drop();
  return ok;
}

// The other end of a connection is this user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// What a service must share with the launches it serves, as its name and
// greeting: the program file it runs, the temporary directory it unpacks
// into (the launch's TMPDIR) and the mount namespace that path is seen in.
const std::string& program_identity() {
  static const std::string identity = [] {
    struct stat st;
    if (::stat("/proc/self/exe", &st) != 0) return std::string();
    char buf[128];
    std::snprintf(buf, sizeof buf, "%llu:%llu:%lld:%lld.%09ld", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec);
    char ns[64];
    ssize_t n = ::readlink("/proc/self/ns/mnt", ns, sizeof ns - 1);
    if (n <= 0) return std::string();
    const char* tmp = std::getenv("TMPDIR");
    return std::string(buf) + "\n" + std::string(ns, std::size_t(n)) + "\n" + (tmp ? tmp : "");
  }();
  return identity;
}

std::string service_name() {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char c : program_identity()) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
  char buf[32];
  std::snprintf(buf, sizeof buf, "look-%016llx", (unsigned long long)h);
  return buf;
}

int idle_seconds() {
  const char* v = std::getenv(kIdleVariable);
  if (!v || !*v) return kDefaultIdleSeconds;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 0) return kDefaultIdleSeconds;
  return n > 86400 ? 86400 : int(n);
}

bool socket_address(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connection to the service at `path`; -1 with errno set when none.
int connect_to(const std::string& path) {
  sockaddr_un a;
  if (!socket_address(path, a)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  if (rc != 0 || !same_user(fd)) {
    int e = rc != 0 ? errno : EPERM;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Makes the socket and starts the service over it; false when it cannot.
bool start_service(const std::string& path, int idle) {
  sockaddr_un a;
  if (!socket_address(path, a)) return false;
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  ::unlink(path.c_str());  // a socket left by a service that is gone
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0) {
    ::close(listener);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int std_fd = 0; std_fd < 3; ++std_fd)
    posix_spawn_file_actions_addopen(&actions, std_fd, "/dev/null", std_fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, listener, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string idle_text = std::to_string(idle);
  char* argv[] = {const_cast<char*>(kLookServiceName), const_cast<char*>(path.c_str()),
                  const_cast<char*>(idle_text.c_str()), nullptr};
  pid_t pid;
  bool started = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(listener);
  if (!started) ::unlink(path.c_str());
  return started;
}

}  // namespace

// ------------------------------------------------------------- the launch

std::unique_ptr<LookClient> LookClient::open(int timeout_ms) {
  int idle = idle_seconds();
  if (idle == 0 || program_identity().empty()) return nullptr;
  int dir = open_private_dir(true);
  if (dir < 0) return nullptr;
  std::string name = service_name();
  std::string path = private_dir_path() + "/" + name;
  int fd = connect_to(path);
  if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED)) {
    // None runs: one launch at a time makes the socket and starts it.
    int lock = ::openat(dir, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0 && private_entry(lock, false) && ::flock(lock, LOCK_EX) == 0) {
      fd = connect_to(path);  // started meanwhile by another launch
      if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED) && start_service(path, idle)) fd = connect_to(path);
    }
    if (lock >= 0) ::close(lock);
  }
  ::close(dir);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LookClient>(new LookClient(fd, timeout_ms));
}

LookClient::~LookClient() { ::close(fd_); }

bool LookClient::look(int fd, const std::string& host_name, const std::string& display, Verdicts& verdicts,
                      FileResult& out) {
  std::string request;
  put_string(request, host_name);
  put_string(request, display);
  if (!send_frame(fd_, kLook, request, fd)) return false;
  for (;;) {
    Frame f;
    if (!read_frame(fd_, timeout_ms_, f)) return false;
    if (!greeted_) {
      // The service's first words name the program it runs: this one.
      if (f.type != kHello || f.payload != program_identity() || f.fd >= 0) return false;
      greeted_ = true;
      continue;
    }
    if (f.type == kDone) {
      FileResult r;
      Reader in{f.payload};
      if (!in.result(r)) return false;
      out = std::move(r);
      return true;
    }
    if (f.type != kVerdict || f.fd < 0) return false;
    Reader in{f.payload};
    std::string member_host = in.string();
    std::string member_display = in.string();
    if (!in.ok || in.pos != f.payload.size()) return false;
    FileResult verdict = verdicts.verdict(f.fd, member_host, member_display);
    f.drop();
    if (g_interrupted) return false;
    std::string reply;
    put_result(reply, verdict);
    if (!send_frame(fd_, kResult, reply)) return false;
  }
}

// ------------------------------------------------------------ the service

namespace {

LibclamavEngine* g_looker = nullptr;
std::atomic<int> g_connections{0};
std::atomic<long long> g_last_use{0};
std::atomic<bool> g_temp_gone{false};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The launch's verdicts, asked over the connection; a launch that is gone
// gives none, and the look ends as soon as it can.
class LaunchVerdicts : public Verdicts {
 public:
  explicit LaunchVerdicts(int fd) : fd_(fd) {}
  FileResult verdict(int fd, const std::string& host_name, const std::string& display) override {
    FileResult r;
    std::string request;
    put_string(request, host_name);
    put_string(request, display);
    Frame f;
    bool ok = !gone_ && send_frame(fd_, kVerdict, request, fd) && read_frame(fd_, -1, f) && f.type == kResult;
    Reader in{f.payload};
    if (!ok || !in.result(r)) {
      gone_ = true;
      r = FileResult();
      r.unexamined.push_back({display, "the launch that asked is gone"});
    }
    return r;
  }

 private:
  int fd_;
  bool gone_ = false;
};

void serve(int conn) {
  if (send_frame(conn, kHello, program_identity())) {
    Frame f;
    while (read_frame(conn, -1, f) && f.type == kLook && f.fd >= 0) {
      if (!g_looker->temp_dir_present()) {
        // Every member would fail to be written out: the launch looks in
        // process, and the service ends.
        g_temp_gone = true;
        break;
      }
      Reader in{f.payload};
      std::string host_name = in.string();
      std::string display = in.string();
      if (!in.ok) break;
      LaunchVerdicts verdicts(conn);
      FileResult r = g_looker->look(f.fd, host_name, display, verdicts);
      f.drop();
      std::string reply;
      put_result(reply, r);
      if (!send_frame(conn, kDone, reply)) break;
    }
  }
  ::close(conn);
  g_last_use = now_ms();
  --g_connections;
}

void on_stop(int) { g_interrupted = 1; }

// The socket file's identity, to tell when it is removed or replaced.
bool socket_file(const char* path, dev_t& dev, ino_t& ino) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

}  // namespace

void run_look_service(const char* socket_path, const char* idle_text) {
  const int listener = 3;
  // Started from /proc/self/exe, the process would be named "exe" by the
  // kernel; this names it as what it is in a short process list.
  ::prctl(PR_SET_NAME, "SCAN.EXE look", 0, 0, 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, on_stop);
  std::signal(SIGPIPE, SIG_IGN);
  char* end = nullptr;
  long idle = std::strtol(idle_text ? idle_text : "", &end, 10);
  if (!idle_text || end == idle_text || *end != '\0' || idle < 1) idle = kDefaultIdleSeconds;
  dev_t dev;
  ino_t ino;
  // Listening anew makes this process the one the launches see as the
  // other end (the kernel takes it from the last listen).
  if (!socket_file(socket_path, dev, ino) || ::listen(listener, 64) != 0) std::_Exit(1);

  static LibclamavEngine looker;
  std::string error;
  if (!LibclamavEngine::load_library(error)) std::_Exit(1);
  LibclamavEngine::set_up_digests();
  if (!looker.start(error)) {
    looker.finish();
    std::_Exit(1);
  }
  g_looker = &looker;
  g_last_use = now_ms();

  // Every thread but this one has the signals blocked.
  sigset_t all, old;
  sigfillset(&all);
  bool closing = false;  // the socket is removed: the connections made before it go on
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    int n = ::poll(&p, 1, closing ? 0 : kServiceCheckMs);
    if (g_interrupted || g_temp_gone) break;
    if (n > 0) {
      int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!same_user(conn)) {
        ::close(conn);
        continue;
      }
      ++g_connections;
      g_last_use = now_ms();
      pthread_sigmask(SIG_BLOCK, &all, &old);
      try {
        std::thread(serve, conn).detach();
      } catch (const std::system_error&) {
        ::close(conn);  // the launch looks in process
        --g_connections;
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      continue;
    }
    if (n < 0 && errno != EINTR) break;
    if (closing) {
      if (g_connections == 0) break;
      ::poll(nullptr, 0, kCheckMs);
      continue;
    }
    dev_t d;
    ino_t i;
    if (!socket_file(socket_path, d, i) || d != dev || i != ino) break;
    if (g_connections == 0 && now_ms() - g_last_use >= idle * 1000LL) {
      ::unlink(socket_path);  // a launch from now on starts another
      closing = true;
    }
  }
  looker.finish();
  std::_Exit(0);
}

}  // namespace scan
