#include "host_tools/host_calls.h"
#include "host_tools/scan/container_walk.h"

#include <errno.h>
#include <fcntl.h>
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

// The engine's verdicts one at a time, for callers in several threads.
class Serialized : public Verdicts {
 public:
  Serialized(Engine& engine, std::mutex& lock) : engine_(engine), lock_(lock) {}
  FileResult verdict(int fd, const std::string& host_name, const std::string& display) override {
    std::lock_guard<std::mutex> hold(lock_);
    return engine_.scan(fd, host_name, display);
  }

 private:
  Engine& engine_;
  std::mutex& lock_;
};

// The engine's verdicts for the members a look ahead unpacks: one request
// at a time, after the engine's own scan of the batch (the lock is held
// until then), and none for a file the engine did not call clean (its
// look is dropped anyway).
class Gated : public Verdicts {
 public:
  Gated(Engine& engine, std::mutex& lock, const char& called_clean)
      : engine_(engine), lock_(lock), called_clean_(called_clean) {}
  FileResult verdict(int fd, const std::string& host_name, const std::string& display) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (called_clean_) return engine_.scan(fd, host_name, display);
    FileResult dropped;
    dropped.unexamined.push_back({display, "not asked: the file's look is dropped"});
    return dropped;
  }

 private:
  Engine& engine_;
  std::mutex& lock_;
  const char& called_clean_;
};

// Runs `work` in this thread and in up to kLookThreads - 1 more, for `n`
// items that the threads take in turn.
template <typename Work>
void run_side_by_side(std::size_t n, Work& work) {
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < std::min(n, kLookThreads); ++k) {
    std::thread t;
    if (!start_thread(t, work)) break;  // fewer threads: the others take more files
    helpers.push_back(std::move(t));
  }
  work();
  for (std::thread& t : helpers) t.join();
}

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

ContainerWalk::ContainerWalk(Engine* engine, std::unique_ptr<LookService> service)
    : engine_(engine), service_(std::move(service)), using_service_(service_ != nullptr) {}

std::unique_ptr<LookClient> ContainerWalk::take_client() {
  std::lock_guard<std::mutex> hold(clients_lock_);
  if (!using_service_) return nullptr;
  if (clients_.empty()) return service_->connect();
  std::unique_ptr<LookClient> client = std::move(clients_.back());
  clients_.pop_back();
  return client;
}

bool ContainerWalk::using_service() {
  std::lock_guard<std::mutex> hold(clients_lock_);
  return using_service_;
}

void ContainerWalk::leave_service() {
  std::lock_guard<std::mutex> hold(clients_lock_);
  using_service_ = false;
  clients_.clear();
  service_.reset();
}

void ContainerWalk::give_back(std::unique_ptr<LookClient> client) {
  std::lock_guard<std::mutex> hold(clients_lock_);
  if (using_service_) clients_.push_back(std::move(client));
}

bool ContainerWalk::start(std::string& error) {
  if (using_service()) {
    looker_in_line_ = true;  // started only if the service fails
  } else {
    static bool registered = std::atexit(wait_for_looker_at_exit) == 0;
    (void)registered;
    g_starting = this;
    // Without a thread for it, looker_ready() starts it.
    looker_in_line_ = !start_thread(looker_start_, [this] { start_looker(); });
  }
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
  leave_service();
  join_looker();
  looker_.finish();
  engine_->finish();
}

FileResult ContainerWalk::scan(int fd, const std::string& host_name, const std::string& display) {
  FileResult r = engine_->scan(fd, host_name, display);
  std::mutex verdicts_lock;
  Serialized verdicts(*engine_, verdicts_lock);
  walk(fd, host_name, display, r, verdicts);
  return r;
}

void ContainerWalk::connect_ahead(std::size_t count) {
  std::lock_guard<std::mutex> hold(clients_lock_);
  while (using_service_ && clients_.size() < count) {
    std::unique_ptr<LookClient> client = service_->connect();
    if (!client) break;
    clients_.push_back(std::move(client));
  }
}

