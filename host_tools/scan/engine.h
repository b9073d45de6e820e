// What SCAN.EXE's walk and report ask of a virus engine, whichever it is:
// the in-process libclamav engine (libclamav_engine.*) or running clamd
// engines (clamd_engine.*). A further engine is one more implementation of
// this interface and one more case where main.cc picks the engine.
//
// An engine never calls clean what it did not look at in full: every part
// it could not examine comes back as an "unexamined" item with its reason.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "host_tools/scan_limits.h"

namespace scan {

// The limits of a scan, for every engine (the in-process engine is set to
// them, scripts/clamd-start gives a clamd the same), and for the second
// unpacker, which works within them for all it unpacks of one scanned file.
constexpr std::uint64_t kMaxFileSize = scan_limits::kMaxFileSize;
constexpr std::uint64_t kMaxScanSize = scan_limits::kMaxScanSize;
constexpr std::uint32_t kMaxFiles = scan_limits::kMaxFiles;
constexpr std::uint32_t kMaxRecursion = scan_limits::kMaxRecursion;

// Set from the SIGINT handler when the user presses Ctrl-C: an engine stops
// at its next step, and the adapter ends by SIGINT without a report.
extern volatile sig_atomic_t g_interrupted;

struct Item {
  std::string where;   // display path: the file, then "/member" per archive level
  std::string what;    // signature name (finding) or reason (unexamined)
};

struct FileResult {
  std::vector<Item> findings;        // signature matches, one per infected object
  std::vector<Item> unexamined;      // parts that were not examined in full
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Makes the engine ready to scan. False with `error` set (one line) when
  // it cannot be used at all; nothing is scanned then.
  virtual bool start(std::string& error) = 0;

  // The report's Engine line, after "Engine: ".
  virtual std::string describe() const = 0;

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

  // The process is about to end: what must not outlive it (temporary
  // files) goes; memory is left to the end of the process.
  virtual void finish() {}
};

}  // namespace scan
