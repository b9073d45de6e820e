// The fault loop's machinery: runs a program built on the fault-injecting
// platform layer with host call N failing (DOS_FAULT="N:ERRNO[:p]"), reads
// back how many calls it made and whether the fault came
// (DOS_FAULT_REPORT), checks that the run ended in a documented way, and
// keeps the figures of a whole loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_paths.h"
#include "tests/support/harness.h"

namespace fault_loop {

// One fault to inject: call `at` (1-based) fails with `error`, once or,
// when persistent, from then on. at == 0: no fault.
struct Fault {
  std::uint64_t at = 0;
  int error = 0;
  bool persistent = false;

  std::string text() const {
    return std::to_string(at) + ":" + std::to_string(error) + (persistent ? ":p" : "");
  }
};

// FAULT_LOOP_ONLY="N:ERRNO[:p]" narrows a loop to that one fault, for
// looking into a defect it found; `all` otherwise.
inline std::vector<Fault> only_or(std::vector<Fault> all) {
  const char* only = std::getenv("FAULT_LOOP_ONLY");
  if (!only) return all;
  Fault f;
  char* end = nullptr;
  f.at = std::strtoull(only, &end, 10);
  if (*end == ':') f.error = int(std::strtol(end + 1, &end, 10));
  f.persistent = std::string(end) == ":p";
  return {f};
}

// What the program said at its end about the hook.
struct Count {
  bool present = false;
  std::uint64_t calls = 0;
  bool fired = false;
};

inline Count read_count(const std::string& path) {
  Count c;
  if (!harness::exists(path)) return c;
  std::string text = harness::read_file(path);
  unsigned long long calls = 0;
  int fired = 0;
  // The last line counts: a program that ran a child on the same layer
  // would add lines of its own before it.
  std::size_t at = text.rfind("calls=");
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, "calls=%llu fired=%d", &calls, &fired) == 2) {
    c.present = true;
    c.calls = calls;
    c.fired = fired != 0;
  }
  return c;
}

// Adds the two switches of the hook to a run's options.
// Every listing is read again at its next use (DOS_FAULT_RELIST), so that
// the count of host calls does not depend on how fast the run goes.
inline void arm(harness::Options& o, const Fault& f, const std::string& report_path) {
  o.env.push_back({"DOS_FAULT_REPORT", report_path});
  o.env.push_back({"DOS_FAULT_RELIST", "1"});
  if (f.at != 0) o.env.push_back({"DOS_FAULT", f.text()});
}

// Exit codes of the reports, and the error numbers a fatal I/O error may
// end with.
inline const std::set<int> kReportCodes = {0, 4, 5, 8, 10, 11, 12, 255};
inline const std::set<int> kFatalErrors = {2,   3,   5,   6,   8,   11,  15,  18,
                                           100, 101, 104, 105, 150, 152, 162};

// The fatal I/O error's line at the end of standard output, if any:
// "Runtime error NNN at PLACE." and CR LF. Returns the number, or -1.
inline int fatal_error_number(const std::string& out) {
  static const std::regex line("Runtime error ([0-9]{3}) at [^\r\n]*\\.\r\n$");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return -1;
  return std::stoi(m[1]);
}

// Checks the way a run ended; returns "" when it is a documented one, else
// what is wrong. `programs_codes`: the exit codes the program documents
// besides fatal I/O errors.
inline std::string check_ending(const harness::Result& r, const std::set<int>& program_codes) {
  if (r.signal != 0) return "killed by signal " + std::to_string(r.signal);
  int fatal = fatal_error_number(r.out);
  if (fatal >= 0) {
    if (fatal != r.exit_code)
      return "fatal error line says " + std::to_string(fatal) + ", exit code " +
             std::to_string(r.exit_code);
    if (!kFatalErrors.count(fatal)) return "undocumented error number " + std::to_string(fatal);
    return "";
  }
  if (r.out.find("Runtime error") != std::string::npos)
    return "malformed fatal error line: " + harness::escape(r.out);
  if (!program_codes.count(r.exit_code))
    return "exit code " + std::to_string(r.exit_code) + " without a fatal error line";
  return "";
}

