/*
 * Gives the fuzz targets scratch file access in which a failed host call aborts the process; the
 * file functions take names relative to the current directory, so private_dir() has to run first.
 */
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace fuzz {
namespace {

std::string g_dir;

// Runs from atexit, which abort() skips, so a broken invariant leaves the directory behind.
void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

[[noreturn]] void host_failure(const char* what, const std::string& path) {
  std::perror((std::string(what) + " " + path).c_str());
  std::abort();
}

}  // namespace

const std::string& private_dir() {
  if (g_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzXXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl holds the real name only after this call.
    if (mkdtemp(tmpl.data()) == nullptr) host_failure("mkdtemp", tmpl);
    g_dir = tmpl;
    if (chdir(g_dir.c_str()) != 0) host_failure("chdir", g_dir);
    std::atexit(remove_dir);
  }
  return g_dir;
}

void write_file(const char* name, const void* data, std::size_t n) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) host_failure("open", name);
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // A write may be short: if 4 of 10 bytes go out, the next pass sends 6 from p + 4.
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) host_failure("write", name);
    p += w;
    n -= std::size_t(w);
  }
  if (::close(fd) != 0) host_failure("close", name);
}

std::string read_file(const char* name) {
  std::string out;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) host_failure("open", name);
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) host_failure("read", name);
    if (r == 0) break;
    out.append(buf, std::size_t(r));
  }
  ::close(fd);
  return out;
}

}  // namespace fuzz
