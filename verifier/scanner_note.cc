// The scanner's note on its set-up: SCAN.EXE puts one in its report's
// sixth line, "Note: TEXT", when what it has to say concerns every scan of
// the run (only the bundled test signatures loaded, a load of the
// signatures that a clamd would spare every archive). TELMOX knows nothing
// of what the note means: it says the note once per run on standard error,
// "SCAN.EXE: TEXT", from the first report a scan of the run left. A report
// without a sixth line of that form has no note; reading it is a courtesy,
// and a report that cannot be read stops nothing.

#include <cstring>

#include "verifier/report_file.h"
#include "verifier/run_state.h"

namespace {

constexpr int kNoteLine = scan_report::kNoteLine;
constexpr const auto& kNoteHead = scan_report::kNoteHead;
constexpr std::size_t kNoteHeadLength = sizeof kNoteHead - 1;

}  // namespace

void relay_scanner_note() {
  if (run.scanner_note_taken) return;
  // The report is given in the work directory, where the scan ran.
  dos::TextFile& f = run.report_file;
  if (dos::open_read(f, report_file::kFromWorkDir) != dos::kOk) return;
  Text<255> line;
  bool read = true;
  bool empty = true;
  for (int i = 1; i <= kNoteLine && read; ++i) {
    read = dos::read_line(f, line) == dos::kOk;
    if (read && !line.empty()) empty = false;
    if (i < kNoteLine) line.clear();
  }
  (void)dos::close(f);
  // An empty report is one this scan did not write (it was emptied
  // before the scan): the next scan's may have the note.
  if (!read || empty) return;
  run.scanner_note_taken = true;
  if (line.size() <= kNoteHeadLength || std::memcmp(line.data(), kNoteHead, kNoteHeadLength) != 0) return;
  Text<270> note = "SCAN.EXE: ";
  note.append(line.data() + kNoteHeadLength, line.size() - kNoteHeadLength);
  note.append('\n');
  (void)dos::error_write(note);
}
