// The search for ARJ.EXE and SCAN.EXE along PATH and beside KALVORIN, the
// paths kept from the TELMOX.INI being replaced, and the writing of
// TELMOX.INI: checked before the first question, named on standard error
// at the end.
#include <cstdint>
#include <cstring>

#include "common/settings.h"
#include "platform/dos.h"
#include "settings_maker/full_path.h"
#include "settings_maker/path_search.h"
#include "settings_maker/setup_state.h"

namespace kalvorin {
namespace {

constexpr char kArchiverName[] = "ARJ.EXE";
constexpr char kScannerName[] = "SCAN.EXE";
constexpr char kPathVariable[] = "PATH";
constexpr char kArchiverPlaceholder[] = "----Insert path to ARJ.EXE here----";
constexpr char kScannerPlaceholder[] = "----Insert path to SCAN.EXE here----";

// The three lines shown for a program that was not found; the first begins
// with the program's name.
constexpr char kNotFound[] = " was not found within your path.";
constexpr char kNotFoundHint1[] = "You must add the path to it manually by editing";
constexpr char kNotFoundHint2[] = "your TELMOX.INI file";
// Shown instead for a program found nowhere but in the TELMOX.INI being
// replaced: the name, this text, and the line kept.
constexpr char kKept[] = " was not found within your path; kept from your TELMOX.INI file:";

// What standard error says: where the settings went, or why they cannot
// go where KALVORIN stands and what to do.
constexpr char kWrote[] = "KALVORIN: wrote ";
constexpr char kCannotWrite[] = "KALVORIN: cannot write ";
constexpr char kNothingDone[] = ". Nothing was asked or written: ";
constexpr char kMoveTheEntry[] = "make it writable or move it out of the way, and run kalvorin again.";
constexpr char kReadOnlySystem[] =
    "run kalvorin in a directory on a writable file system and move TELMOX.INI into TELMOX's "
    "home afterwards.";
constexpr char kWriteElsewhere[] =
    "run kalvorin as a user who may write there (sudo kalvorin), or in a directory of your own "
    "and move TELMOX.INI into TELMOX's home afterwards.";

// The new settings are written under this name first and then renamed over
// TELMOX.INI, so that the old file stays whole until the new one is.
constexpr char kNewFileName[] = "TELMOX.$$$";

constexpr char kLineEnd[] = "\r\n";

// A search result is held in a field of this width and cut to it: the
// longest DOS path the platform takes, so that a PATH entry deep in the
// host's tree still gives the program's whole path.
using SearchResult = Text<255>;

// Search records, kept here so that no search needs stack room for one.
dos::SearchRec g_search;

// A candidate counts when it names an existing file that is not a
// directory; hidden, system and read-only files count.
bool is_program_file(const Candidate& candidate) {
  constexpr std::uint8_t kMask = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem;
  if (dos::find_first(candidate.c_str(), kMask, g_search) != dos::kOk) return false;
  return (g_search.attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
}

// The current directory and PATH first; then the directory of KALVORIN's
// own program file (its real path), where an installation puts ARJ.EXE
// and SCAN.EXE beside it. A directory that cannot be told is no place to
// find them.
SearchResult search_along_path(const char* name) {
  Text<255> path_value;
  dos::environment(kPathVariable, path_value);
  Candidate found;
  if (search_path(name, path_value, is_program_file, found)) return SearchResult(found);
  Text<255> own_dir;
  if (dos::program_directory(own_dir) != dos::kOk) return SearchResult();
  found = own_dir;
  found.append(name);
  return is_program_file(found) ? SearchResult(found) : SearchResult();
}

// The two path lines of the TELMOX.INI in the current directory, which
// the new file replaces; empty when there is none.
struct OldPaths {
  bool read = false;
  Text<settings::kScannerWidth> scanner;
  Text<settings::kArchiverWidth> archiver;
} g_old;

template <std::size_t N>
void read_old_line(dos::TextFile& f, Text<N>& line) {
  dos::Error e = dos::read_line(f, line);
  if (e != dos::kOk) {
    dos::close(f);
    dos::fatal_io_error(e, "read TELMOX.INI");
  }
}

// Read once, when a program was found nowhere else. A file that is there
// but cannot be read ends the run, the file untouched: replacing it would
// throw away a setting that may work.
void read_old_paths() {
  if (g_old.read) return;
  g_old.read = true;
  static dos::TextFile f;
  dos::Error e = dos::open_read(f, settings::kFileName);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound) return;
  if (e != dos::kOk) dos::fatal_io_error(e, "read TELMOX.INI");
  read_old_line(f, g_old.scanner);
  read_old_line(f, g_old.archiver);
  e = dos::close(f);
  if (e != dos::kOk) dos::fatal_io_error(e, "read TELMOX.INI");
}

// Whether a line of the old file names one program file that exists; a
// line with wildcards or a NUL names none. A search that fails for another
// reason than the file being absent or out of reach ends the run, the old
// file untouched: the setting may well work.
template <std::size_t N>
bool names_program(const Text<N>& line) {
  if (line.empty()) return false;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '*' || line[i] == '?' || line[i] == '\0') return false;
  constexpr std::uint8_t kMask = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem;
  const Candidate path(line);
  dos::Error e = dos::find_first(path.c_str(), kMask, g_search);
  switch (e) {
    case dos::kOk: return (g_search.attr & (dos::kAttrDirectory | dos::kAttrVolume)) == 0;
    case dos::kNoMoreFiles:
    case dos::kFileNotFound:
    case dos::kPathNotFound:
    case dos::kAccessDenied:
    case dos::kInvalidDrive: return false;
    default: dos::fatal_io_error(e, "check kept path");
  }
}

void say_not_found(const char* name) {
  say(name);
  say_line(kNotFound);
  say_line(kNotFoundHint1);
  say_line(kNotFoundHint2);
}

// A program not found: the line the TELMOX.INI being replaced has for it
// when that names a program that exists, else the placeholder, each with
// its message. A working setting is never replaced by a placeholder.
template <std::size_t N>
void not_found(const char* name, const Text<N>& old_line, const char* placeholder, Text<255>& out) {
  if (names_program(old_line)) {
    out = old_line;
    say(name);
    say_line(kKept);
    say_line(out.c_str());
    return;
  }
  say_not_found(name);
  out = placeholder;
}

void full_path(const SearchResult& result, Text<255>& out) {
  Text<255> current_dir;
  dos::Error e = dos::current_directory(current_dir);
  if (e != dos::kOk) dos::fatal_io_error(e, "current directory");
  expand_full_path(result, current_dir, out);
}

// One line on standard error: `head`, the host path of TELMOX.INI in the
// current directory, and `tail`. The line is a courtesy: a standard error
// that cannot take it changes nothing of the run.
template <std::size_t N>
void say_on_standard_error(const char* head, const Text<N>& tail) {
  static char path[4 * 4096];
  std::size_t len = 0;
  (void)dos::host_path_text(settings::kFileName, path, sizeof path, len);
  (void)dos::error_write_naming(head, std::strlen(head), path, len, tail.data(), tail.size());
}

// The host's reason for the failure just met; the DOS error when the
// layer noted none.
Text<80> reason_for(dos::Error e) {
  Text<80> reason;
  dos::failure_reason(reason, e);
  return reason;
}

// TELMOX.INI cannot be written here: says why and what to do, and ends
// with the fatal I/O error, before anything was asked.
[[noreturn]] void refuse(dos::Error e, const Text<80>& reason, const char* remedy) {
  Text<512> tail = ": ";
  tail.append(reason);
  tail.append(kNothingDone);
  tail.append(remedy);
  tail.append('\n');
  say_on_standard_error(kCannotWrite, tail);
  dos::fatal_io_error(e, "create TELMOX.INI");
}

[[noreturn]] void refuse_trial(dos::Error e) {
  refuse(e, reason_for(e), e == dos::kWriteProtected ? kReadOnlySystem : kWriteElsewhere);
}

// A failed write, close or rename: the new file goes, the old one stays.
[[noreturn]] void give_up_new_file(dos::TextFile& f, dos::Error e, const char* place) {
  if (f.mode != dos::FileMode::kClosed) dos::close(f);
  dos::delete_file(kNewFileName);
  dos::fatal_io_error(e, place);
}

void write_checked(dos::TextFile& f, const char* text) {
  dos::Error e = dos::write(f, text, std::strlen(text));
  if (e != dos::kOk) give_up_new_file(f, e, "write TELMOX.INI");
}

template <std::size_t N>
void write_line(dos::TextFile& f, const Text<N>& text) {
  dos::Error e = dos::write(f, text);
  if (e != dos::kOk) give_up_new_file(f, e, "write TELMOX.INI");
  write_checked(f, kLineEnd);
}

}  // namespace

