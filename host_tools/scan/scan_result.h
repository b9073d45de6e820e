// What a scan of one file gives, whichever engine made it, and what every
// scan keeps to: the limits and the stop.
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

}  // namespace scan
