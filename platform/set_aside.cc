// Entries by their host names: what an entry is and the name the host
// keeps for it, renames to a name exactly as spelt (never over another
// entry), and entries set aside for a while and put back, also when a
// Ctrl-C ends the program at once.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/internal/dir_cache.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/resolve.h"
#include "platform/internal/signals.h"

namespace dos {

namespace hc = dos::hostcall;
using fs::Resolved;

namespace {

Resolved g_source;  // large; one resolution at a time

// The host names of the entries set aside, in the order they were set
// aside, and their directory, held open so that they are reached from any
// current directory. An entry is whole before the count takes it in, and
// the count is cleared before any is put back, so a Ctrl-C's handler only
// ever sees whole entries.
constexpr std::size_t kNameRoom = 64;  // a host name and its NUL
struct SetAside {
  char aside[kNameRoom];
  char name[kNameRoom];
};
SetAside g_set_aside[kSetAsideMax];
volatile sig_atomic_t g_count = 0;
int g_dir = -1;
char g_dir_path[fs::kHostPathMax];
std::size_t g_dir_len = 0;

// Resolves `path`, which must name an entry other than a directory.
Error resolve_source(const char* path, Resolved& r) {
  if (Error e = fs::resolve(path, r, false)) return e;
  if (!r.named) return kAccessDenied;
  struct stat st;
  if (hc::lstat(r.path, &st) != 0) return error_from_errno(errno, Op::kEntry);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  return kOk;
}

// The host form of `name`, one name without a directory part, in out[0..n).
Error host_name_of(const char* name, char* out, std::size_t cap, std::size_t& n) {
  std::size_t len = std::strlen(name);
  if (len == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return kAccessDenied;
  for (std::size_t i = 0; i < len; ++i)
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') return kAccessDenied;
  if (3 * len + 1 > cap) return kNotEnoughMemory;
  n = cp437_to_utf8(name, len, out, cap - 1);
  out[n] = '\0';
  return kOk;
}

// Renames without replacing: an entry of exactly the name `to` stays and
// gives 5. A file system that cannot rename so has the name checked first.
Error rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (hc::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return kOk;
  if (errno != EINVAL) return error_from_errno(errno);
  struct stat st;
  if (hc::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return kAccessDenied;
  if (errno != ENOENT) return error_from_errno(errno);
  if (hc::renameat2(from_dir, from, to_dir, to, 0) != 0) return error_from_errno(errno);
  return kOk;
}

bool same_directory(const Resolved& r) {
  return r.parent_len == g_dir_len && std::memcmp(r.path, g_dir_path, g_dir_len) == 0;
}

}  // namespace

namespace signals {
// With a Ctrl-C that ends the program: every entry set aside goes back
// under its own name, over what has that name now (a file the program made
// there meanwhile), the last first. Only calls a signal handler may make.
void put_back_at_interrupt() {
  std::size_t n = std::size_t(g_count);
  g_count = 0;
  while (n > 0) {
    --n;
    hc::renameat2(g_dir, g_set_aside[n].aside, g_dir, g_set_aside[n].name, 0);
  }
}
}  // namespace signals

Error entry_info(const char* path, EntryInfo& out) {
  Resolved& r = g_source;
  if (Error e = fs::resolve(path, r, false)) return e;
  if (!r.named) return kAccessDenied;
  struct stat st;
  if (hc::lstat(r.path, &st) != 0) return error_from_errno(errno, Op::kEntry);
  if (S_ISREG(st.st_mode))
    out.kind = EntryKind::kFile;
  else if (S_ISLNK(st.st_mode))
    out.kind = EntryKind::kLink;
  else if (S_ISDIR(st.st_mode))
    out.kind = EntryKind::kDirectory;
  else
    out.kind = EntryKind::kOther;
  out.read_only = fs::read_only(st);
  char name[256];
  bool exact = true;
  std::size_t n = utf8_to_cp437(r.path + r.name_off, r.len - r.name_off, name, sizeof name, &exact);
  if (!exact || n >= sizeof name) return kAccessDenied;
  out.host_name.assign(name, n);
  return kOk;
}

Error rename_to_spelling(const char* path, const char* name) {
  Resolved& r = g_source;
  if (Error e = resolve_source(path, r)) return e;
  char target[fs::kHostPathMax];
  std::size_t len = r.parent_len;
  std::memcpy(target, r.path, len);
  if (target[len - 1] != '/') target[len++] = '/';
  std::size_t n = 0;
  if (Error e = host_name_of(name, target + len, sizeof target - len, n)) return e;
  Error e = rename_no_replace(AT_FDCWD, r.path, AT_FDCWD, target);
  fs::entry_added(r.path, r.parent_len);
  return e;
}

Error set_aside(const char* path, const char* aside) {
  if (std::size_t(g_count) == kSetAsideMax) return kNotEnoughMemory;
  Resolved& r = g_source;
  if (Error e = resolve_source(path, r)) return e;
  SetAside entry;
  std::size_t n = 0;
  if (Error e = host_name_of(aside, entry.aside, sizeof entry.aside, n)) return e;
  std::size_t own = r.len - r.name_off;
  if (own >= sizeof entry.name) return kNotEnoughMemory;
  std::memcpy(entry.name, r.path + r.name_off, own);
  entry.name[own] = '\0';

  bool first = g_count == 0;
  if (first) {
    std::memcpy(g_dir_path, r.path, r.parent_len);
    g_dir_path[r.parent_len] = '\0';
    g_dir_len = r.parent_len;
    g_dir = hc::open(g_dir_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_dir < 0) return error_from_errno(errno, Op::kDirectory);
  } else if (!same_directory(r)) {
    return kAccessDenied;
  }
  Error e = rename_no_replace(g_dir, entry.name, g_dir, entry.aside);
  fs::entry_added(g_dir_path, g_dir_len);
  if (e != kOk) {
    if (first) {
      hc::close(g_dir);
      g_dir = -1;
    }
    return e;
  }
  g_set_aside[std::size_t(g_count)] = entry;
  g_count = g_count + 1;
  return kOk;
}

Error put_back() {
  std::size_t n = std::size_t(g_count);
  g_count = 0;
  if (g_dir < 0) return kOk;
  Error first = kOk;
  while (n > 0) {
    --n;
    Error e = rename_no_replace(g_dir, g_set_aside[n].aside, g_dir, g_set_aside[n].name);
    if (first == kOk) first = e;
  }
  fs::entry_added(g_dir_path, g_dir_len);
  int closed = hc::close(g_dir);
  int saved = errno;
  g_dir = -1;
  if (first == kOk && closed != 0) first = error_from_errno(saved);
  return first;
}

}  // namespace dos
