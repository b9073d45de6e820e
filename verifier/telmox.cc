// TELMOX, the virus detector for ARJed files: the run driver.
//
// For every archive that matches the specification of argument 1, ARJ.EXE
// extracts it into the work directory, SCAN.EXE examines what came out, and
// the work directory is emptied again. Screens go to the console, the
// record of the run to TELMOX.LOG in the program's home directory.

#include "platform/base/decimal.h"
#include "verifier/path_split.h"
#include "verifier/results.h"
#include "verifier/run_state.h"


namespace {

// The work directory's name: "║││║║║│║.░▒▓" in code page 437.
constexpr char kWorkDirName[] = "\xBA\xB3\xB3\xBA\xBA\xBA\xB3\xBA.\xB0\xB1\xB2";
constexpr char kDefaultExtension[] = ".ARJ";
constexpr std::size_t kNameWidth = 8;

constexpr const char* kBanner[] = {
    "",
    "TELMOX 2.21          The virus detector for ARJed files             94-02-24",
    "Copyright (C) 1994 The TELMOX developers",
    "",
};

void set_home_dir() {
  // The directory part of the program's own path. DOS never gives one
  // longer than 67 characters; on this host it can be longer, and a cut
  // directory would put TELMOX.INI and TELMOX.LOG somewhere else, so the
  // whole directory is kept.
  Text<255> program_dir;
  run.home_dir.clear();
  if (dos::program_directory(program_dir) != dos::kOk) return;
  path_split::Parts p = path_split::split(program_dir.data(), program_dir.size());
  run.home_dir.assign(program_dir.data(), p.dir_len);
}

// Arguments after the first are not verified. A shell that expanded an
// unquoted pattern hands over a list of names, of which only the first
// would be verified without a word, so the user is told on standard error.
// The note is a courtesy: a standard error that cannot take it does not
// stop the run.
void say_ignored_arguments() {
  int ignored = dos::argument_count() - 1;
  if (ignored <= 0) return;
  Text<200> note = "TELMOX: only the first argument is verified; ";
  append_decimal(note, ignored);
  note.append(ignored == 1 ? " more argument was ignored." : " more arguments were ignored.");
  note.append(" Put the specification in single quotes, as in: telmox '*.ARJ'\n");
  (void)dos::error_write(note);
}

// A name part longer than DOS's 8 characters (name[0..len)) is first tried
// whole, so that a long host name typed in full finds its own archive
// (upload-2024 finds upload-2024.arj, not upload-2.arj). It counts only
// when it finds an archive other than the one the cut name names: the file
// search, as DOS's, matches a long name in 8 positions and so finds the cut
// name's archive for the whole name too. Otherwise archive_spec keeps the
// cut name. A pattern is matched in those 8 positions whole or cut alike,
// so it is left as the cut gives it. The search record is the archive
// search's own, which the main sequence starts afresh.
void try_whole_name(const char* name, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i)
    if (name[i] == '*' || name[i] == '?') return;
  Text<255> whole = run.archive_dir;
  whole.append(name, len);
  whole.append(kDefaultExtension);
  if (dos::find_first(whole.c_str(), dos::kAttrArchive, run.archive_search) != dos::kOk) return;
  Text<12> cut;
  cut.assign(name, kNameWidth);
  cut.append(kDefaultExtension);
  cut.upper_case();
  if (cut == run.archive_search.name) return;
  run.archive_spec = whole;
}

// The archiver's command tail: " E -y ", the archive's path, a blank and
// the work directory; the platform takes at most 126 characters.
constexpr std::size_t kTailMax = 126;
constexpr std::size_t kArchiverWords = 6 + 1;  // " E -y " and the blank before the work directory

// Takes the archive the search stands on (side by side, the next one in
// order, from its job).
void take_archive() {
  if (run.jobs > 1) {
    take_job_archive();
    return;
  }
  check(take_found_archive(run.current_archive, run.archive_name, run.archive_gone, run.work_dir.size()),
        "archive_search");
}

// Advances the archive search; false when no file is left.
bool next_archive() {
  if (run.jobs > 1) return next_job_archive();
  dos::Error e = dos::find_next(run.archive_search);
  if (e == dos::kNoMoreFiles) return false;
  // Any other failure would end the loop as if every archive had been
  // verified.
  check(e, "archive_search");
  return true;
}

}  // namespace

