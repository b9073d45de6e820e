#include "host_tools/scan/container_walk.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace scan {
namespace {

bool clean(const FileResult& r) { return r.findings.empty() && r.unexamined.empty(); }

}  // namespace

bool ContainerWalk::start(std::string& error) {
  return engine_->start(error) && (g_interrupted || looker_.start(error));
}

void ContainerWalk::finish() {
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
  if (lseek(fd, 0, SEEK_SET) != 0) {
    result.unexamined.push_back({display, std::string("cannot be read back (") + std::strerror(errno) + ")"});
    return;
  }
  result = looker_.look(fd, host_name, display, *engine_);
}

}  // namespace scan