std::vector<FileResult> ContainerWalk::scan_all(const std::vector<File>& files) {
  if (using_service()) return scan_all_looking_ahead(files);
  std::vector<FileResult> results = engine_->scan_all(files);
  std::size_t n = std::min(results.size(), files.size());
  // The looks are independent of each other: the files clamd called clean
  // are looked into side by side, a few threads taking the next file in
  // turn; what a look hands to clamd goes one request at a time.
  looker_ready();
  std::atomic<std::size_t> next{0};
  std::mutex verdicts_lock;
  Serialized verdicts(*engine_, verdicts_lock);
  auto work = [&] {
    for (std::size_t i; !g_interrupted && (i = next.fetch_add(1)) < n;)
      walk(files[i].fd, files[i].host_name, files[i].display, results[i], verdicts);
  };
  run_side_by_side(n, work);
  return results;
}

// With the look service, a file is looked into while the engine scans it
// (the look then costs a launch next to nothing). A look hands the engine
// the members it unpacks only once the engine's own verdicts are in, and
// only for a file the engine called clean; the look of any other file is
// dropped. Each look reads the file through an open file of its own, so
// the engine's reading and the look's never share a file offset. A file
// whose look could not be made so is looked into afterwards, as without
// the service.
std::vector<FileResult> ContainerWalk::scan_all_looking_ahead(const std::vector<File>& files) {
  std::size_t n = files.size();
  connect_ahead(std::min(n, kLookThreads));
  struct Ahead {
    int fd = -1;
    bool looked = false;
    FileResult result;
  };
  std::vector<Ahead> ahead(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string self = "/proc/self/fd/" + std::to_string(files[i].fd);
    ahead[i].fd = sys::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  // Held while the engine scans: a member's request waits for its verdicts.
  std::mutex verdicts_lock;
  std::unique_lock<std::mutex> scanning(verdicts_lock);
  std::vector<FileResult> results;
  std::vector<char> called_clean(n, 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; !g_interrupted && (i = next.fetch_add(1)) < n;) {
      if (ahead[i].fd < 0) continue;
      std::unique_ptr<LookClient> client = take_client();
      if (!client) continue;
      Gated verdicts(*engine_, verdicts_lock, called_clean[i]);
      ahead[i].looked = client->look(ahead[i].fd, files[i].host_name, files[i].display, verdicts, ahead[i].result);
      if (ahead[i].looked) give_back(std::move(client));
      else if (!g_interrupted) leave_service();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t k = 0; k < std::min(n, kLookThreads); ++k) {
    std::thread t;
    if (!start_thread(t, work)) break;
    helpers.push_back(std::move(t));
  }
  results = engine_->scan_all(files);
  for (std::size_t i = 0; i < n && i < results.size(); ++i) called_clean[i] = clean(results[i]);
  scanning.unlock();
  if (helpers.empty()) work();  // no thread to spare: the looks now, one by one
  for (std::thread& t : helpers) t.join();
  for (Ahead& a : ahead)
    if (a.fd >= 0) sys::close(a.fd);

  // The files the engine called clean take their looks; the others' are
  // dropped. A file whose look was not made is looked into now (in process
  // when the service failed).
  std::size_t m = std::min(results.size(), n);
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < m; ++i) {
    if (!clean(results[i])) continue;
    if (ahead[i].looked) results[i] = std::move(ahead[i].result);
    else again.push_back(i);
  }
  if (again.empty() || g_interrupted) return results;
  std::mutex serial_lock;
  Serialized verdicts(*engine_, serial_lock);
  next = 0;
  auto redo = [&] {
    for (std::size_t k; !g_interrupted && (k = next.fetch_add(1)) < again.size();) {
      std::size_t i = again[k];
      walk(files[i].fd, files[i].host_name, files[i].display, results[i], verdicts);
    }
  };
  run_side_by_side(again.size(), redo);
  return results;
}

void ContainerWalk::walk(int fd, const std::string& host_name, const std::string& display, FileResult& result,
                         Verdicts& verdicts) {
  if (!clean(result) || g_interrupted) return;
  if (std::unique_ptr<LookClient> client = take_client()) {
    FileResult looked;
    if (sys::lseek(fd, 0, SEEK_SET) == 0 && client->look(fd, host_name, display, verdicts, looked)) {
      result = std::move(looked);
      give_back(std::move(client));
      return;
    }
    if (g_interrupted) return;
    leave_service();
  }
  if (!looker_ready()) {
    result.unexamined.push_back({display, "cannot be looked into (" + looker_error_ + ")"});
    return;
  }
  if (sys::lseek(fd, 0, SEEK_SET) != 0) {
    result.unexamined.push_back({display, std::string("cannot be read back (") + std::strerror(errno) + ")"});
    return;
  }
  result = looker_.look(fd, host_name, display, verdicts);
}

}  // namespace scan
