// The fake tool: copied in as ARJ.EXE or SCAN.EXE, it records how it was
// called and then does what its plan says.
//
// Next to its own program file <dir>/<NAME> it finds <NAME>.plan (one line
// per call; calls past the end use the last line), <NAME>.count (which call
// this is) and <NAME>.calls (the record, appended before any action runs).
// A line "?KEY ACTIONS" is chosen by what the call is given, not by its
// number: the first such line whose KEY is the last part of an argument's
// path (the archive ARJ.EXE is given) or a name in the current directory
// (a file ARJ.EXE left for SCAN.EXE) is the call's plan, whatever the
// order of the calls (programs run side by side); several lines of one KEY
// serve its calls in turn (the last one repeating), counted in
// <NAME>.count.KEY. The other lines serve the calls that no such line
// names, by their number among all calls.
//
// Plan line: actions separated by single blanks, values percent-encoded:
//   exit=N  signal=N  sleep=MS  say=TEXT  file=PATH:CONTENT  mkdir=PATH
//   chmod=PATH:OCTAL  report=CONTENT  rename=FROM:TO (also move=FROM:TO)
//   symlink=TARGET:PATH  many=PREFIX:COUNT (COUNT empty files PREFIX000001, ...)
// Paths are relative to the current directory, "\" is read as "/", and a
// leading "@" stands for the directory named by the last argument.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fake_protocol.h"
#include "tests/support/stand_in.h"

namespace {

std::string g_last_arg;

std::string slurp(const std::string& path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
  close(fd);
  return data;
}

bool put(const std::string& path, const std::string& data, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
  close(fd);
  return ok;
}

std::string slashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The file a DOS name reaches, as names on the platform ignore case: an
// entry of the directory spelt in another case (the first in byte order),
// else the name as given.
std::string existing_spelling(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto fold = [](std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return t;
  };
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (fold(e->d_name) == fold(name)) found.push_back(e->d_name);
    closedir(d);
  }
  if (found.empty()) return path;
  std::sort(found.begin(), found.end());
  return dir + "/" + found.front();
}

std::string host_path(const std::string& p) {
  if (!p.empty() && p[0] == '@') return slashes(g_last_arg) + slashes(p.substr(1));
  return slashes(p);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

std::vector<std::string> current_names() {
  std::vector<std::string> names;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The plan of the "?KEY" lines that this call matches, if any: the first
// KEY among its arguments, else the first among the names in its current
// directory, and of that KEY's lines the one for this call of it.
bool keyed_plan(const std::string& base, const std::vector<std::string>& lines, int argc, char** argv,
                std::string& plan) {
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i) {
    std::string a = slashes(argv[i]);
    given.push_back(a.substr(a.rfind('/') + 1));
  }
  std::string chosen;
  for (const std::vector<std::string>& keys : {given, current_names()}) {
    for (const std::string& line : lines) {
      if (!chosen.empty() || line.empty() || line[0] != '?') continue;
      std::string key = line.substr(1, line.find(' ') - 1);
      if (std::find(keys.begin(), keys.end(), fake::decode(key)) != keys.end()) chosen = key;
    }
  }
  if (chosen.empty()) return false;
  std::vector<std::string> plans;
  for (const std::string& line : lines) {
    std::size_t blank = line.find(' ');
    if (!line.empty() && line[0] == '?' && line.substr(1, blank - 1) == chosen)
      plans.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  std::string count_file = base + ".count." + chosen;
  int index = std::atoi(slurp(count_file).c_str());
  put(count_file, std::to_string(index + 1), O_TRUNC);
  plan = plans[std::min(size_t(index), plans.size() - 1)];
  return true;
}

void record(const std::string& calls_file, int argc, char** argv) {
  std::string rec = "call\n";
  char cwd[4096];
  rec += "cwd " + fake::encode(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) rec += "arg " + fake::encode(argv[i]) + "\n";
  for (const auto& n : current_names()) rec += "entry " + fake::encode(n) + "\n";
  rec += "end\n";
  put(calls_file, rec, O_APPEND);
}

void say(const std::string& text) {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int out = fd >= 0 ? fd : 1;
  (void)!write(out, text.data(), text.size());
  if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 120;
  self[len] = '\0';
  std::string base = self;
  if (argc > 1) g_last_arg = argv[argc - 1];

  // Which call is this?
  int index = std::atoi(slurp(base + ".count").c_str());
  put(base + ".count", std::to_string(index + 1), O_TRUNC);
  std::vector<std::string> all = split(slurp(base + ".plan"), '\n');
  std::vector<std::string> lines;
  for (const std::string& line : all)
    if (line.empty() || line[0] != '?') lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string plan = "exit=0";
  if (!keyed_plan(base, all, argc, argv, plan) && !lines.empty())
    plan = lines[std::min(size_t(index), lines.size() - 1)];

  record(base + ".calls", argc, argv);

  int code = 0;
  for (const auto& action : split(plan, ' ')) {
    size_t eq = action.find('=');
    if (action.empty()) continue;
    if (eq == std::string::npos) {
      std::fprintf(stderr, "fake tool: bad action %s\n", action.c_str());
      return 121;
    }
    std::string key = action.substr(0, eq), raw = action.substr(eq + 1);
    std::string value = fake::decode(raw);
    size_t colon = raw.find(':');
    std::string first = fake::decode(raw.substr(0, colon));
    std::string second = colon == std::string::npos ? "" : fake::decode(raw.substr(colon + 1));
    if (key == "exit") {
      code = std::atoi(value.c_str());
    } else if (key == "signal") {
      return stand_in::end_by_signal(std::atoi(value.c_str()));
    } else if (key == "sleep") {
      long ms = std::atol(value.c_str());
      timespec ts{ms / 1000, (ms % 1000) * 1000000L};
      while (nanosleep(&ts, &ts) != 0) {
      }
    } else if (key == "say") {
      say(value);
    } else if (key == "file") {
      if (!put(host_path(first), second, O_TRUNC)) return 122;
    } else if (key == "mkdir") {
      if (mkdir(host_path(value).c_str(), 0755) != 0) std::perror(value.c_str());
    } else if (key == "chmod") {
      chmod(host_path(first).c_str(), mode_t(std::strtol(second.c_str(), nullptr, 8)));
    } else if (key == "rename" || key == "move") {
      if (rename(host_path(first).c_str(), host_path(second).c_str()) != 0) std::perror(first.c_str());
    } else if (key == "symlink") {
      if (symlink(slashes(first).c_str(), host_path(second).c_str()) != 0) std::perror(second.c_str());
    } else if (key == "many") {
      long count = std::atol(second.c_str());
      for (long i = 1; i <= count; ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%06ld", i);
        int fd = open((host_path(first) + number).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return 122;
        close(fd);
      }
    } else if (key == "report") {
      if (!put(existing_spelling(slashes(g_last_arg)), value, O_TRUNC)) return 122;
    } else {
      std::fprintf(stderr, "fake tool: unknown action %s\n", key.c_str());
      return 121;
    }
  }
  return code;
}
