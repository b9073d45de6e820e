// ARJ.EXE's command line, "E -y ARCHIVE DIRECTORY" as TELMOX gives it,
// the two DOS paths resolved as TELMOX resolves them; "--version".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host_tools/host_calls.h"
#include "host_tools/arj/adapter.h"
#include "host_tools/arj/console_filter.h"
#include "platform/dos.h"
#include "platform/host_paths.h"

namespace arj_adapter {

namespace {

constexpr const char kVersionLine[] = "ARJ.EXE 1.0, archiver adapter over arj";

// The adapter's version, and arj's as its first line of output says it
// (arj prints its name and version before anything else, here for a
// listing of an empty file), on standard output.
[[noreturn]] void show_version() {
  std::string text = std::string(kVersionLine) + "\n";
  int code = 0;
  if (!find_arj()) {
    text += "arj: not found on the PATH\n";
    code = kFatal;
  } else {
    int null_fd = sys::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string said;
    if (null_fd >= 0) {
      g.arj_input_fd = null_fd;
      std::vector<const char*> args = {"-+", "l", kArchiveArg};
      run_arj(args, -1, Limits{kListSeconds, false, 0}, [&](const char* d, std::size_t n) {
        if (said.size() < 4096) said.append(d, std::min(n, 4096 - said.size()));
      });
      sys::close(null_fd);
    }
    std::size_t start = said.find_first_not_of("\r\n");
    std::string first;
    if (start != std::string::npos) first = said.substr(start, said.find_first_of("\r\n", start) - start);
    if (first.empty()) {
      text += "arj: " + console_filter::show_line(g.arj) + " told no version\n";
      code = kFatal;
    } else {
      text += "arj: " + console_filter::show_line(first) + "\n";
    }
  }
  sys::write_all(1, text.data(), text.size());
  dos::terminate(code);
}

[[noreturn]] void usage() {
  say("usage: ARJ.EXE E -y ARCHIVE DIRECTORY");
  finish(kFatal);
}

bool equal_nocase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string dos_argument(int n) {
  Text<255> t;
  dos::argument(n, t);
  return std::string(t.data(), t.size());
}

}  // namespace

void read_command_line() {
  if (dos::argument_count() == 1 && dos_argument(1) == "--version") show_version();
  if (dos::argument_count() != 4) usage();
  if (!equal_nocase(dos_argument(1), "E") || !equal_nocase(dos_argument(2), "-y")) usage();
  g.archive_dos = dos_argument(3);
  g.target_dos = dos_argument(4);
  if (g.archive_dos.empty() || g.target_dos.empty()) usage();

  char host[4096];
  dos::Error e = dos::host_path(g.archive_dos.c_str(), host, sizeof host);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound || e == dos::kInvalidDrive) {
    say("can't find " + g.archive_dos);
    finish(kArchiveNotFound);
  }
  if (e != dos::kOk) {
    say("cannot open " + g.archive_dos);
    finish(kCannotOpen);
  }
  g.archive_host = host;

  e = dos::host_path(g.target_dos.c_str(), host, sizeof host);
  if (e != dos::kOk) {
    say("no directory " + g.target_dos);
    finish(kFatal);
  }
  g.target_host = host;
  // A trailing "/" would make the last component's link be followed.
  while (g.target_host.size() > 1 && g.target_host.back() == '/') g.target_host.pop_back();
}

}  // namespace arj_adapter
