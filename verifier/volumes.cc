// Multi-volume archives: the turn of a later volume (SET.A01 of SET.ARJ,
// SET.A01, ...). ARJ.EXE never extracts a later volume alone: it leaves the
// DOS name of the set's first volume, beside it, in the work directory and
// ends with its code for a later volume. A first volume that is among the
// run's archives is verified at its own turn, with every volume after it;
// otherwise the later volume's turn verifies the whole set from it.

#include "verifier/run_state.h"

namespace {

// The file in which ARJ.EXE names the first volume: one line, CR LF.
constexpr char kFirstVolumeFile[] = "FIRSTVOL.TXT";
constexpr std::size_t kDosNameMax = 12;

// Takes the first volume's name from the work directory (current) into
// first_volume: one DOS name, without a directory or a wildcard; empty
// when ARJ.EXE left none such.
void read_first_volume() {
  run.first_volume.clear();
  dos::Error e = dos::open_read(run.volume_file, kFirstVolumeFile);
  if (e == dos::kFileNotFound) return;
  check(e, "read_first_volume");
  char name[kDosNameMax + 2];
  std::size_t len = 0;
  check(dos::read_line(run.volume_file, name, sizeof name, len), "read_first_volume");
  check(dos::close(run.volume_file), "read_first_volume");
  if (len == 0 || len > kDosNameMax) return;
  for (std::size_t i = 0; i < len; ++i) {
    char c = name[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?')
      return;
  }
  run.first_volume.assign(name, len);
}

}  // namespace

void verify_later_volume() {
  run.later_volume = false;
  enter_work_dir();
  read_first_volume();
  empty_work_dir();
  leave_work_dir();
  // A code for a later volume without its first volume's name describes
  // nothing that can be verified.
  if (run.first_volume.empty()) {
    report(Report::kArchiverFatal);
    return;
  }
  bool in_run = false;
  dos::Error e = dos::fixed_search_holds(run.archive_search, run.first_volume.c_str(), in_run);
  if (e != dos::kFileNotFound) check(e, "verify_later_volume");
  if (in_run) {
    report(Report::kLaterVolume);
    return;
  }
  report(Report::kSetFromFirstVolume);
  run.current_archive = run.first_volume;
  run.archive_name = run.first_volume;
  write_first_volume_heading();
  run_archiver();
  // The first volume is a later volume in turn (it changed meanwhile):
  // there is no set to verify from it.
  if (run.later_volume) {
    run.later_volume = false;
    report(Report::kArchiverFatal);
  }
}
