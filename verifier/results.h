// The results file: for callers that must learn each archive's verdict
// without reading screens (an upload processor, a cron job). With the
// environment variable TELMOX_RESULTS naming a file, every archive's turn
// appends one line to it:
//
//   HOST-PATH <tab> OUTCOME <tab> FINDINGS <tab> START
//
// HOST-PATH is the archive's absolute host path (for "not-found", the
// specification), escaped so that no name can add a field or a line;
// OUTCOME one of the words below; FINDINGS the number of findings the
// scanner named for it; START the run's start, local time,
// "YYYY-MM-DDThh:mm:ss". Each line ends in LF and is written whole. A file
// whose name ends in ".jsonl" gets a JSON object per archive instead
// (results_json.h).
#pragma once

enum class Outcome {
  kClean,        // "clean": scanned, nothing found
  kInfected,     // "infected": the scanner found something
  kScanAborted,  // "scan-aborted": the scan ended abnormally, verification not completed
  kFailed,       // "failed": the archiver could not extract it whole; not scanned
  kNotExamined,  // "not-examined": the run stopped, or the scan gave no verdict
  kNotFound,     // "not-found": nothing matches the specification
  kInSet,        // "in-set": a later volume of a multi-volume archive whose first
                 // volume is among the run's archives; verified with it, no verdict of its own
};

// Opens the file that TELMOX_RESULTS names and notes the run's start; a
// file that cannot be opened is a fatal I/O error. Nothing when unset.
void open_results();
// The start of an archive's turn (the start directory current): finishes
// the previous archive's line if it has none yet, and takes this one's path.
void begin_archive_result();
// The outcome of the archive whose turn it is: its line is written now.
// kNotExamined is that of a report that stops the run: before any
// archive's turn, the specification gets "not-found" instead.
void record_result(Outcome outcome);
// The end of the run: an archive still without a line gets "not-examined".
void end_results();
