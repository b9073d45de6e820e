#include "tests/support/rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/support/arj_writer.h"

namespace hostile {

namespace {

void make_dir(const std::string& path, mode_t mode = 0755) {
  if (mkdir(path.c_str(), mode) != 0) throw std::runtime_error("mkdir " + path);
  // mkdir() filters the mode through the umask; chmod() then sets exactly the bits asked for.
  chmod(path.c_str(), mode);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Keys in `out` are paths relative to the first directory, such as "a/start/victim". `skip` must
// already be in lower case and counts only at the top level, where `rel` is empty; the recursion
// passes an empty list.
void walk(const std::string& dir, const std::string& rel, const std::vector<std::string>& skip,
          std::map<std::string, std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    // Recorded rather than passed over, so a directory that becomes unreadable between two
    // snapshots shows up as a difference.
    out[rel + "/"] = "unreadable directory";
    return;
  }
  // Names are collected first so that the directory is closed before the recursion, which keeps
  // deep trees from holding one open descriptor per level.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) {
    if (rel.empty() && std::find(skip.begin(), skip.end(), lower(n)) != skip.end()) continue;
    std::string path = dir + "/" + n;
    std::string key = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char desc[160];
    // st_mode carries the file type as well: a set-uid regular file reads 104755, a FIFO 010644.
    // Replacing a file by another kind of entry therefore changes the text.
    std::snprintf(desc, sizeof desc, "mode %06o size %lld", static_cast<unsigned>(st.st_mode),
                  static_cast<long long>(st.st_size));
    std::string v = desc;
    // A directory's modification time moves whenever an entry is made or removed in it, even if
    // the tree ends up as it was, so it is left out.
    if (!S_ISDIR(st.st_mode)) {
      std::snprintf(desc, sizeof desc, " mtime %lld.%09ld",
                    static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
      v += desc;
    }
    // Only regular files are opened; opening the sentinel FIFO for reading would block until a
    // writer came.
    if (S_ISREG(st.st_mode)) {
      // Read with the mode lifted for a moment, so that mode 0000 is no obstacle.
      int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      std::string data;
      if (fd >= 0) {
        char buf[65536];
        ssize_t k;
        while ((k = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(k));
        close(fd);
      }
      std::snprintf(desc, sizeof desc, " crc %08x", crc32(data));
      v += desc;
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t k = readlink(path.c_str(), buf, sizeof buf);
      // readlink() adds no terminating zero, so the length must come from its result.
      v += " -> " + std::string(buf, k > 0 ? static_cast<size_t>(k) : 0);
    }
    out[key] = v;
    // The type comes from lstat(), so a link to a directory is recorded but not entered, and link
    // cycles cannot trap the walk.
    if (S_ISDIR(st.st_mode)) walk(path, key, {}, out);
  }
}

}  // namespace

// Only the path is taken from `t`, whose destructor removes the whole layout, so `t` has to
// outlive the use of the rig.
Rig::Rig(harness::TempDir& t) {
  root = t.path;
  home = root + "/home";
  spy = root + "/spy";
  tree = root + "/s";
  start = tree + "/a/start";
  scratch = root + "/x";
  make_dir(home);
  make_dir(spy);
  make_dir(scratch);

  harness::copy_file(harness::bin_dir() + "/telmox", home + "/telmox");
  // A copy, not a link: stand_in::own_dir() goes by /proc/self/exe, which would resolve a link to
  // the build directory, away from the target file written next.
  harness::copy_file(harness::test_bin_dir() + "/scan_probe", home + "/SCAN.EXE");
  harness::write_file(home + "/probe.target", harness::bin_dir() + "/SCAN.EXE\n");
  if (symlink((harness::bin_dir() + "/ARJ.EXE").c_str(), (home + "/ARJ.EXE").c_str()) != 0)
    throw std::runtime_error("cannot link ARJ.EXE");
  harness::write_file(home + "/TELMOX.INI", home + "/SCAN.EXE\r\n" + home +
                                                "/ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
  harness::copy_file(harness::test_bin_dir() + "/arj_spy", spy + "/arj");
  harness::write_file(spy + "/arj_spy.target", host_arj_path() + "\n");

  // The sentinel tree: set-uid and unreadable files, a link, a FIFO, at
  // every level from the tree's top down to the start directory.
  make_dir(tree);
  make_dir(tree + "/sub");
  make_dir(tree + "/a");
  make_dir(start);
  for (const std::string& d : {tree, tree + "/a", start}) {
    // The text includes the directory, so the same file name has a different checksum at each
    // level and swapped files are noticed.
    harness::write_file(d + "/victim", "sentinel " + d + "\n", 04755);
    harness::write_file(d + "/keep.txt", "keep " + d + "\n");
  }
  harness::write_file(tree + "/ro.txt", "read-only\n", 0444);
  harness::write_file(tree + "/zero", "mode 0000\n", 0);
  harness::write_file(tree + "/sub/inner.txt", "inner\n");
  if (symlink("keep.txt", (tree + "/lnk").c_str()) != 0)
    throw std::runtime_error("cannot make the sentinel link");
  if (mkfifo((tree + "/fifo").c_str(), 0644) != 0)
    throw std::runtime_error("cannot make the sentinel FIFO");
}

harness::Result Rig::run(const std::string& spec, int timeout_ms, bool pty, int disk_mib,
                         const std::string& archive) const {
  harness::Options o;
  o.argv = {home + "/telmox", spec};
  if (disk_mib > 0) {
    // The shell gets the paths and `spec` as $0 to $3, so their characters are not parsed as
    // script. The chain stops at the first failing step, before telmox starts. The cd is needed
    // although cwd is already `start`: the old current directory lies beneath the new mount. With
    // exec, telmox takes the shell's place, so its exit code or signal is what the harness sees.
    o.argv = {find_program("unshare"), "-m", "--propagation", "private", "sh", "-c",
              "mount -t tmpfs -o size=" + std::to_string(disk_mib) +
                  "m hostile \"$0\" && cp \"$1\" \"$0\"/ && cd \"$0\" && exec \"$2\" \"$3\"",
              start, scratch + "/" + archive, home + "/telmox", spec};
  }
  o.cwd = start;
  const char* path = std::getenv("PATH");
  // The spy directory comes first so that a lookup of "arj" finds the spy before the host's
  // program.
  o.env = {{"PATH", spy + ":" + (path ? path : "/usr/bin:/bin")}};
  o.pty = pty;
  o.timeout_ms = timeout_ms;
  return harness::run(o);
}

std::string Rig::log() const {
  // The check comes first because read_file() fails the test on a missing file.
  return harness::exists(home + "/TELMOX.LOG") ? harness::read_file(home + "/TELMOX.LOG") : "";
}

std::vector<std::vector<std::string>> Rig::scans() const {
  std::vector<std::vector<std::string>> out;
  if (!harness::exists(home + "/probe.log")) return out;
  std::stringstream s(harness::read_file(home + "/probe.log"));
  std::string line;
  while (std::getline(s, line)) {
    // A "call" line opens a new list and the lines after it belong to that call. A call without
    // entries yields an empty list; lines before the first "call" are dropped.
    if (line == "call") out.emplace_back();
    else if (!out.empty()) out.back().push_back(line);
  }
  return out;
}

std::vector<std::string> Rig::arj_runs() const {
  std::vector<std::string> out;
  if (!harness::exists(spy + "/arj_spy.log")) return out;
  std::stringstream s(harness::read_file(spy + "/arj_spy.log"));
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

std::vector<std::string> Rig::unsafe_scan_entries() const {
  std::vector<std::string> out;
  for (const auto& call : scans())
    for (const std::string& entry : call) {
      unsigned mode = 0;
      unsigned long links = 0;
      // Expects a type letter, one separator, an octal mode and a link count. "f 644 1" passes,
      // while "f 4755 1" (set-uid) and "f 644 2" (a second hard link) are returned. A line that
      // does not parse is returned too.
      if (entry.size() < 2 || std::sscanf(entry.c_str() + 2, "%o %lu", &mode, &links) != 2 ||
          entry[0] != 'f' || (mode & 07000) != 0 || links != 1)
        out.push_back(entry);
    }
  return out;
}

void Rig::clear_records() const {
  // Results are ignored, since a record may not exist yet. TELMOX.LOG is left in place.
  unlink((home + "/probe.log").c_str());
  unlink((spy + "/arj_spy.log").c_str());
}

std::map<std::string, std::string> snapshot(const std::string& dir,
                                            const std::vector<std::string>& skip) {
  std::map<std::string, std::string> out;
  std::vector<std::string> lowered;
  // walk() compares against lower-case names, so "TELMOX.LOG" here also leaves out "telmox.log".
  for (const std::string& s : skip) lowered.push_back(lower(s));
  walk(dir, "", lowered, out);
  return out;
}

// A renamed entry appears twice, as "gone" under its old key and "new" under the other.
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    if (it == after.end()) out.push_back("gone: " + harness::escape(k) + " (" + v + ")");
    else if (it->second != v)
      out.push_back("changed: " + harness::escape(k) + " (" + v + " -> " + it->second + ")");
  }
  for (const auto& [k, v] : after)
    if (!before.count(k)) out.push_back("new: " + harness::escape(k) + " (" + v + ")");
  return out;
}

std::vector<std::string> console_controls(const std::string& b) {
  std::vector<std::string> out;
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. The offset reported is that of
    // 0xC2; a byte in that range without 0xC2 before it is not reported.
    bool c1 = c == 0xC2 && i + 1 < b.size() && static_cast<unsigned char>(b[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(b[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F || c1) {
      char line[64];
      std::snprintf(line, sizeof line, "%zu: \\x%02X%s", i, c, c1 ? " (C1)" : "");
      // Up to 20 bytes of context precede the control: at offset 30 the excerpt covers 10 to 49,
      // at offset 5 it starts at 0. The test avoids unsigned wrap-around.
      out.push_back(std::string(line) + " near \"" +
                    harness::escape(b.substr(i >= 20 ? i - 20 : 0, 40)) + "\"");
    }
  }
  return out;
}

std::vector<std::string> log_controls(const std::string& b) {
  std::vector<std::string> out;
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    // Bytes from 0x80 up are printable in code page 437, so there is no C1 test here.
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) {
      char line[64];
      std::snprintf(line, sizeof line, "%zu: \\x%02X", i, c);
      out.push_back(std::string(line) + " near \"" +
                    harness::escape(b.substr(i >= 20 ? i - 20 : 0, 40)) + "\"");
    }
  }
  return out;
}

// The checks run in order: signal, runtime error, report screen. When `known` is false, `outcome`
// may hold a default or a partial match, so callers should look at `known` first.
Observed classify(const harness::Result& r) {
  Observed o;
  if (r.signal != 0) {
    o.why = "telmox ended by signal " + std::to_string(r.signal);
    return o;
  }
  std::string text = r.console + r.out;
  size_t fatal = text.find("Runtime error ");
  if (r.exit_code != 0 && fatal != std::string::npos) {
    // "Runtime error " is 14 characters long, and up to three characters after it are read as the
    // number. "Runtime error 103" counts as kFatal only with exit code 103.
    o.fatal_error = std::atoi(text.substr(fatal + 14, 3).c_str());
    if (o.fatal_error == r.exit_code) {
      o.known = true;
      o.outcome = Outcome::kFatal;
    } else {
      o.why = "runtime error " + std::to_string(o.fatal_error) + " with exit code " +
              std::to_string(r.exit_code);
    }
    return o;
  }
  struct Marker {
    Outcome outcome;
    int exit_code;
    const char* text;
  };
  // The texts are searched for byte by byte, so their spelling must stay exactly as the programs
  // print it.
  static const Marker markers[] = {
      {Outcome::kNoViruses, 0, "No viruses we're encountered"},
      {Outcome::kViruses, 0, "virii we're discovered"},
      {Outcome::kScanAborted, 0, "abnormal termination of SCAN.EXE"},
      {Outcome::kArjError1, 0, "ERROR(1):ARJ.EXE"},
      {Outcome::kArjError2, 0, "ERROR(2):ARJ.EXE"},
      {Outcome::kCrcFailure, 0, "failed ARJ' CRC test"},
      {Outcome::kArjError6, 0, "ERROR(6):ARJ"},
      {Outcome::kArjError9, 0, "ERROR(9):The archive"},
      {Outcome::kStop5, 5, "ERROR(5):The disk"},
      {Outcome::kStop8, 8, "ERROR(8):Not enough"},
  };
  int found = 0;
  for (const Marker& m : markers) {
    if (text.find(m.text) == std::string::npos) continue;
    // Counts distinct markers, not occurrences, so a screen drawn twice still counts once.
    ++found;
    o.outcome = m.outcome;
    o.known = m.exit_code == r.exit_code;
  }
  // Exactly one marker must match. None, or two different ones, makes the run unknown even if an
  // exit code fitted; a single "ERROR(5):The disk" with exit code 0 is unknown through the branch
  // below.
  if (found != 1) {
    o.known = false;
    o.why = std::to_string(found) + " report screens, exit code " + std::to_string(r.exit_code);
  } else if (!o.known) {
    o.why = std::string(outcome_name(o.outcome)) + " with exit code " +
            std::to_string(r.exit_code);
  }
  return o;
}

}  // namespace hostile
