// The search for ARJ.EXE and SCAN.EXE along PATH, and the writing of
// TELMOX.INI.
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

SearchResult search_along_path(const char* name) {
  Text<255> path_value;
  dos::environment(kPathVariable, path_value);
  Candidate found;
  search_path(name, path_value, is_program_file, found);
  return SearchResult(found);
}

void say_not_found(const char* name) {
  say(name);
  say_line(kNotFound);
  say_line(kNotFoundHint1);
  say_line(kNotFoundHint2);
}

void full_path(const SearchResult& result, Text<255>& out) {
  Text<255> current_dir;
  dos::Error e = dos::current_directory(current_dir);
  if (e != dos::kOk) dos::fatal_io_error(e, "current directory");
  expand_full_path(result, current_dir, out);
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

void locate_tools() {
  show_title_screen();
  SearchResult archiver = search_along_path(kArchiverName);
  SearchResult scanner = search_along_path(kScannerName);

  if (archiver.empty()) {
    say_not_found(kArchiverName);
    g_setup.archiver_line = kArchiverPlaceholder;
  } else {
    full_path(archiver, g_setup.archiver_line);
  }
  if (scanner.empty()) {
    say_not_found(kScannerName);
    g_setup.scanner_line = kScannerPlaceholder;
  } else {
    full_path(scanner, g_setup.scanner_line);
  }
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
