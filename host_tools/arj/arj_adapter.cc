// ARJ.EXE for this host: extracts one archive for TELMOX with the host's arj.
//
//   ARJ.EXE E -y ARCHIVE DIRECTORY
//   ARJ.EXE --version
//
// ARCHIVE and DIRECTORY are DOS paths, resolved through the platform layer
// exactly as TELMOX resolves them. The archive's files land directly in
// DIRECTORY (no paths), every query is answered yes, nothing is read from
// the user. "--version" prints the adapter's version and the first line
// arj prints (its own version) on standard output. arj's exit codes 1, 2,
// 3, 5, 6, 8 and 9 are passed through,
// keeping their meaning to TELMOX; any other code of arj's own means the
// archive was not extracted (2).
//
// An archive is hostile by assumption, and so is DIRECTORY's neighbourhood.
// The adapter reads the archive's headers itself (arj_headers.h) and runs
// arj once, over a copy in which the regular members are named by number;
// arj extracts into a fresh private directory inside DIRECTORY, and what it
// leaves there is checked entry by entry and mapped back to the members
// before it is moved up under names TELMOX can handle; anything else is
// removed. Bytes of the archive's file before its first header or after
// its end marker become files of their own, and a whole copy of the file
// (ARCHIVE.ARJ) is left beside them after a successful extraction, so the
// scanner sees every byte. Members that claim more than the scanner
// examines (written_members.h) are not written out at all. DIRECTORY is
// held open from the start and all work is done through that descriptor:
// a DIRECTORY that is a link, or that is replaced while the adapter runs,
// is refused.
//
// A multi-volume archive (volumes.h) is extracted from its first volume
// with every volume after it: each volume is read and copied as above,
// the copies named as arj names volumes, and arj goes through them in one
// run. A later volume is not extracted alone: the adapter names its set's
// first volume in DIRECTORY (FIRSTVOL.TXT) and ends with its code 20, and
// TELMOX has the set verified from there. A chapter archive is extracted
// with the files of every chapter (arj_headers.h: the copy).
#include "host_tools/arj/adapter.h"
#include "host_tools/host_calls.h"
#include "platform/dos.h"

namespace arj_adapter {

Adapter g;

}  // namespace arj_adapter

using namespace arj_adapter;

int main(int argc, char** argv) {
  sys::name_rows();  // for DOS_FAULT, which init() reads
  dos::init(argc, argv, dos::InterruptMode::kIgnore);
  catch_end_signals();
  open_console();
  read_command_line();
  if (!find_arj()) {
    say("arj not found on the PATH");
    finish(kFatal);
  }
  open_archive();
  open_target();
  read_headers();
  check_claims();
  check_space();
  make_staging();
  extract();
}
