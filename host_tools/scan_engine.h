// The virus engine behind SCAN.EXE (libclamav), and what one file's scan
// found.
//
// The engine calls clean much that it did not look at: a file or nesting
// beyond its limits, an encrypted member, a member it could not unpack for
// want of temporary space. Engine::scan() turns each of those into an
// "unexamined" item with its reason, so the caller never reports such a
// file as clean:
// - limits: the engine's own heuristic alerts Heuristics.Limits.Exceeded.*;
// - encryption: the engine's container metadata (every member it lists,
//   with its encryption bit: Zip, RAR, 7z, ARJ, ...) and its heuristic
//   alerts Heuristics.Encrypted.* (archives, documents);
// - anything the engine logs as an error while it scans a file (a member
//   that could not be written out, a temporary directory that could not be
//   made), and any scan that ends with an error code.
// The engine's clean-file cache is off, so every file is inspected anew.
#pragma once

#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

struct cl_engine;

namespace scan {

// Set from the SIGINT handler when the user presses Ctrl-C: the engine
// stops at its next layer, and the adapter ends by SIGINT without a report.
extern volatile sig_atomic_t g_interrupted;

struct Item {
  std::string where;   // display path: the file, then "/member" per archive level
  std::string what;    // signature name (finding) or reason (unexamined)
};

struct FileResult {
  std::vector<Item> findings;    // signature matches, one per infected object
  std::vector<Item> unexamined;  // parts that were not examined in full
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads every database in `dir` and compiles the engine. False with
  // `error` set when nothing usable was loaded.
  bool load(const std::string& dir, std::string& error);

  // Scans the open regular file `fd`; `display` names it in the results.
  FileResult scan(int fd, const std::string& host_name, const std::string& display);

  unsigned signatures() const { return signatures_; }
  std::string version() const;
  std::uint32_t database_version() const;

 private:
  cl_engine* engine_ = nullptr;
  unsigned signatures_ = 0;
  std::string temp_dir_;
};

}  // namespace scan
