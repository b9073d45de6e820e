// The work directory: made in the start directory, entered for the scan,
// emptied after each archive, removed at the end of the run.

#include "verifier/run_state.h"

void make_work_dir() {
  check(dos::make_directory(run.work_dir.c_str()), "make_work_dir");
  run.work_dir_made = true;
}

void enter_work_dir() {
  check(dos::change_directory(run.work_dir.c_str()), "enter_work_dir");
  run.in_work_dir = true;
}

void leave_work_dir() {
  check(dos::change_directory(".."), "leave_work_dir");
  run.in_work_dir = false;
}

void remove_work_dir() {
  check(dos::remove_directory(run.work_dir.c_str()), "remove_work_dir");
  run.work_dir_made = false;
}

// Deletes every ordinary file of the current directory, which is always the
// work directory. Hidden and system files are not matched and stay.
void empty_work_dir() {
  dos::Error e = dos::find_first("*.*", dos::kAttrArchive, run.empty_search);
  while (e == dos::kOk) {
    check(dos::delete_file(run.empty_search.name), "empty_work_dir");
    e = dos::find_next(run.empty_search);
  }
  if (e != dos::kNoMoreFiles) check(e, "empty_work_dir");
}

// For the halting reports: empties and removes the work directory from
// either the start directory or the work directory, and leaves the start
// directory current.
void discard_work_dir() {
  if (!run.work_dir_made) return;
  if (!run.in_work_dir && dos::change_directory(run.work_dir.c_str()) == dos::kOk)
    run.in_work_dir = true;
  if (run.in_work_dir) {
    empty_work_dir();
    leave_work_dir();
    remove_work_dir();
    return;
  }
  // The work directory cannot be entered from the start directory. Nothing
  // here may be emptied: the start directory is current. When the work
  // directory is gone there is nothing left to remove.
  dos::Error e = dos::remove_directory(run.work_dir.c_str());
  if (e != dos::kFileNotFound && e != dos::kPathNotFound) check(e, "discard_work_dir");
  run.work_dir_made = false;
}
