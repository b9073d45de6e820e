// Test harness: runs the built programs in fresh temporary directories,
// under a pseudo-terminal (to read the screen and type keys) or without
// one, and drives the programmable fake tool that stands in for ARJ.EXE and
// SCAN.EXE.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace harness {

std::string bin_dir();       // build/bin: telmox, kalvorin, ARJ.EXE, SCAN.EXE
std::string test_bin_dir();  // build/tests/bin: fake_tool, alloc counter, ...
std::string source_dir();

// A fresh temporary directory with a short path (/tmp/tx.AbC123, or
// `prefix` and six characters), reachable for every user, removed with
// everything in it by the destructor, read-only entries included.
struct TempDir {
  explicit TempDir(const std::string& prefix = "/tmp/tx.");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// Points `value`, a path in bin_dir(), at its copy that a user of another
// kind can reach, when bin_dir() lies in a directory closed to others.
void reachable_for_others(std::string& value);

// The names in a directory, sorted, "." and ".." left out; none when it
// cannot be read.
std::vector<std::string> entries(const std::string& dir);

// Removes a file or a whole tree, making read-only directories writable on
// the way. Missing is fine.
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);  // bytes; a missing file fails the test
void write_file(const std::string& path, const std::string& bytes, int mode = 0644);
bool exists(const std::string& path);  // lstat: a dangling link exists
bool program_running(const std::string& path);  // a process whose program file is `path`
void copy_file(const std::string& from, const std::string& to);  // keeps the mode bits
std::string escape(const std::string& bytes);  // printable form for failure messages
// The EICAR anti-virus test file, put together at run time so that no
// source file holds it whole.
std::string eicar();

struct Options {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;                // start directory ("" = ours)
  std::vector<std::pair<std::string, std::string>> env;  // set/override (PATH etc.)
  // Runs under a new pseudo-terminal as its controlling terminal: 80x25,
  // input side as a terminal starts (ICANON, ISIG, ECHO), output
  // post-processing off so the bytes are exactly what the program wrote.
  // Without it the program runs in a new session with no controlling
  // terminal at all and standard input from a pipe.
  bool pty = true;
  bool stdout_to_pipe = true;  // standard output captured apart from the terminal
  std::string stdin_data;      // no-pty runs: fed to standard input, then end of file
  int timeout_ms = 60000;      // the run is killed and the test fails after this
  // "" = as we are; "nobody" = uid/gid 65534, no groups. Such a run takes
  // argv[0] and the values of `env` that lie in bin_dir() from a copy of
  // bin_dir() the user can reach, when bin_dir() lies in a directory closed
  // to others.
  std::string run_as;
  // With run_as "nobody": the supplementary groups of the run (by number),
  // as a member of those groups has them.
  std::vector<unsigned> run_groups;
};

struct Result {
  int exit_code = -1;   // when it ended normally
  int signal = 0;       // when it was killed by a signal
  std::string console;  // everything written to the pseudo-terminal (or to stdout without pty)
  std::string out;      // everything written to standard output (when stdout_to_pipe)
  std::string err;      // everything written to standard error (always a pipe of its own)
  double seconds = 0;   // wall time
};

// Runs to the end (no keys typed).
Result run(const Options& o);

// An interactive run.
class Session {
 public:
  explicit Session(const Options& o);  // starts the program
  ~Session();                          // kills it if still running
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Types bytes on the terminal ("\x1b[A" = Up, "\x03" = Ctrl-C). Waits
  // first (up to one second) until the program has put the terminal in raw
  // mode to read a key, so keys are not typed ahead into a cooked terminal.
  void send(const std::string& bytes);
  // Waits until `marker` appears in the console output after the end of the
  // previous successful wait; on timeout (or the program's end) fails the
  // test with the escaped screen and the last keys sent.
  bool wait_for(const std::string& marker, int timeout_ms = 10000);
  // Ctrl-C as the terminal sends it: the interrupt character, at once.
  void interrupt();
  Result finish(int timeout_ms = 60000);  // waits for the end, returns everything
  // False once the program has ended or left the terminal (then send()
  // must not be called).
  bool running();
  int pid() const;
  const std::string& console() const;  // the console output so far

  struct Impl;

 private:
  Impl* impl_;
};

// The allocation counter preloaded into a run (and the programs it starts):
// each program that ends appends "FIGURE PROGRAM" to `record`, FIGURE its
// heap calls (kAllocations) or its peak resident memory in KiB (kPeakMemory).
enum class Counted { kAllocations, kPeakMemory };
void preload_counter(Options& o, Counted what, const std::string& record);
// The last figure `record` holds for `program` (its file name); -1 if none.
long counted(const std::string& record, const std::string& program);

// The fake tool: one programmable program copied in as ARJ.EXE or SCAN.EXE.
struct FakeCall {
  std::string cwd;                   // host path of its current directory
  std::vector<std::string> args;     // argv[1..], exactly
  std::vector<std::string> entries;  // names in its current directory at start, sorted (not . ..)
};
// Copies test_bin_dir()/fake_tool to dir/name (mode 0755) and gives it a
// plan: line i of `plan` drives the i-th call; calls past the end use the
// last line. Any earlier record of calls is removed.
void install_fake_tool(const std::string& dir, const std::string& name,
                       const std::vector<std::string>& plan = {"exit=0"});
// Replaces the plan; the next call runs its first line (and the next call
// of each key its first keyed line, "?KEY ..."). The record stays.
void set_fake_plan(const std::string& dir, const std::string& name,
                   const std::vector<std::string>& plan);
std::vector<FakeCall> fake_calls(const std::string& dir, const std::string& name);
// Percent-encodes a value for a plan line (space, CR, LF, "%", ":", controls).
std::string fake_encode(const std::string& value);

}  // namespace harness
