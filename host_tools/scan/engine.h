// A virus engine of SCAN.EXE's, whichever it is: the in-process libclamav
// engine (libclamav_engine.*), running clamd engines (clamd_engine.*), or
// the walk that looks into what clamd calls clean (container_walk.*).
// engines.h says how one is chosen: a further engine is one more file
// that implements this interface and offers it there, and one line in the
// list of engines.
#pragma once

#include <string>
#include <vector>

#include "host_tools/scan/scan_result.h"

namespace scan {

class Engine {
 public:
  virtual ~Engine() = default;

  // Makes the engine ready to scan. False with `error` set (one line) when
  // it cannot be used at all; nothing is scanned then.
  virtual bool start(std::string& error) = 0;

  // The report's Engine line, after "Engine: ".
  virtual std::string describe() const = 0;

  // Whether the engine itself looks into the containers inside a file,
  // layer by layer, and names the members it finds something in. One that
  // does not (clamd answers one word a file) is never used alone: the walk
  // (container_walk.h) looks into every file it calls clean.
  virtual bool looks_inside() const = 0;

  // Scans the open regular file `fd`. `host_name` is its name on the host
  // (some containers are recognised by it), `display` names it in the
  // results. The file's offset may move.
  virtual FileResult scan(int fd, const std::string& host_name, const std::string& display) = 0;

  // Several files at once, results in the order of the files. An engine
  // that can scan files side by side does; by default one after the other.
  struct File {
    int fd;
    std::string host_name;
    std::string display;
  };
  virtual std::vector<FileResult> scan_all(const std::vector<File>& files) {
    std::vector<FileResult> results;
    for (const File& f : files) {
      if (g_interrupted) break;
      results.push_back(scan(f.fd, f.host_name, f.display));
    }
    return results;
  }

  // What came up about the engine itself since the last call (an engine
  // left out, say): the texts of the report's notices, one a line.
  virtual std::vector<std::string> take_notices() { return {}; }

  // After start(): the note on the engine's set-up that concerns every
  // scan of a run (the report's sixth line, set_up_note.h); "" for none.
  virtual std::string set_up_note() const { return ""; }

  // The process is about to end: what must not outlive it (temporary
  // files) goes; memory is left to the end of the process.
  virtual void finish() {}
};

}  // namespace scan
