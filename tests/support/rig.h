// The set-up in which telmox meets hostile archives: a home directory with
// a copy of telmox, TELMOX.INI naming the real ARJ.EXE (through a link) and
// a probe standing in for SCAN.EXE, the host's arj behind a spy on PATH,
// and a start directory inside a tree of sentinel files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/corpus.h"

namespace hostile {

struct Rig {
  explicit Rig(harness::TempDir& t);
  std::string root;    // the temporary directory
  std::string home;    // telmox, TELMOX.INI, TELMOX.LOG, the probe
  std::string spy;     // the directory on PATH holding the arj spy
  std::string tree;    // the sentinel tree
  std::string start;   // the start directory, inside the tree
  std::string scratch; // room for making archives, outside the tree

  // Runs telmox over `spec` from the start directory. With `disk_mib`, the
  // start directory is a fresh tmpfs of that size in a private mount
  // namespace (root only), holding a copy of `archive` from the scratch
  // directory.
  harness::Result run(const std::string& spec, int timeout_ms, bool pty = true,
                      int disk_mib = 0, const std::string& archive = "") const;

  std::string log() const;                 // TELMOX.LOG
  // The probe's record: one list of entry lines per scanner call.
  std::vector<std::vector<std::string>> scans() const;
  // The spy's record: one line per arj run ("exit N PATH CMD" or "signal N PATH CMD").
  std::vector<std::string> arj_runs() const;
  void clear_records() const;
  // Entries shown to the scanner that are not plain regular files (one
  // link, no set-uid, set-gid or sticky bit).
  std::vector<std::string> unsafe_scan_entries() const;
};

// Every entry below `dir` (links not followed) with its type, mode, size,
// contents checksum, link target and, for all but directories, its
// modification time; `skip` names entries of `dir` itself to leave out.
std::map<std::string, std::string> snapshot(const std::string& dir,
                                            const std::vector<std::string>& skip = {});
// The differences between two snapshots, one line each.
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after);

// Console hygiene: every byte that is a control character other than CR
// and LF (C0, DEL, and C1 in UTF-8), as "offset: \xNN" lines.
std::vector<std::string> console_controls(const std::string& bytes);
// Log hygiene: the same for code page 437 text (C0 other than CR and LF, DEL).
std::vector<std::string> log_controls(const std::string& bytes);

struct Observed {
  bool known = false;
  Outcome outcome = Outcome::kNoViruses;
  int fatal_error = 0;
  std::string why;  // when not known
};
// Which documented outcome one archive's run ended with, from the exit
// code, the console and standard output.
Observed classify(const harness::Result& r);

}  // namespace hostile
