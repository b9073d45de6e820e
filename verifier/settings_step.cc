// read_settings: TELMOX.INI from the home directory.

#include "verifier/settings_reader.h"
#include "verifier/run_state.h"
#include "verifier/scan_options.h"

void read_settings() {
  Text<270> path = run.home_dir;
  path.append(settings::kFileName);
  // Any open failure, not just a missing file, leads to this report.
  if (dos::open_read(run.settings_file, path.c_str()) != dos::kOk) report(Report::kNoSettings);
  check(settings::read(run.settings_file, ini), "read_settings");
  check(dos::close(run.settings_file), "read_settings");
  // Holds for the first scan only: run_scanner overwrites it with kNoMemory once scanned_once is
  // set.
  run.scan_options = settings::memory_check_on(ini) ? scan_options::kMemory : scan_options::kNoMemory;
}
