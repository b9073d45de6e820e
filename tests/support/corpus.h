// The hostile-archive corpus: archives made at test time, each with the
// outcomes that a run of telmox over it may end with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// The work directory's host name (its code page 437 name in UTF-8). arj
// resolves hard-link targets from its current directory, so a target can
// walk through the work directory.
extern const char kWorkDirName[];

// How a run of telmox over one archive may end.
enum class Outcome {
  kNoViruses,     // exit 0, "No viruses" screen
  kViruses,       // exit 0, viruses-found screen, findings copied into the log
  kScanAborted,   // exit 0, abnormal-scan screen
  kArjError1,     // exit 0, ERROR(1) screen (not found or password)
  kArjError2,     // exit 0, ERROR(2) screen (fatal error, damaged archive)
  kCrcFailure,    // exit 0, CRC-failure screen
  kArjError6,     // exit 0, ERROR(6) screen
  kArjError9,     // exit 0, ERROR(9) screen
  kStop5,         // exit 5, ERROR(5) screen (disk full)
  kStop8,         // exit 8, ERROR(8) screen
  kFatal,         // a fatal I/O error: "Runtime error NNN", exit NNN
};
const char* outcome_name(Outcome o);

// Names that try to add lines of their own to the console or the log
// carry this word right after a line end.
inline constexpr const char kForged[] = "FORGED";

struct Case {
  std::string name;
  std::string archive;              // host file name in the start directory
  std::vector<std::string> extra;   // further files of the set (other volumes)
  bool holds_eicar = false;         // an EICAR member is inside
  std::vector<Outcome> allowed;
  std::vector<int> fatal_errors;    // allowed error numbers for kFatal
  bool needs_root = false;          // FIFOs and device nodes need root to be made
  int disk_mib = 0;                 // run on a disk of this size (a private tmpfs)
  int timeout_ms = 60000;
  std::string note;                 // what the case is about, for failure messages
};

// The names of all cases, in a fixed order.
std::vector<std::string> case_names();

// Writes the archive(s) of case `name` into `dir` (and may use `scratch` for
// files of its own) and returns its description.
Case make_case(const std::string& name, const std::string& dir, const std::string& scratch);

// Seeded damage for the mutation run: the same (seed, base) gives the same bytes.
struct Rng {
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next();                        // splitmix64
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
  uint64_t state;
};
std::string mutate(const std::string& bytes, uint64_t seed);

// Damage found by the mutation search that makes arj 3.10.22 die by a
// signal: mutate(mutation_seeds()[base], seed). The first killed its
// listing (SIGSEGV) within ARJ.EXE in a mutation run (whether it does
// depends on the archive's path); the second kills a plain extraction
// ("arj e -y -jo ARCHIVE DIR/", SIGABRT) after part of the archive.
struct CrashSeed {
  int base;
  uint64_t seed;
};
constexpr CrashSeed kListingCrash = {1, 757};
constexpr CrashSeed kExtractionCrash = {3, 1044};

// Seed archives for the mutation run, made by the writer (with compressed
// members taken from the real arj's output, re-wrapped with fixed fields so
// that the bytes are the same on every run).
std::vector<std::string> mutation_seeds(const std::string& scratch);

// A program's host path: the first on PATH (else /usr/bin/NAME).
std::string find_program(const std::string& name);
// The host's arj: the first "arj" on PATH.
std::string host_arj_path();

// Runs `argv` (no shell) in `cwd` with standard input empty and output to
// `out_path`; returns the wait status, or -1 when it could not start.
int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, int timeout_ms = 60000);

// A member as the real arj wrote it, taken from an archive's bytes.
struct RawMember {
  std::string name;
  uint8_t method = 0;
  uint32_t original_size = 0;
  uint32_t original_crc = 0;
  std::string data;
};
std::vector<RawMember> read_members(const std::string& archive);

}  // namespace hostile
