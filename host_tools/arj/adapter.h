// ARJ.EXE's one program-wide record (arj_adapter.cc says what the adapter
// does), its fixed names, and the operations of its files:
//   arj_adapter.cc   the steps, in order
//   command_line.cc  the command line, --version
//   console.cc       what the user is shown (through console_filter.h)
//   run_arj.cc       arj itself: finding it, running it, how it ended; the
//                    end signals and the adapter's own end
//   archive.cc       the archive: opening it, its headers, its volumes, its
//                    members' claims and the room they need
//   extraction.cc    the destination, the copy arj reads, arj's run over it
//                    and the files of the bytes outside the members
//   settling.cc      what arj left: checked entry by entry, moved up under
//                    names TELMOX can handle, the rest removed
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_tools/arj/arj_headers.h"
#include "host_tools/arj/written_members.h"

namespace arj_adapter {

// Exit codes of our own, with the meanings TELMOX gives them.
enum : int {
  kArchiveNotFound = 1,
  kFatal = 2,  // also: usage, arj missing or ended by a signal, a partial extraction
  kDiskFull = 5,
  kCannotOpen = 6,
  kArjBreak = 11,  // arj's own code for a user break (it catches SIGINT)
  // A later volume of a multi-volume archive: nothing is extracted; the
  // DOS name of its set's first volume, beside it, is in DIRECTORY's
  // FIRSTVOL.TXT (one line, CR LF).
  kLaterVolume = 20,
};

// The fixed switches of a listing: "-+" ignores ARJ_SW; "-i" drops the
// progress indicator and its backspaces.
constexpr const char* kListSwitches[] = {"-+", "-y", "-i"};
// Processor time that arj may use for a listing.
constexpr rlim_t kListSeconds = 60;

// The archive (or its copy) is handed to arj as an open descriptor, named
// "/proc/self/fd/3." (arj drops the trailing dot; with it arj adds no
// ".arj" and expands no wildcard).
constexpr int kArchiveChildFd = 3;
constexpr const char kArchiveArg[] = "/proc/self/fd/3.";

// The copies of a set's volumes for arj lie in this directory inside the
// private one, the first named kFirstCopyName and the others as arj names
// the volumes after it; arj is given the first by this path, relative to
// the private directory.
constexpr const char kVolumeCopyDir[] = "v";
constexpr const char kFirstCopyName[] = "V.ARJ";

// One file of the archive: the archive itself, or one volume of a
// multi-volume set.
struct Volume {
  std::string name;            // its host name, without the directory
  int fd = -1;
  std::uint64_t size = 0;
  arj_headers::Layout layout;
  std::string copy_name;       // a set's volume: its copy for arj, in kVolumeCopyDir
};

struct Adapter {
  std::string arj;             // host path of the arj program
  std::string archive_dos;     // as TELMOX gave it
  std::string archive_host;    // absolute host path
  int dir_fd = -1;             // the archive's directory, where its volumes are
  // The archive's file, or every volume of a set in order (the first one
  // is the archive TELMOX named).
  std::vector<Volume> volumes;
  bool is_set = false;         // a multi-volume archive
  // The files the archive holds, in order: its members, where a member
  // split over volumes is one file, whole. By volume and member, the file
  // each member is (a part of).
  std::vector<arj_headers::Member> files;
  std::vector<std::vector<std::size_t>> file_of;
  int arj_input_fd = -1;       // what arj reads: the archive or its copy
  int volume_copy_fd = -1;     // a set: kVolumeCopyDir, while it exists
  std::string target_dos;
  std::string target_host;     // absolute host path of the destination
  int target_fd = -1;          // the destination, held from the start
  struct stat target_st = {};
  std::string staging_name;    // the private directory inside it
  int staging_fd = -1;
  int console_fd = 1;
  written_members::Selection chosen;  // over `files`: the regular ones written out
  std::vector<bool> extracted;  // by file: it came out whole
  std::uint64_t matched_files = 0, matched_bytes = 0;
  std::vector<std::string> placed;  // names this run left in the destination
  bool settle_failed = false;
  bool xattrs_refused = false;
};

extern Adapter g;

// ------------------------------------------------------------- console.cc

void open_console();
// arj's output, always through the filter; its end.
void show(const char* data, std::size_t n);
void show_end();
// One line of the adapter's own, "ARJ.EXE: ..." and a line end; names in
// it may come from the archive, so it is filtered as well.
void say(const std::string& text);

// ------------------------------------------------------------- run_arj.cc

struct ArjResult {
  bool signaled = false;
  int signal = 0;
  int code = 0;
};

// What the child is allowed.
struct Limits {
  rlim_t cpu_seconds;    // processor time
  bool limit_files;
  rlim_t file_bytes;     // the largest file it may write
};

// The last end signal passed on to arj (or noted before it started).
extern volatile sig_atomic_t g_forwarded;

void catch_end_signals();
// A Ctrl-C, SIGTERM or SIGHUP came: the adapter ends by it.
bool broken_off();
// Ends the adapter with `code`, or by the end signal that came.
[[noreturn]] void finish(int code);
// The first executable "arj" along the host PATH that is not this program.
bool find_arj();
// Runs arj with `args` (after the program name) over g.arj_input_fd and
// hands each chunk of its output to `sink`.
ArjResult run_arj(const std::vector<const char*>& args, int cwd_fd, const Limits& limits,
                  const std::function<void(const char*, std::size_t)>& sink);
// Runs arj over `input_fd` (as /proc/self/fd/3.), or over the archive
// `archive` names when it is given, in `cwd_fd` and shows its output: all
// of it, or only when arj fails.
ArjResult run_shown(std::vector<const char*> args, int input_fd, int cwd_fd, const Limits& limits,
                    bool show_always, const char* archive = kArchiveArg);
// Ends the adapter as an arj that was broken off (or ended by a signal)
// calls for; returns otherwise.
void end_if_broken_off(const ArjResult& r);
// The exit code for arj's own.
int known_code(int code);
bool same_file(const struct stat& a, const struct stat& b);

// ------------------------------------------------------------- command_line.cc

// The archive and the destination as TELMOX names them (or --version).
void read_command_line();

// ------------------------------------------------------------- archive.cc

// The archive (or a volume) read through its descriptor.
class FdSource : public arj_headers::Source {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t pos, void* buf, std::size_t n) const override;

 private:
  int fd_;
  std::uint64_t size_;
};

void open_archive();
void read_headers();
void check_claims();
void check_space();

// ------------------------------------------------------------- extraction.cc

void open_target();
void make_staging();
[[noreturn]] void extract();
// Ends with exit code 2 when the destination was replaced.
void refuse_if_replaced();
bool is_disk_full(int err);
// Removes a set's volume copies, if any.
void remove_volume_copies();

// ------------------------------------------------------------- settling.cc

// Moves up what arj left in the private directory, removes the rest and
// the directory.
void remove_staging();
// `name`, or NAME.000, NAME.001, ... when it is taken in the destination.
std::string free_name(const std::string& name);
// Marks the file as the copy of the whole archive.
void mark_whole(int fd, const std::string& name);
// What an entry that is no regular file is, in words.
const char* kind_of(mode_t mode);
// Says what failed (with errno) and marks the settling failed.
void failed(const std::string& what);

}  // namespace arj_adapter