// How many runs go at once: up to 8, or FAULT_LOOP_THREADS.
inline unsigned threads() {
  if (const char* t = std::getenv("FAULT_LOOP_THREADS")) return unsigned(std::max(1, std::atoi(t)));
  return std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
}

// Runs job(i, t) for every i in [0, n) on threads() threads; t is the
// thread's number, so that each thread can keep a slot of its own.
inline void parallel_for(std::size_t n, const std::function<void(std::size_t, unsigned)>& job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads(); ++t)
    pool.emplace_back([&, t] {
      for (std::size_t i; (i = next++) < n;) job(i, t);
    });
  for (std::thread& t : pool) t.join();
}

// Removes everything inside `dir`, keeping `dir` itself.
inline void empty_dir(const std::string& dir) {
  for (const std::string& n : harness::entries(dir)) harness::remove_tree(dir + "/" + n);
}

// Where a loop's runs live. A program on the platform reads the listing of
// every directory above its own, with host calls that follow the entries
// there (a read per block of names, room for more names), so the runs must
// not sit where others come and go (as in /tmp): each loop has its own
// directory in the build tree, made when the build is configured
// (FAULT_LOOP_DIR/NAME; one loop at a time), emptied at the
// start, with nine fixed slots (S0 ... S8, or one per thread and one more
// when there are more threads), all made before the first run. A run makes
// its files inside one slot and removes them at its end, so every run sees
// the same directories above its own. Thread t runs in slot t; the run
// without a fault, kept to the end, in the last one. dos[i] is the DOS form
// of slot i.
class Slots {
 public:
  explicit Slots(const std::string& name) : dir_(base() + "/" + name) {
    // Made once and never removed: the loops run at the same time, each
    // below the one directory.
    mkdir(base().c_str(), 0755);
    mkdir(dir_.c_str(), 0755);
    lock_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0)
      ADD_FAILURE() << dir_ << " is in use by another run of this loop (FAULT_LOOP_DIR chooses another)";
    empty_dir(dir_);
    for (unsigned i = 0; i < std::max(9u, threads() + 1); ++i) {
      std::string slot = dir_ + "/S" + std::to_string(i);
      EXPECT_EQ(mkdir(slot.c_str(), 0755), 0) << slot;
      paths.push_back(slot);
      Text<255> form;
      EXPECT_EQ(dos::dos_path_of_host(slot.c_str(), form), 0) << slot;
      dos.emplace_back(form.c_str());
    }
  }
  ~Slots() {
    for (const std::string& slot : paths) harness::remove_tree(slot);
    if (lock_ >= 0) close(lock_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  std::vector<std::string> paths, dos;
  const std::string& dir() const { return dir_; }

 private:
  // FAULT_LOOP_DIR in the environment, for loops run side by side by hand.
  static std::string base() {
    const char* dir = std::getenv("FAULT_LOOP_DIR");
    return dir ? dir : FAULT_LOOP_DIR;
  }
  std::string dir_;
  int lock_ = -1;
};

// One run's files in its slot, removed at the end (the slot stays).
struct SlotFiles {
  explicit SlotFiles(const std::string& slot) : path(slot) {}
  ~SlotFiles() { empty_dir(path); }
  SlotFiles(const SlotFiles&) = delete;
  SlotFiles& operator=(const SlotFiles&) = delete;
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
  std::string path;
};

// The figures of one loop: runs, faults that fired, outcomes by exit code,
// and the defects seen (each with the fault that showed it).
class Tally {
 public:
  void add(const Fault& f, const Count& c, int exit_code, const std::string& defect) {
    std::lock_guard<std::mutex> lock(mu_);
    ++runs_;
    if (c.fired) ++fired_;
    ++by_exit_[exit_code];
    if (!defect.empty()) defects_.push_back("DOS_FAULT=" + f.text() + ": " + defect);
  }
  // A run that took another path than the run without a fault before
  // its fault: a defect of a fixed experiment.
  void diverged(const Fault& f, const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    divergences_.push_back("DOS_FAULT=" + f.text() + ": " + what);
  }
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    ++notes_[what];
  }
  int runs() const { return runs_; }
  int fired() const { return fired_; }
  const std::vector<std::string>& defects() const { return defects_; }
  const std::vector<std::string>& divergences() const { return divergences_; }

  std::string summary(const std::string& name, std::uint64_t calls, double seconds) const {
    std::ostringstream s;
    s << name << ": " << calls << " host calls without a fault; " << runs_ << " runs, " << fired_
      << " faults injected, " << seconds << " s; exit codes:";
    for (const auto& [code, n] : by_exit_) s << " " << code << "x" << n;
    for (const auto& [what, n] : notes_) s << "; " << what << ": " << n;
    return s.str();
  }

 private:
  std::mutex mu_;
  int runs_ = 0, fired_ = 0;
  std::map<int, int> by_exit_;
  std::map<std::string, int> notes_;
  std::vector<std::string> defects_, divergences_;
};

