// The results file's JSON Lines form: when the file that TELMOX_RESULTS
// names ends in ".jsonl", each archive's turn appends one JSON object and
// a line end instead of a tab-separated line. docs/results.md describes
// its keys. The record is built whole in a fixed buffer, so its size has
// bounds of its own: at most kMaxItems findings and as many parts not
// examined, each path at most kPathBytes bytes in kPathLayers layers; what
// is beyond is counted, or marked as cut.
#pragma once

#include <cstddef>

#include "verifier/results.h"

namespace results_json {

inline constexpr int kSchemaVersion = 1;
inline constexpr std::size_t kMaxItems = 32;     // findings, and parts not examined, per record
inline constexpr std::size_t kPathBytes = 1024;  // bytes of one member path
inline constexpr std::size_t kPathLayers = 32;   // layers of one member path
inline constexpr std::size_t kTextBytes = 255;   // report bytes of a signature or reason
inline constexpr std::size_t kEngineBytes = 1023;  // report bytes of the engine
inline constexpr std::size_t kHostPathBytes = 4096;  // bytes of the archive's host path

// What the record of one archive's turn says beyond the run record.
struct Turn {
  Outcome outcome;
  const char* host_path;  // the archive's host path (the specification's
  std::size_t host_path_len;  // for "not-found"), the host's own bytes
  bool archive_taken;     // false for "not-found": no archive, no tools
  const char* started;    // the run's start, "YYYY-MM-DDThh:mm:ss"
};

// The record of the archive in hand, ending in LF, in a buffer of its own
// that stays valid until the next call. Findings and parts not examined
// come from the scanner's report when this turn's scan wrote one.
const char* record(const Turn& turn, std::size_t& len);

}  // namespace results_json
