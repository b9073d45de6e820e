/*
 * Picks the cache path from the environment, makes it on request and hands out a descriptor only
 * after checking that same open descriptor, so a swap of the path afterwards changes nothing.
 */
#include "host_tools/host_calls.h"
#include "host_tools/scan/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace scan {

std::string private_dir_path() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/scan.exe";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.cache/scan.exe";
  return "";
}

bool private_entry(int fd, bool directory) {
  struct stat st;
  // 022 covers group and other write: mode 0755 passes, 0775 fails.
  return sys::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0 &&
         (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

int open_private_dir(bool make) {
  std::string dir = private_dir_path();
  if (dir.empty()) return -1;
  if (make) {
    std::size_t slash = dir.rfind('/');
    // Neither result is checked, since both directories usually exist already; the open below
    // decides.
    sys::mkdir(dir.substr(0, slash).c_str(), 0700);  // ~/.cache, when missing
    sys::mkdir(dir.c_str(), 0700);
  }
  int fd = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && !private_entry(fd, true)) {
    sys::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace scan
