// SCAN.EXE's in-process engine: libclamav, loaded at every launch from a
// signature directory.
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
//
// Without signatures the engine serves another engine that shows nothing
// of what it finds inside a file (clamd): look() goes through a file as
// scan() does and finds the layers that engine cannot open either.
#pragma once

#include <cstdint>
#include <string>

#include "host_tools/scan/engine.h"
#include "host_tools/scan/verdicts.h"

struct cl_engine;

namespace scan {

class LibclamavEngine : public Engine {
 public:
  // `refused_clamd`: the system's clamd that answered but failed the
  // probes ("unix:PATH", "" for none), for the set-up's note.
  LibclamavEngine(std::string database_dir, std::string refused_clamd)
      : database_(std::move(database_dir)), refused_clamd_(std::move(refused_clamd)) {}
  // An engine without signatures, for look() alone.
  LibclamavEngine() = default;
  ~LibclamavEngine() override;

  // Opens the engine library, once per process; start() does it too. False
  // with `error` set when it cannot be loaded.
  static bool load_library(std::string& error);
  // The engine library's own version ("1.4.6"); loads the library.
  static bool library_version(std::string& version, std::string& error);
  // Sets up the message digests that every scan uses (the engine names its
  // temporary files by one): a few milliseconds at the first scan, which
  // another thread can spend while the engine starts. Needs the library.
  static void set_up_digests();
  // Loads every database in the directory (none for an engine without
  // signatures) and compiles the engine; the time it took goes into the
  // Engine line.
  bool start(std::string& error) override;
  std::string describe() const override;
  bool looks_inside() const override { return true; }
  FileResult scan(int fd, const std::string& host_name, const std::string& display) override;
  // Only the bundled test signatures, or a slow load of the signatures.
  std::string set_up_note() const override;
  // Looks into a file that `verdicts` has scanned and called clean, layer
  // by layer as scan() does (archives, mail, documents, ...): a container
  // that the engine cannot unpack goes through the second unpacker, and
  // each member it writes out is scanned by `verdicts`, then, when that
  // calls it clean, looked into in turn. Whatever could not be examined in
  // full comes back as with scan().
  FileResult look(int fd, const std::string& host_name, const std::string& display, Verdicts& verdicts);
  // Removes the temporary directory. The compiled engine is not freed: with
  // a full-size database that takes long, and the process ends right after
  // anyway.
  void finish() override;
  // The temporary directory that start() made is still there.
  bool temp_dir_present() const;

 private:
  std::string database_;
  std::string refused_clamd_;
  cl_engine* engine_ = nullptr;
  unsigned signatures_ = 0;
  double load_seconds_ = 0;
  std::string temp_dir_;
};

}  // namespace scan
