// The second unpacker for an engine that shows nothing of what it finds
// inside a file (clamd answers one word per file). The engine is the same
// libclamav build as in process, so it calls clean the containers it cannot
// open; SCAN.EXE has to find them itself.
//
// After the engine called a file clean, the walk looks at it the way the
// in-process engine's inspection callback does at every layer:
// - a container the engine lacks (unpack::engine_lacks) is unpacked by the
//   second unpacker and every member goes to the engine as a file of its
//   own, named `FILE/member`, then is looked at in turn;
// - a container the engine opens (ZIP, tar, cpio, cab, gzip, bzip2, xz) is
//   unpacked too, but its members, which the engine has seen already, are
//   only looked at, for a container the engine lacks inside;
// - an ARJ archive, which the engine opens but the second unpacker cannot,
//   is "not examined": what it holds cannot be checked.
// Whatever the second unpacker cannot open or write out in full is "not
// examined". One budget per scanned file: the engine's own limits.
// A file the engine found infected or did not examine in full is not looked
// into: its outcome is not clean already.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host_tools/scan/engine.h"

namespace scan {

class ContainerWalk : public Engine {
 public:
  explicit ContainerWalk(Engine* engine) : engine_(engine) {}

  // Starts the engine and makes the private temporary directory.
  bool start(std::string& error) override;
  std::string describe() const override { return engine_->describe(); }
  FileResult scan(int fd, const std::string& host_name, const std::string& display) override;
  std::vector<FileResult> scan_all(const std::vector<File>& files) override;
  std::vector<std::string> take_notices() override { return engine_->take_notices(); }
  void finish() override;

 private:
  struct Budget;
  void look(int fd, const std::string& display, std::uint32_t level, Budget& budget, FileResult& result);
  void walk(int fd, const std::string& display, FileResult& result);

  std::unique_ptr<Engine> engine_;
  std::string temp_dir_;
};

}  // namespace scan