void check_settings_writable() {
  constexpr std::uint8_t kAnyEntry = dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory;
  if (dos::find_first(settings::kFileName, kAnyEntry, g_search) == dos::kOk) {
    if (g_search.attr & dos::kAttrDirectory) refuse(dos::kAccessDenied, "it is a directory", kMoveTheEntry);
    if (g_search.attr & dos::kAttrReadOnly) refuse(dos::kAccessDenied, "it is read-only", kMoveTheEntry);
  }
  // A trial of the very file the settings are first written to. Once it
  // is closed it goes at once; one that cannot be deleted now is replaced
  // by the new settings when they are written.
  static dos::TextFile f;
  dos::Error e = dos::create(f, kNewFileName);
  if (e != dos::kOk) refuse_trial(e);
  e = dos::close(f);
  if (e != dos::kOk) {
    Text<80> reason = reason_for(e);  // before the deletion notes its own
    (void)dos::delete_file(kNewFileName);
    refuse(e, reason, kWriteElsewhere);
  }
  (void)dos::delete_file(kNewFileName);
}

void say_settings_written() { say_on_standard_error(kWrote, Text<1>("\n")); }

void locate_tools() {
  show_title_screen();
  SearchResult archiver = search_along_path(kArchiverName);
  SearchResult scanner = search_along_path(kScannerName);
  if (archiver.empty() || scanner.empty()) read_old_paths();

  if (archiver.empty())
    not_found(kArchiverName, g_old.archiver, kArchiverPlaceholder, g_setup.archiver_line);
  else
    full_path(archiver, g_setup.archiver_line);
  if (scanner.empty())
    not_found(kScannerName, g_old.scanner, kScannerPlaceholder, g_setup.scanner_line);
  else
    full_path(scanner, g_setup.scanner_line);
}