// Fails the test with the defects found (the first 20 shown, or as many
// as FAULT_LOOP_SHOW says).
inline void expect_no_defects(const Tally& t, bool fixed = true) {
  std::size_t limit = std::getenv("FAULT_LOOP_SHOW") ? std::size_t(std::atoi(std::getenv("FAULT_LOOP_SHOW"))) : 20;
  std::vector<std::string> d = t.defects();
  if (fixed) d.insert(d.end(), t.divergences().begin(), t.divergences().end());
  std::sort(d.begin(), d.end());
  std::ostringstream s;
  for (std::size_t i = 0; i < d.size() && i < limit; ++i) s << d[i] << "\n";
  EXPECT_TRUE(d.empty()) << d.size() << " runs ended badly:\n" << s.str();
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The directories above a loop's slots as they stood when it began: an
// entry that another program adds or removes in one of them meanwhile
// changes how many host calls a run makes. changed() names the first that
// is no longer as it was, or gives "".
class Ancestors {
 public:
  explicit Ancestors(const std::string& dir) {
    char real[4096];
    std::string d = realpath(dir.c_str(), real) ? real : dir;
    for (;;) {
      struct stat st {};
      stat(d.c_str(), &st);
      stamps_.push_back({d, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
      if (d == "/" || d.empty()) break;
      std::size_t slash = d.rfind('/');
      d = slash == 0 ? "/" : d.substr(0, slash);
    }
  }
  std::string changed() const {
    for (const Stamp& s : stamps_) {
      struct stat st {};
      stat(s.dir.c_str(), &st);
      if (st.st_ino != s.ino || st.st_mtim.tv_sec != s.sec || st.st_mtim.tv_nsec != s.nsec) return s.dir;
    }
    return "";
  }

 private:
  struct Stamp {
    std::string dir;
    ino_t ino;
    time_t sec;
    long nsec;
  };
  std::vector<Stamp> stamps_;
};

// Runs `loop` (one whole loop, into the tally it is given), once more
// when a directory above the slots changed meanwhile. When that happens
// again (a build tree in /tmp, where the other tests come and go), the
// loop is no fixed experiment: its runs must still end as documented, but
// those that took another path before their fault are only counted.
inline void steady_loop(const Slots& slots, const std::function<void(Tally&)>& loop) {
  for (int attempt = 1;; ++attempt) {
    Ancestors above(slots.dir());
    Tally tally;
    loop(tally);
    std::string changed = above.changed();
    if (changed.empty() || attempt == 2) {
      if (!changed.empty())
        std::printf("%s changed during the loop again: not a fixed experiment; %zu runs took another "
                    "path before their fault\n",
                    changed.c_str(), tally.divergences().size());
      expect_no_defects(tally, changed.empty());
      return;
    }
    std::printf("%s changed during the loop; once more\n", changed.c_str());
  }
}

}  // namespace fault_loop