// The DOS name for the screens and the log, and for ARJ.EXE a name that
// reaches exactly that entry (its long name where it fits the command
// tail).
dos::Error take_found_archive(Text<12>& name, Text<255>& reach, bool& gone, std::size_t target_len) {
  name = run.archive_search.name;
  std::size_t used = kArchiverWords + run.archive_dir.size() + target_len;
  std::size_t room = used < kTailMax ? kTailMax - used : 0;
  dos::Error e = dos::found_entry_name(run.archive_search, room, reach);
  gone = e == dos::kFileNotFound;
  return gone ? dos::Error(dos::kOk) : e;
}

void console_empty_line() { check(dos::console_write("\r\n", 2), "verify_archive"); }

void show_banner() {
  Text<512> text;
  for (const char* line : kBanner) {
    text.append(line);
    text.append("\r\n");
  }
  check(dos::console_write(text), "show_banner");
}

void parse_command_line() {
  Text<255> arg;
  dos::argument(1, arg);
  if (arg.empty()) report(Report::kNoFileGiven);
  if (arg == "/?" || arg == "--help" || arg == "-h") report(Report::kUsage);
  say_ignored_arguments();
  run.archive_spec = arg;
  path_split::Parts p = path_split::split(arg.data(), arg.size());
  // The directory part is kept whole (not cut to DOS's 67 characters), so
  // that the archiver is given the same directory that the search looks in.
  run.archive_dir.assign(arg.data(), p.dir_len);
  if (p.ext_len == 0) {
    std::size_t name_len = p.name_len < kNameWidth ? p.name_len : kNameWidth;
    run.archive_spec = run.archive_dir;
    run.archive_spec.append(arg.data() + p.dir_len, name_len);
    run.archive_spec.append(kDefaultExtension);
    if (p.name_len > kNameWidth) try_whole_name(arg.data() + p.dir_len, p.name_len);
  }
  read_jobs_setting();
  open_results();
}

void verify_archive() {
  // An archive gone since the search began is reported as ARJ.EXE reports
  // a missing one.
  if (run.archive_gone)
    report(Report::kArchiveNotFound);
  else
    run_archiver();
  if (run.later_volume) verify_later_volume();
  enter_work_dir();
  write_extraction_result();
  if (run.archive_failed) {
    console_empty_line();
  } else {
    run_scanner();
    // The findings go into the log before the work directory is emptied,
    // so that nothing which stops the run from here on leaves an entry
    // that reads clean. The report lies in the start directory (side by
    // side, in the archive's job's directory: run.report_path).
    if (run.viruses_found || run.reasons_to_copy) {
      leave_work_dir();
      if (run.viruses_found)
        copy_scanner_report();
      else
        copy_scanner_reasons();
      enter_work_dir();
    }
  }
  empty_work_dir();
  leave_work_dir();
}

int main(int argc, char** argv) {
  dos::init(argc, argv, dos::InterruptMode::kEndProgram);
  dos::set_break_check(false);
  set_home_dir();
  run.failure_reason.clear();
  run.scanned_once = false;
  // The versions go to standard output alone, without the title.
  Text<255> first;
  dos::argument(1, first);
  if (first == "--version" || first == "-V") show_versions();
  show_banner();
  parse_command_line();
  open_session_log();
  read_settings();

  run.work_dir = kWorkDirName;
  make_work_dir();
  // After the work directory: a run that made it is the only one in this
  // start directory, so a file set aside here is no other run's.
  take_report_name();
  run.missing = RunState::Missing::kSpecification;
  write_parameter_line();

  // The archives are those that match when the search begins, each taken
  // once in the search's order, however the directory changes meanwhile.
  dos::Error found = dos::find_first_fixed(run.archive_spec.c_str(), dos::kAttrArchive,
                                           run.archive_search);
  // Nothing to verify; but a directory that could not be read (no memory,
  // an I/O fault) may hold archives, so that is a failure of the run.
  if (found == dos::kNotEnoughMemory || found >= dos::kDiskReadError)
    check(found, "archive_search");
  if (found != dos::kOk) report(Report::kNothingMatches);
  do {
    take_archive();
    stop_if_signalled();
    begin_archive_count();
    write_archive_heading();
    verify_archive();
    run.viruses_found = false;
    run.reasons_to_copy = false;
    run.archive_failed = false;
    run.unnamed_archiver_code = 0;
  } while (next_archive());

  remove_work_dir();
  close_session_log();
  dos::set_break_check(true);
  dos::terminate(0);
}
