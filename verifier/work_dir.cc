// The work directory: made in the start directory, entered for the scan,
// emptied after each archive, removed at the end of the run. It is held by
// what it is, not by its name (see the platform's held directory), so a
// directory or link put in its place is never entered, emptied or removed:
// the run stops at the next step with a fatal I/O error instead.

#include "verifier/run_state.h"

// Side by side, each job has a work directory of its own, in a directory
// of its own (jobs.cc); the one in hand is run.work_held.

void make_work_dir() {
  if (run.jobs > 1) {
    make_job_dirs();
  } else {
    dos::Error e = dos::make_held_directory(run.work_dir.c_str());
    if (e != dos::kOk) explain_set_up_failure(SetUpStep::kWorkDir, e);
    check(e, "make_work_dir");
  }
  run.work_dir_made = true;
}

void enter_work_dir() {
  check(dos::enter_held_directory(run.work_held), "enter_work_dir");
  run.in_work_dir = true;
}

void leave_work_dir() {
  run.in_work_dir = false;
  check(dos::leave_held_directory(run.work_held), "leave_work_dir");
}

void remove_work_dir() {
  if (run.jobs > 1)
    remove_job_dirs();
  else
    check(dos::remove_held_directory(), "remove_work_dir");
  run.work_dir_made = false;
}

// Deletes every ordinary file of the work directory. Hidden and system
// files are not matched and stay.
void empty_work_dir() { check(dos::empty_held_directory(run.work_held), "empty_work_dir"); }

// For the halting reports and an end signal: empties and removes the work
// directory from either the start directory or the work directory, and
// leaves the start directory current.
void discard_work_dir() {
  if (!run.work_dir_made) return;
  if (run.jobs > 1) {
    discard_job_dirs();
    return;
  }
  empty_work_dir();
  if (run.in_work_dir) leave_work_dir();
  remove_work_dir();
}
