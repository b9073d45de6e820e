// Stands in for SCAN.EXE in the hostile-archive tests: records what the
// scanner is about to see, then becomes the real scanner.
//
// Next to its program file it reads probe.target (the real SCAN.EXE's host
// path) and appends to probe.log one line "call" and then, for every entry
// below its current directory (links not followed), a line
//   TYPE MODE NLINK SIZE NAME
// TYPE is f (regular file), d, l, p, c, b, s or ?; MODE is octal; NAME is
// the path below the current directory with bytes outside 0x21..0x7E
// written as \xNN. Then it executes the real scanner with the same words.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/stand_in.h"

namespace {

using stand_in::own_dir;

std::string escaped(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c > 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

char type_of(mode_t m) {
  if (S_ISREG(m)) return 'f';
  if (S_ISDIR(m)) return 'd';
  if (S_ISLNK(m)) return 'l';
  if (S_ISFIFO(m)) return 'p';
  if (S_ISCHR(m)) return 'c';
  if (S_ISBLK(m)) return 'b';
  if (S_ISSOCK(m)) return 's';
  return '?';
}

void walk(int dir_fd, const std::string& prefix, std::string& log) {
  DIR* d = fdopendir(dir_fd);
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    char line[96];
    std::snprintf(line, sizeof line, "%c %o %lu %lld ", type_of(st.st_mode),
                  static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned long>(st.st_nlink), static_cast<long long>(st.st_size));
    log += line + escaped(prefix + n) + "\n";
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walk(sub, prefix + n + "/", log);
    }
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = own_dir();
  std::string log = "call\n";
  int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cwd >= 0) walk(cwd, "", log);
  if (FILE* f = std::fopen((dir + "/probe.log").c_str(), "ab")) {
    std::fwrite(log.data(), 1, log.size(), f);
    std::fclose(f);
  }
  std::string target = stand_in::target("probe.target");
  std::vector<char*> args = {const_cast<char*>(target.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(target.c_str(), args.data());
  std::perror("scan_probe: exec");
  return 2;
}
