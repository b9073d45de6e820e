#include "host_tools/scan/container_walk.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace scan {
namespace {

bool clean(const FileResult& r) { return r.findings.empty() && r.unexamined.empty(); }

// The walk whose looker may still be starting. The program may end on any
// path: the looker's start is waited for first, since the engine library's
// own ending must not meet it half done.
ContainerWalk* g_starting = nullptr;

void wait_for_looker_at_exit() {
  if (g_starting) g_starting->join_looker();
}

}  // namespace

// The looker's start: the engine library, then the engine's compile while
// a second thread sets up the digests of the first scan. Signals go to the
// main thread (the threads start with all of them blocked).
void ContainerWalk::start_looker() {
  if (!LibclamavEngine::load_library(looker_error_)) return;
  std::thread digests;
  try {
    digests = std::thread(LibclamavEngine::set_up_digests);
  } catch (const std::system_error&) {
    // No thread to spare: the first scan sets them up.
  }
  looker_started_ = looker_.start(looker_error_);
  if (digests.joinable()) digests.join();
}

ContainerWalk::ContainerWalk(Engine* engine) : engine_(engine) {
  static bool registered = std::atexit(wait_for_looker_at_exit) == 0;
  (void)registered;
  g_starting = this;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    looker_start_ = std::thread([this] { start_looker(); });
  } catch (const std::system_error&) {
    looker_in_line_ = true;  // looker_ready() starts it
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
  join_looker();
  if (looker_in_line_) {
    looker_in_line_ = false;
    start_looker();
  }
  return looker_started_;
}

void ContainerWalk::finish() {
  join_looker();
  looker_.finish();
  engine_->finish();
}

FileResult ContainerWalk::scan(int fd, const std::string& host_name, const std::string& display) {
  FileResult r = engine_->scan(fd, host_name, display);
  walk(fd, host_name, display, r);
  return r;
}

std::vector<FileResult> ContainerWalk::scan_all(const std::vector<File>& files) {
  std::vector<FileResult> results = engine_->scan_all(files);
  for (std::size_t i = 0; i < results.size() && i < files.size() && !g_interrupted; ++i)
    walk(files[i].fd, files[i].host_name, files[i].display, results[i]);
  return results;
}

void ContainerWalk::walk(int fd, const std::string& host_name, const std::string& display, FileResult& result) {
  if (!clean(result) || g_interrupted) return;
  if (!looker_ready()) {
    result.unexamined.push_back({display, "cannot be looked into (" + looker_error_ + ")"});
    return;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    result.unexamined.push_back({display, std::string("cannot be read back (") + std::strerror(errno) + ")"});
    return;
  }
  result = looker_.look(fd, host_name, display, *engine_);
}

}  // namespace scan