void write_settings() {
  // An existing TELMOX.INI that may not be replaced (a read-only file or a
  // directory) is refused before anything is written.
  constexpr std::uint8_t kAnyEntry = dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory;
  if (dos::find_first(settings::kFileName, kAnyEntry, g_search) == dos::kOk &&
      (g_search.attr & (dos::kAttrReadOnly | dos::kAttrDirectory)) != 0)
    dos::fatal_io_error(dos::kAccessDenied, "create TELMOX.INI");

  static dos::TextFile f;
  dos::Error e = dos::create(f, kNewFileName);
  if (e != dos::kOk) dos::fatal_io_error(e, "create TELMOX.INI");

  write_line(f, g_setup.scanner_line);
  write_line(f, g_setup.archiver_line);
  Text<settings::kMemoryWidth> memory_line = settings::kMemoryKey;
  memory_line.append(g_setup.memory_answer);
  write_line(f, memory_line);
  const char digit[2] = {g_setup.pause_digit, '\0'};
  write_line(f, Text<1>(digit));

  e = dos::close(f);
  if (e != dos::kOk) give_up_new_file(f, e, "close TELMOX.INI");
  e = dos::rename_file(kNewFileName, settings::kFileName);
  if (e != dos::kOk) give_up_new_file(f, e, "rename TELMOX.INI");
}

}  // namespace kalvorin
