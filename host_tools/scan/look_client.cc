// The launch's side of the look service (look_client.h).
#include "host_tools/host_calls.h"
#include "host_tools/scan/look_client.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host_tools/scan/look_protocol.h"
#include "host_tools/scan/private_dir.h"

// Lets a launch hand files to a background service that runs the same program, starting it when
// none answers. LookService::reach() derives a socket path from the program's identity, connects
// to it or spawns the service over a new socket, and keeps that connection for the first
// connect(). A LookClient then carries out the exchange: it sends a file descriptor with its
// names, answers verdict requests for members through the caller's Verdicts, and ends at the final
// result. Failures surface as null or false.
extern char** environ;

namespace scan {

using namespace look;

namespace {

constexpr const char kIdleVariable[] = "SCAN_EXE_LOOK_IDLE";

// Hashes the program's identity into the socket's name, so that programs with different identities
// do not normally share a service. The greeting check in LookClient::look() still catches a clash.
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
  // Text with trailing characters, such as "90x", and negative numbers give the default. "0"
  // passes through and makes reach() return null, while "100000" is cut to 86400, one day.
  if (end == v || *end != '\0' || n < 0) return kDefaultIdleSeconds;
  return n > 86400 ? 86400 : int(n);
}

bool socket_address(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused.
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
  int fd = sys::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = sys::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  if (rc != 0 || !same_user(fd)) {
    // A peer of another user is reported as EPERM, which reach() does not take as a reason to
    // start a service. The error is saved first because close() may change errno.
    int e = rc != 0 ? errno : EPERM;
    sys::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Makes the socket and starts the service over it; false when it cannot.
bool start_service(const std::string& path, int idle) {
  sockaddr_un a;
  if (!socket_address(path, a)) return false;
  int listener = sys::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  // bind() fails on a path that exists. The caller holds the lock here, so two launches cannot
  // remove each other's new socket.
  sys::unlink(path.c_str());  // a socket left by a service that is gone
  // Listening begins before the spawn, so a connection made at once waits in the backlog until the
  // service accepts it.
  if (sys::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || sys::listen(listener, 64) != 0) {
    sys::close(listener);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int std_fd = 0; std_fd < 3; ++std_fd)
    posix_spawn_file_actions_addopen(&actions, std_fd, "/dev/null", std_fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The service finds its listener at descriptor 3. The copy loses the close-on-exec flag that the
  // original carries, and everything from 4 up is closed.
  posix_spawn_file_actions_adddup2(&actions, listener, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited from the launch. The new session
  // keeps the terminal's signals away from the service.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string idle_text = std::to_string(idle);
  char* argv[] = {const_cast<char*>(kServiceName), const_cast<char*>(path.c_str()),
                  const_cast<char*>(idle_text.c_str()), nullptr};
  pid_t pid;
  bool started = sys::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  sys::close(listener);
  if (!started) sys::unlink(path.c_str());
  return started;
}

}  // namespace

std::unique_ptr<LookService> LookService::reach(int timeout_ms) {

  int idle = idle_seconds();
  if (idle == 0 || program_identity().empty()) return nullptr;
  int dir = open_private_dir(true);
  if (dir < 0) return nullptr;
  std::string name = service_name();
  std::string path = private_dir_path() + "/" + name;
  int fd = connect_to(path);
  // Only a missing socket or one nobody listens on leads to a start; other errors end in null.
  if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED)) {
    // None runs: one launch at a time makes the socket and starts it.
    int lock = sys::openat(dir, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0 && private_entry(lock, false) && sys::flock(lock, LOCK_EX) == 0) {
      fd = connect_to(path);  // started meanwhile by another launch
      if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED) && start_service(path, idle)) fd = connect_to(path);
    }
    // Closing the descriptor also releases the lock.
    if (lock >= 0) sys::close(lock);
  }
  sys::close(dir);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LookService>(new LookService(path, timeout_ms, fd));
}

LookService::LookService(std::string path, int timeout_ms, int first_fd)
    : path_(std::move(path)), timeout_ms_(timeout_ms), first_fd_(first_fd) {}

LookService::~LookService() {
  if (first_fd_ >= 0) sys::close(first_fd_);
}

// The first call passes on the connection that reach() opened, and the client then owns it; later
// calls each open a new one.
std::unique_ptr<LookClient> LookService::connect() {
  int fd = first_fd_;
  first_fd_ = -1;
  if (fd < 0) fd = connect_to(path_);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LookClient>(new LookClient(fd, timeout_ms_));
}

LookClient::~LookClient() { sys::close(fd_); }

// Returns true only after a complete final result; on false, `out` is left as it was. The greeting
// is expected once per connection, so later calls on the same client skip it.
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
    // A verdict reached during an interruption is not sent on.
    if (g_interrupted) return false;
    std::string reply;
    put_result(reply, verdict);
    if (!send_frame(fd_, kResult, reply)) return false;
  }
}

}  // namespace scan
