/*
 * Fills the settings record in line order; the memory test relies on the upper-casing done there.
 */
#include "verifier/settings_reader.h"

namespace settings {

dos::Error read(dos::TextFile& file, Settings& out) {
  // Reset first, so after an early return the fields not reached hold defaults, not old values.
  out = Settings{};
  if (dos::Error e = dos::read_line(file, out.scanner_path)) return e;
  if (dos::Error e = dos::read_line(file, out.archiver_path)) return e;
  if (dos::Error e = dos::read_line(file, out.memory_check_line)) return e;
  out.memory_check_line.upper_case();
  if (dos::Error e = dos::read_line(file, out.pause_line)) return e;
  return dos::kOk;
}

bool memory_check_on(const Settings& s) {
  return s.memory_check_line == kMemoryOn1 || s.memory_check_line == kMemoryOn2;
}

}  // namespace settings
