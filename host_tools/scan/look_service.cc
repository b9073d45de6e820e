// The look service itself (look_service.h): one engine without signatures
// that looks into the files launches hand it, a thread a connection.
#include "host_tools/host_calls.h"
#include "host_tools/scan/look_service.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "host_tools/scan/libclamav_engine.h"
#include "host_tools/scan/look_protocol.h"
#include "host_tools/scan/verdicts.h"

namespace scan {

using namespace look;

namespace {

// How often the service looks at its socket.
constexpr int kServiceCheckMs = 1000;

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
  sys::close(conn);
  g_last_use = now_ms();
  --g_connections;
}

void on_stop(int) { g_interrupted = 1; }

// The socket file's identity, to tell when it is removed or replaced.
bool socket_file(const char* path, dev_t& dev, ino_t& ino) {
  struct stat st;
  if (sys::lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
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
  if (!socket_file(socket_path, dev, ino) || sys::listen(listener, 64) != 0) std::_Exit(1);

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
    int n = sys::poll(&p, 1, closing ? 0 : kServiceCheckMs);
    if (g_interrupted || g_temp_gone) break;
    if (n > 0) {
      int conn = sys::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!same_user(conn)) {
        sys::close(conn);
        continue;
      }
      ++g_connections;
      g_last_use = now_ms();
      pthread_sigmask(SIG_BLOCK, &all, &old);
      try {
        std::thread(serve, conn).detach();
      } catch (const std::system_error&) {
        sys::close(conn);  // the launch looks in process
        --g_connections;
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      continue;
    }
    if (n < 0 && errno != EINTR) break;
    if (closing) {
      if (g_connections == 0) break;
      sys::poll(nullptr, 0, kCheckMs);
      continue;
    }
    dev_t d;
    ino_t i;
    if (!socket_file(socket_path, d, i) || d != dev || i != ino) break;
    if (g_connections == 0 && now_ms() - g_last_use >= idle * 1000LL) {
      sys::unlink(socket_path);  // a launch from now on starts another
      closing = true;
    }
  }
  looker.finish();
  std::_Exit(0);
}

}  // namespace scan
