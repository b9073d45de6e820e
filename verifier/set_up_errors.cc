// The first fatal errors a newcomer meets: the work directory cannot be
// made, the log cannot be opened, the results file cannot be opened. The
// "Runtime error" line names only a number and a place; before it, one
// line on standard error names the host path, the host's reason and what
// to do:
//
//   TELMOX: the log /var/log/telmox/TELMOX.LOG cannot be opened: Permission denied. Ask ...

#include <iterator>

#include "verifier/run_state.h"

namespace {

constexpr char kLogName[] = "TELMOX.LOG";
constexpr char kResultsVariable[] = "TELMOX_RESULTS";

// What to do, by step and error; kAny matches every error, and `exists`
// (when not kEither) whether an entry stands under the name.
constexpr dos::Error kAny = 0xFFFF;
enum class Entry : std::uint8_t { kEither, kThere, kMissing };

struct Advice {
  SetUpStep step;
  dos::Error error;
  Entry entry;
  const char* text;
};

// The first row that matches is taken; each step ends with a row for any
// error.
constexpr Advice kAdvice[] = {
    {SetUpStep::kWorkDir, kAny, Entry::kThere,
     "A run that was cut short left it behind: remove it (rm -r) once no other run works in this "
     "directory."},
    {SetUpStep::kWorkDir, dos::kWriteProtected, Entry::kEither,
     "The current directory is on a read-only file system: cd to a directory you may write and run "
     "telmox there (the specification may name archives anywhere)."},
    {SetUpStep::kWorkDir, dos::kDiskWriteError, Entry::kEither,
     "The disk is full: free some room on it, or run telmox from a directory on another disk."},
    {SetUpStep::kWorkDir, kAny, Entry::kEither,
     "telmox makes its work directory in the current directory: cd to a directory you may write and "
     "run telmox there (the specification may name archives anywhere)."},

    {SetUpStep::kLog, dos::kWriteProtected, Entry::kEither,
     "Its file system is read-only: TELMOX.LOG must lie where it can be written."},
    {SetUpStep::kLog, dos::kDiskWriteError, Entry::kEither, "The disk is full: free some room on it."},
    {SetUpStep::kLog, kAny, Entry::kThere,
     "Ask for write access to it (TELMOX appends every run's session to it; for the package's log: "
     "sudo adduser USER telmox, then log in again), or run telmox as a user who may write it."},
    {SetUpStep::kLog, kAny, Entry::kEither,
     "TELMOX makes it when it is missing: ask for write access to its directory, or have it made for "
     "you with write access."},

    {SetUpStep::kResults, dos::kPathNotFound, Entry::kEither,
     "A directory on the way is missing: make it, or name another file in TELMOX_RESULTS."},
    {SetUpStep::kResults, kAny, Entry::kEither,
     "TELMOX_RESULTS must name a regular file that you may write (made when missing): name another, "
     "or ask for write access to it."},
};

constexpr const char* kWhat[] = {"the work directory ", "the log ", "the results file "};
constexpr const char* kFailed[] = {" cannot be made: ", " cannot be opened: ", " cannot be opened: "};

// The reason as the host gave it; the DOS error when the layer noted none.
Text<80> reason_for(dos::Error error) {
  Text<80> reason;
  dos::failure_reason(reason, error);
  return reason;
}

char g_path[4 * 4096];

}  // namespace

void explain_set_up_failure(SetUpStep step, dos::Error error, const char* work_dir) {
  Text<80> reason = reason_for(error);  // before any other service notes its own
  std::size_t len = 0;
  Text<270> dos_path;
  Entry entry = Entry::kMissing;
  switch (step) {
    case SetUpStep::kWorkDir: dos_path = work_dir != nullptr ? work_dir : run.work_dir.c_str(); break;
    case SetUpStep::kLog:
      dos_path = run.home_dir;
      dos_path.append(kLogName);
      break;
    case SetUpStep::kResults: break;
  }
  if (step == SetUpStep::kResults) {
    (void)dos::host_path_named_by(kResultsVariable, g_path, sizeof g_path, len);
  } else {
    (void)dos::host_real_path_text(dos_path.c_str(), g_path, sizeof g_path, len);
    dos::EntryInfo info;
    if (dos::entry_info(dos_path.c_str(), info) == dos::kOk) entry = Entry::kThere;
  }
  const char* advice = "";
  for (const Advice& a : kAdvice) {
    if (a.step != step || (a.error != kAny && a.error != error)) continue;
    if (a.entry != Entry::kEither && a.entry != entry) continue;
    advice = a.text;
    break;
  }
  auto index = static_cast<std::size_t>(step);
  Text<64> head = "TELMOX: ";
  head.append(kWhat[index]);
  Text<512> tail = kFailed[index];
  tail.append(reason);
  tail.append(". ");
  tail.append(advice);
  tail.append('\n');
  // A courtesy before the fatal error: a standard error that cannot take
  // it changes nothing.
  (void)dos::error_write_naming(head.data(), head.size(), g_path, len, tail.data(), tail.size());
}
