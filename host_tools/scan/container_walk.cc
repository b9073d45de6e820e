#include "host_tools/scan/container_walk.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace scan {
namespace {

bool clean(const FileResult& r) { return r.findings.empty() && r.unexamined.empty(); }

// Looks side by side at most.
constexpr std::size_t kLookThreads = 4;

// Starts `fn` in thread `t` with every signal blocked: signals go to the
// main thread, whose waits they cut short. False when no thread can be had.
template <typename Fn>
bool start_thread(std::thread& t, Fn fn) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  bool started = true;
  try {
    t = std::thread(std::move(fn));
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// An engine's scans one at a time, for callers in several threads.
class Serialized : public Engine {
 public:
  Serialized(Engine& engine, std::mutex& lock) : engine_(engine), lock_(lock) {}
  bool start(std::string&) override { return true; }
  std::string describe() const override { return engine_.describe(); }
  FileResult scan(int fd, const std::string& host_name, const std::string& display) override {
    std::lock_guard<std::mutex> hold(lock_);
    return engine_.scan(fd, host_name, display);
  }

 private:
  Engine& engine_;
  std::mutex& lock_;
};

// The walk whose looker may still be starting. The program may end on any
// path: the looker's start is waited for first, since the engine library's
// own ending must not meet it half done.
ContainerWalk* g_starting = nullptr;

void wait_for_looker_at_exit() {
  if (g_starting) g_starting->join_looker();
}

}  // namespace

// The looker's start: the engine library, then the engine's compile while
// a second thread sets up the digests of the first scan (without a thread
// to spare, the first scan sets them up).
void ContainerWalk::start_looker() {
  if (!LibclamavEngine::load_library(looker_error_)) return;
  std::thread digests;
  start_thread(digests, LibclamavEngine::set_up_digests);
  looker_started_ = looker_.start(looker_error_);
  if (digests.joinable()) digests.join();
}

ContainerWalk::ContainerWalk(Engine* engine, int timeout_ms) : engine_(engine), timeout_ms_(timeout_ms) {
  static bool registered = std::atexit(wait_for_looker_at_exit) == 0;
  (void)registered;
  g_starting = this;
  if (std::unique_ptr<LookClient> client = LookClient::open(timeout_ms_)) {
    service_ = true;
    clients_.push_back(std::move(client));
    looker_in_line_ = true;  // started only if the service fails
    return;
  }
  // Without a thread for it, looker_ready() starts it.
  looker_in_line_ = !start_thread(looker_start_, [this] { start_looker(); });
}

std::unique_ptr<LookClient> ContainerWalk::take_client() {
  std::lock_guard<std::mutex> hold(clients_lock_);
  if (!service_) return nullptr;
  if (clients_.empty()) return LookClient::open(timeout_ms_);
  std::unique_ptr<LookClient> client = std::move(clients_.back());
  clients_.pop_back();
  return client;
}

void ContainerWalk::give_back(std::unique_ptr<LookClient> client) {
  std::lock_guard<std::mutex> hold(clients_lock_);
  if (service_) clients_.push_back(std::move(client));
}

bool ContainerWalk::start(std::string& error) {
  if (engine_->start(error)) return true;
  join_looker();
  return false;
}

ContainerWalk::~ContainerWalk() {
  join_looker();
  if (g_starting == this) g_starting = nullptr;
}

void ContainerWalk::join_looker() {
  if (looker_start_.joinable()) looker_start_.join();
}

bool ContainerWalk::looker_ready() {
  std::lock_guard<std::mutex> hold(looker_lock_);
  join_looker();
  if (looker_in_line_) {
    looker_in_line_ = false;
    start_looker();
  }
  return looker_started_;
}

void ContainerWalk::finish() {
  {
    std::lock_guard<std::mutex> hold(clients_lock_);
    service_ = false;
    clients_.clear();
  }
  join_looker();
  looker_.finish();
  engine_->finish();
}

FileResult ContainerWalk::scan(int fd, const std::string& host_name, const std::string& display) {
  FileResult r = engine_->scan(fd, host_name, display);
  walk(fd, host_name, display, r, *engine_);
  return r;
}

std::vector<FileResult> ContainerWalk::scan_all(const std::vector<File>& files) {
  std::vector<FileResult> results = engine_->scan_all(files);
  std::size_t n = std::min(results.size(), files.size());
  // The looks are independent of each other: the files clamd called clean
  // are looked into side by side, a few threads taking the next file in
  // turn; what a look hands to clamd goes one request at a time.
  bool service;
  {
    std::lock_guard<std::mutex> hold(clients_lock_);
    service = service_;
  }
  if (!service) looker_ready();
  std::atomic<std::size_t> next{0};
  std::mutex verdicts_lock;
  Serialized verdicts(*engine_, verdicts_lock);
  auto work = [&] {
    for (std::size_t i; !g_interrupted && (i = next.fetch_add(1)) < n;)
      walk(files[i].fd, files[i].host_name, files[i].display, results[i], verdicts);
  };
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < std::min(n, kLookThreads); ++k) {
    std::thread t;
    if (!start_thread(t, work)) break;  // fewer threads: the others take more files
    helpers.push_back(std::move(t));
  }
  work();
  for (std::thread& t : helpers) t.join();
  return results;
}

void ContainerWalk::walk(int fd, const std::string& host_name, const std::string& display, FileResult& result,
                         Engine& verdicts) {
  if (!clean(result) || g_interrupted) return;
  if (std::unique_ptr<LookClient> client = take_client()) {
    FileResult looked;
    if (lseek(fd, 0, SEEK_SET) == 0 && client->look(fd, host_name, display, verdicts, looked)) {
      result = std::move(looked);
      give_back(std::move(client));
      return;
    }
    if (g_interrupted) return;
    // The service failed: this look and every one after it in process.
    std::lock_guard<std::mutex> hold(clients_lock_);
    service_ = false;
    clients_.clear();
  }
  if (!looker_ready()) {
    result.unexamined.push_back({display, "cannot be looked into (" + looker_error_ + ")"});
    return;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    result.unexamined.push_back({display, std::string("cannot be read back (") + std::strerror(errno) + ")"});
    return;
  }
  result = looker_.look(fd, host_name, display, verdicts);
}

}  // namespace scan
