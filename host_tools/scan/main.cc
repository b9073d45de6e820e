// SCAN.EXE for this host: the command-line virus scanner that TELMOX starts,
// over the libclamav engine, in process or in running clamd engines.
//
//   SCAN.EXE TARGET [/switch/switch...] [/report REPORTFILE]
//   SCAN.EXE --version
//
// TARGET and REPORTFILE are DOS paths, resolved through the platform layer
// as TELMOX resolves them. Every regular file below TARGET is scanned,
// hidden ones included; links are never followed and other entries that
// are not regular files are skipped. "/m" together with "/chkhi" (and no
// "/nomem") also scans the program files of the running processes. Other
// switches are accepted and ignored.
//
// The engine is chosen as engines.h says: clamd engines the settings
// name, else the system's clamd, else the in-process one. Through clamd
// the walk (container_walk.h) looks into what clamd calls clean, with the
// look service (look_service.h) when one can be had.
//
// "--version" prints the adapter's version and the engine library's on
// standard output, without loading signatures or asking a clamd.
//
// The report file's layout is common/scan_report.h; report.h writes its
// lines. Exit codes: 0 nothing found, 1 at least one finding, 2 the engine
// or its signatures could not be loaded (or a clamd refused, or the
// settings are wrong), or something could not be examined in full (and
// nothing was found).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_tools/host_calls.h"
#include "host_tools/scan/clamd_engine.h"
#include "host_tools/scan/container_walk.h"
#include "host_tools/scan/engine.h"
#include "host_tools/scan/engines.h"
#include "host_tools/scan/libclamav_engine.h"
#include "host_tools/scan/look_client.h"
#include "host_tools/scan/look_protocol.h"
#include "host_tools/scan/look_service.h"
#include "host_tools/scan/report.h"
#include "host_tools/scan/set_up_note.h"
#include "host_tools/scan/text.h"
#include "host_tools/scan/whole_archive.h"
#include "common/scan_report.h"
#include "host_tools/crc32.h"

// In a build with the address sanitizer: the engine and what the library
// keeps are left to the end of the process on purpose (freeing a full
// database takes seconds), and the leak check would end every run with its
// own exit code 1, which means "viruses found" to TELMOX.
#if defined(__SANITIZE_ADDRESS__)
#define SCAN_EXE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCAN_EXE_ASAN 1
#endif
#endif
#ifdef SCAN_EXE_ASAN
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
#include "platform/dos.h"
#include "platform/host_paths.h"

namespace scan {
volatile sig_atomic_t g_interrupted = 0;
}  // namespace scan

