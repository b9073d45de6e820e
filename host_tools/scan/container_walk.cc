#include "host_tools/scan/container_walk.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace scan {
namespace {

bool clean(const FileResult& r) { return r.findings.empty() && r.unexamined.empty(); }

}  // namespace

bool ContainerWalk::start(std::string& error) {
  // Signals go to the main thread, whose waits they cut short.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  looker_start_ = std::thread([this] { looker_started_ = looker_.start(looker_error_); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (engine_->start(error)) return true;
  looker_ready();
  return false;
}

bool ContainerWalk::looker_ready() {
  if (looker_start_.joinable()) looker_start_.join();
  return looker_started_;
}

void ContainerWalk::finish() {
  looker_ready();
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