namespace {

constexpr int kMaxDepth = 200;

struct Request {
  std::string target = ".";    // DOS path, code page 437
  bool target_given = false;
  std::string report;          // DOS path of the report file; empty: none
  bool memory = false;         // "/m" with "/chkhi" and no "/nomem"
  std::string words;           // the words as given, for the header
};

struct Run {
  Request request;
  scan::Engine* engine = nullptr;  // never freed: the process ends after the scan
  std::vector<std::string> lines;  // report lines after the header
  scan::report::Tally tally;
  dos::Date start_date{};          // when the scan began, for the header
  dos::Time start_time{};
  bool report_seen = false;        // the report file exists inside the target
  dev_t report_dev = 0;
  ino_t report_ino = 0;
};

Run run;

void console_line(const std::string& text) {
  std::string line = text + "\r\n";
  dos::console_write(line.data(), line.size());
}

void add_line(const std::string& text) {
  run.lines.push_back(text);
  console_line(text);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

void read_request() {
  Request& r = run.request;
  int count = dos::argument_count();
  bool want_report = false;
  for (int i = 1; i <= count; ++i) {
    Text<255> arg;
    dos::argument(i, arg);
    std::string word(arg.data(), arg.size());
    if (!r.words.empty()) r.words += ' ';
    r.words += word;
    if (want_report) {
      r.report = word;
      want_report = false;
      continue;
    }
    if (!word.empty() && word[0] == '/') {
      bool m = false, chkhi = false, nomem = false;
      std::size_t pos = 0;
      while (pos < word.size()) {
        std::size_t next = word.find('/', pos + 1);
        std::string sw = lower(word.substr(pos + 1, next == std::string::npos ? std::string::npos
                                                                              : next - pos - 1));
        if (sw == "m") m = true;
        if (sw == "chkhi") chkhi = true;
        if (sw == "nomem") nomem = true;
        if (sw == "report") want_report = true;
        pos = next == std::string::npos ? word.size() : next;
      }
      if (m && chkhi) r.memory = true;
      if (nomem) r.memory = false;
      continue;
    }
    if (!r.target_given) {
      r.target = word;
      r.target_given = true;
    }
  }
}

// `to_make`: the path of a file to be made there. The report is: a new one
// is made under its DOS name in upper case, so the next launch, and TELMOX
// reading it, find it without listing its directory, which is the whole
// collection being checked.
std::string host_of(const std::string& dos_path, dos::Error& error, bool to_make = false) {
  char buf[4096];
  error = to_make ? dos::host_path_to_make(dos_path.c_str(), buf, sizeof buf)
                  : dos::host_path(dos_path.c_str(), buf, sizeof buf);
  return error == dos::kOk ? std::string(buf) : std::string();
}

// The report's header, made when the scan is over, so that the Engine line
// names what the engine really was (a clamd's version, one left out).
std::vector<std::string> header(const std::string& target_host) {
  scan::report::Header h;
  h.engine = run.engine ? run.engine->describe() : std::string("none");
  h.year = run.start_date.year;
  h.month = run.start_date.month;
  h.day = run.start_date.day;
  h.hour = run.start_time.hour;
  h.minute = run.start_time.minute;
  h.second = run.start_time.second;
  h.target = scan::display_message(run.request.target);
  if (!target_host.empty()) h.target_host = scan::display_name(target_host);
  h.options = scan::display_message(run.request.words);
  h.note = run.engine ? run.engine->set_up_note() : std::string();
  return scan::report::header(h);
}

std::string summary() { return scan::report::summary(run.tally, run.request.memory); }

// Puts the file `temp` in the place of `path`, whole. An older report is
// swapped out and then removed: a rename over it would make the file
// system write the new report out at once (its guard for files replaced
// by rename), which costs a launch more than the rest of the report. A
// directory in its place is swapped back and refused, as rename refuses it.
bool replace(const char* temp, const std::string& path) {
  if (sys::renameat2(AT_FDCWD, temp, AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
    return sys::rename(temp, path.c_str()) == 0;  // nothing to replace, or no swap on this file system
  if (sys::unlink(temp) == 0) return true;
  int e = errno;
  if (sys::renameat2(AT_FDCWD, temp, AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) return false;
  errno = e == EPERM ? EISDIR : e;
  return false;
}

// Writes the report beside its final name and puts it into place, so an
// older report is replaced whole and a link in its place is replaced, not
// followed.
bool write_report(const std::string& path, const std::vector<std::string>& head) {
  std::string text = scan::report::text(head, run.lines, summary());

  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = sys::mkstemp(name.data());
  if (fd < 0) return false;
  mode_t mask = umask(0);
  umask(mask);
  bool ok = sys::fchmod(fd, 0666 & ~mask) == 0 && sys::write_all(fd, text.data(), text.size()) == 0;
  if (sys::close(fd) != 0) ok = false;
  if (ok && !replace(name.data(), path)) ok = false;
  if (!ok) sys::unlink(name.data());
  return ok;
}

void take_notices() {
  if (run.engine)
    for (const std::string& text : run.engine->take_notices()) add_line(scan::report::notice(text));
}

void record(const scan::FileResult& r, bool& infected, bool& unexamined) {
  take_notices();
  for (const scan::Item& i : r.findings) add_line(scan::report::finding(i.where, i.what));
  for (const scan::Item& i : r.unexamined) add_line(scan::report::not_examined(i.where, i.what));
  infected = !r.findings.empty();
  unexamined = !r.unexamined.empty();
}

void flush_files();

void note_unexamined(const std::string& where, const std::string& why) {
  flush_files();  // the lines stay in the order of the walk
  add_line(scan::report::not_examined(where, why));
  ++run.tally.unexamined;
}

// The signal that stops the scan: Ctrl-C (SIGINT), or SIGTERM or SIGHUP
// (TELMOX passes its own on, and the system sends SIGTERM when TELMOX dies).
volatile sig_atomic_t g_stop_signal = 0;

// A stop: the scan ends, the engine's temporary files go (they may hold
// unpacked members, infected ones included), no report is written (a
// stopped scan must not read as a result) and the adapter ends by that
// signal, so TELMOX sees the user's break or its own end.
void stop_if_interrupted() {
  if (!scan::g_interrupted) return;
  if (run.engine) run.engine->finish();
  int sig = g_stop_signal != 0 ? int(g_stop_signal) : SIGINT;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

void on_interrupt(int sig) {
  if (g_stop_signal == 0) g_stop_signal = sig;
  scan::g_interrupted = 1;
}

// Files found by the walk wait here, open, and go to the engine together:
// an engine that scans side by side gets them all at once.
constexpr std::size_t kBatch = 32;
std::vector<scan::Engine::File> g_batch;

void flush_files() {
  if (g_batch.empty()) return;
  stop_if_interrupted();
  std::vector<scan::FileResult> results = run.engine->scan_all(g_batch);
  stop_if_interrupted();
  for (std::size_t i = 0; i < g_batch.size(); ++i) {
    ++run.tally.files;
    bool infected = false, unexamined = false;
    if (i < results.size()) record(results[i], infected, unexamined);
    if (infected) ++run.tally.infected;
    if (unexamined) ++run.tally.unexamined;
    sys::close(g_batch[i].fd);
  }
  g_batch.clear();
}

void scan_open_file(int fd, const std::string& host_name, const std::string& display) {
  g_batch.push_back({fd, host_name, display});
  if (g_batch.size() >= kBatch) flush_files();
}

void scan_entry(int dir_fd, const std::string& name, const std::string& display);

// A regular file of the directory being scanned, for the whole archive
// beside them to be checked against.
struct Sibling {
  std::string name;
  std::uint64_t size;
  dev_t dev;
  ino_t ino;
  bool crc_known = false;
  bool readable = false;
  std::uint32_t crc = 0;
};

// The CRC-32 of the sibling's bytes, read through `dir_fd`; false when it
// is no longer the file that was scanned.
bool sibling_crc(int dir_fd, Sibling& s) {
  if (s.crc_known) return s.readable;
  s.crc_known = true;
  int fd = sys::openat(dir_fd, s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = sys::fstat(fd, &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino && std::uint64_t(st.st_size) == s.size;
  unsigned char buf[64 * 1024];  // left as it is: most files are far smaller
  std::uint32_t crc = 0;
  for (off_t at = 0; ok;) {
    ssize_t n = sys::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    crc = crc::crc32_bulk(buf, std::size_t(n), crc);
    at += n;
  }
  sys::close(fd);
  s.readable = ok;
  s.crc = crc;
  return ok;
}

// A nameless file in the temporary directory holding `bytes`, open for
// reading at its start; -1 with errno set when it cannot be made.
int nameless_file(const std::string& bytes) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scan.exe-part.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = sys::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  sys::unlink(name.data());
  if (int e = sys::write_all(fd, bytes.data(), bytes.size())) {
    sys::close(fd);
    errno = e;
    return -1;
  }
  if (sys::lseek(fd, 0, SEEK_SET) != 0) {
    int e = errno;
    sys::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The whole archive that ARJ.EXE left beside the files it extracted: what
// of its bytes they do not hold is scanned (whole_archive.h). A file that
// is no ARJ archive after all is scanned as any other.
void scan_whole_archive(int dir_fd, const std::string& name, const std::string& display,
                        std::vector<Sibling>& siblings, std::set<std::string>& held) {
  flush_files();  // the lines stay in the order of the walk
  int fd = sys::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    if (fd >= 0) sys::close(fd);
    scan_entry(dir_fd, name, display);
    return;
  }
  std::size_t size = std::size_t(st.st_size);
  void* map = sys::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    sys::close(fd);
    scan_entry(dir_fd, name, display);
    return;
  }
  auto has_file = [&](std::uint64_t bytes, std::uint32_t crc) {
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      Sibling& s = siblings[i];
      if (s.size == bytes && sibling_crc(dir_fd, s) && s.crc == crc) return int(i);
    }
    return -1;
  };
  whole_archive::Plan plan = whole_archive::plan(static_cast<const unsigned char*>(map), size, has_file);
  sys::munmap(map, size);
  for (int i : plan.held_by_parts) held.insert(siblings[std::size_t(i)].name);
  if (!plan.is_archive) {
    sys::close(fd);
    scan_entry(dir_fd, name, display);
    return;
  }
  ++run.tally.files;
  bool infected = false, unexamined = !plan.unexamined.empty();
  // A gap's member path is the archive's own, raw.
  for (const whole_archive::Plan::Gap& g : plan.unexamined)
    add_line(scan::report::not_examined(g.where.empty() ? display : scan::report::layer(display, g.where.substr(1)),
                                        g.why));
  std::vector<scan::Engine::File> files;
  for (const whole_archive::Part& part : plan.parts) {
    int part_fd = nameless_file(part.bytes);
    std::string shown = scan::report::layer(display, part.name);
    if (part_fd < 0) {
      add_line(scan::report::not_examined(shown, std::string("cannot be written out (") + std::strerror(errno) + ")"));
      unexamined = true;
      continue;
    }
    files.push_back({part_fd, part.name, shown});
  }
  if (plan.scan_whole) files.push_back({fd, name, display});
  stop_if_interrupted();
  std::vector<scan::FileResult> results = files.empty() ? std::vector<scan::FileResult>() : run.engine->scan_all(files);
  stop_if_interrupted();
  for (std::size_t i = 0; i < results.size(); ++i) {
    bool found = false, short_of = false;
    record(results[i], found, short_of);
    infected = infected || found;
    unexamined = unexamined || short_of;
  }
  for (const scan::Engine::File& f : files)
    if (f.fd != fd) sys::close(f.fd);
  sys::close(fd);
  if (infected) ++run.tally.infected;
  if (unexamined) ++run.tally.unexamined;
}

// Scans the directory open as `dir_fd` (taken over), entries in byte order.
void scan_directory(int dir_fd, const std::string& display, int depth) {
  DIR* d = sys::fdopendir(dir_fd);
  if (!d) {
    sys::close(dir_fd);
    note_unexamined(display.empty() ? "." : display, std::string("directory cannot be read (") +
                                                          std::strerror(errno) + ")");
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = sys::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    errno = 0;
  }
  if (errno != 0)
    note_unexamined(display.empty() ? "." : display,
                    std::string("directory cannot be read in full (") + std::strerror(errno) + ")");
  std::sort(names.begin(), names.end());
  // The whole archive that ARJ.EXE leaves comes first, held against the
  // files beside it, which may need no scan alone after it.
  std::vector<Sibling> siblings;
  std::vector<std::string> whole;
  for (const std::string& n : names) {
    struct stat st;
    if (sys::fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (run.report_seen && st.st_dev == run.report_dev && st.st_ino == run.report_ino) continue;
    if (whole_archive::whole_archive_name(n))
      whole.push_back(n);
    else
      siblings.push_back({n, std::uint64_t(st.st_size), st.st_dev, st.st_ino});
  }
  std::set<std::string> held;
  for (const std::string& n : whole)
    scan_whole_archive(dirfd(d), n, scan::report::in_directory(display, scan::report::file_name(n)), siblings, held);
  for (const std::string& n : names) {
    std::string shown = scan::report::in_directory(display, scan::report::file_name(n));
    struct stat st;
    if (sys::fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note_unexamined(shown, std::string("cannot be read (") + std::strerror(errno) + ")");
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) {
        note_unexamined(shown, "directory nested too deep");
        continue;
      }
      int sub = sys::openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        note_unexamined(shown, std::string("directory cannot be read (") + std::strerror(errno) + ")");
        continue;
      }
      scan_directory(sub, shown, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      if (run.report_seen && st.st_dev == run.report_dev && st.st_ino == run.report_ino) continue;
      if (std::find(whole.begin(), whole.end(), n) != whole.end()) continue;  // scanned above
      if (held.count(n)) {
        ++run.tally.files;  // its bytes were scanned with the whole archive
        continue;
      }
      scan_entry(dirfd(d), n, shown);
    } else {
      ++run.tally.skipped;
    }
  }
  sys::closedir(d);
}

// ARJ.EXE records on each file it extracts the member's path inside the
// archive; where that differs from the file's own name (a renamed
// duplicate, a path dropped) a finding names both: "SETUP.000 (b/setup.exe)".
std::string with_member_path(int fd, const std::string& name, const std::string& display) {
  static const char kAttribute[] = "user.telmox.member";
  ssize_t size = sys::fgetxattr(fd, kAttribute, nullptr, 0);
  if (size <= 0 || size > 65536) return display;
  std::string value(std::size_t(size), '\0');
  size = sys::fgetxattr(fd, kAttribute, value.data(), value.size());
  if (size <= 0) return display;
  value.resize(std::size_t(size));
  if (value == name) return display;
  return scan::report::with_member(display, value);
}

void scan_entry(int dir_fd, const std::string& name, const std::string& display) {
  int fd = sys::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ++run.tally.files;
    note_unexamined(display, std::string("cannot be read (") + std::strerror(errno) + ")");
    return;
  }
  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    int err = errno;
    sys::close(fd);
    ++run.tally.files;
    note_unexamined(display, std::string("cannot be read (") + std::strerror(err) + ")");
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    sys::close(fd);
    ++run.tally.skipped;
    return;
  }
  scan_open_file(fd, name, with_member_path(fd, name, display));  // taken over
}

// The program files of the running processes, each file once.
void scan_memory() {
  DIR* d = sys::opendir("/proc");
  if (!d) {
    note_unexamined("[memory]", "the process list cannot be read");
    return;
  }
  std::vector<long> pids;
  while (dirent* e = sys::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end && *end == '\0' && pid > 0) pids.push_back(pid);
  }
  sys::closedir(d);
  std::sort(pids.begin(), pids.end());
  std::set<std::pair<dev_t, ino_t>> seen;
  for (long pid : pids) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    int fd = sys::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Kernel threads have no program file; a process that ended is gone.
      if (errno != ENOENT && errno != ESRCH) ++run.tally.unreadable;
      continue;
    }
    struct stat st;
    if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second) {
      sys::close(fd);
      continue;
    }
    char target[4096];
    ssize_t n = sys::readlink(link.c_str(), target, sizeof target - 1);
    std::string program = n > 0 ? std::string(target, std::size_t(n)) : std::string("?");
    std::string display = scan_report::kProcessHead + std::to_string(pid) + "] " + scan::display_name(program);
    ++run.tally.programs;
    bool infected = false, unexamined = false;
    std::size_t slash = program.rfind('/');
    stop_if_interrupted();
    record(run.engine->scan(fd, slash == std::string::npos ? program : program.substr(slash + 1), display),
           infected, unexamined);
    stop_if_interrupted();
    if (infected) ++run.tally.infected;
    if (unexamined) ++run.tally.unexamined;
    sys::close(fd);
  }
}

[[noreturn]] void finish(const std::string& report_host, const std::string& target_host, int code) {
  console_line(summary());
  if (!report_host.empty() && !write_report(report_host, header(target_host))) {
    console_line("SCAN.EXE: the report " + scan::display_name(report_host) + " cannot be written (" +
                 std::strerror(errno) + ")");
    code = 2;
  }
  if (run.engine) run.engine->finish();
  dos::terminate(code);
}

// The adapter's version and the engine library's, on standard output.
[[noreturn]] void show_version() {
  std::string text = scan::report::program_line() + "\n";
  std::string version, error;
  int code = 0;
  if (scan::LibclamavEngine::library_version(version, error)) {
    text += "libclamav " + scan::display_message(version) + "\n";
  } else {
    text += "libclamav: " + scan::display_message(error) + "\n";
    code = 2;
  }
  sys::write_all(1, text.data(), text.size());
  dos::terminate(code);
}

}  // namespace

int main(int argc, char** argv) {
  // The readers after the second unpacker are waited for: their statuses
  // must not be thrown away, as they are when a parent left SIGCHLD ignored.
  std::signal(SIGCHLD, SIG_DFL);
  // Started by an earlier launch as the look service for those after it.
  if (argc == 3 && std::strcmp(argv[0], scan::look::kServiceName) == 0) scan::run_look_service(argv[1], argv[2]);
  sys::name_rows();  // for DOS_FAULT, which init() reads
  dos::init(argc, argv, dos::InterruptMode::kIgnore);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) show_version();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_interrupt);
  // The engine, chosen before anything is read; its errors are told below,
  // where the report can take them.
  scan::Offer offer = scan::choose_engine();
  std::string engine_error = offer.error;
  run.engine = offer.engine;
  // clamd shows nothing of what it finds inside a file: the walk looks
  // into the containers it cannot open, through the look service when one
  // can be had. This is where the service is used: reached, or started
  // when none runs (SCAN_EXE_LOOK_IDLE=0: never).
  if (run.engine && !run.engine->looks_inside())
    run.engine = new scan::ContainerWalk(run.engine, scan::LookService::reach(offer.silence_ms));
  read_request();
  run.start_date = dos::get_date();
  run.start_time = dos::get_time();

  std::string report_host;
  dos::Error error = dos::kOk;
  if (!run.request.report.empty()) {
    report_host = host_of(run.request.report, error, true);
    if (error != dos::kOk) {
      console_line("SCAN.EXE: the report file " + scan::display_message(run.request.report) +
                   " cannot be made (DOS error " + std::to_string(error) + ")");
      if (run.engine) run.engine->finish();
      dos::terminate(2);
    }
  }

  std::string target_host = host_of(run.request.target, error);
  if (!run.engine || !run.engine->start(engine_error)) {
    stop_if_interrupted();
    take_notices();
    add_line(scan::report::notice(engine_error));
    finish(report_host, target_host, 2);
  }
  take_notices();

  if (!report_host.empty()) {
    struct stat st;
    if (sys::stat(report_host.c_str(), &st) == 0) {
      run.report_seen = true;
      run.report_dev = st.st_dev;
      run.report_ino = st.st_ino;
    }
  }

  struct stat st;
  if (target_host.empty() || sys::stat(target_host.c_str(), &st) != 0) {
    note_unexamined(scan::display_message(run.request.target), "not found");
  } else if (S_ISDIR(st.st_mode)) {
    int fd = sys::open(target_host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      note_unexamined(scan::display_message(run.request.target),
                      std::string("directory cannot be read (") + std::strerror(errno) + ")");
    else
      scan_directory(fd, "", 0);
  } else if (S_ISREG(st.st_mode)) {
    std::size_t slash = target_host.rfind('/');
    std::string name = target_host.substr(slash + 1);
    int dir = sys::open(target_host.substr(0, slash == 0 ? 1 : slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      note_unexamined(scan::report::file_name(name), std::string("cannot be read (") + std::strerror(errno) + ")");
    } else {
      scan_entry(dir, name, scan::report::file_name(name));
      sys::close(dir);
    }
  } else {
    ++run.tally.skipped;
  }

  flush_files();
  if (run.request.memory) scan_memory();

  stop_if_interrupted();
  take_notices();
  int code = run.tally.infected ? 1 : run.tally.unexamined ? 2 : 0;
  finish(report_host, target_host, code);
}
