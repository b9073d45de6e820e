// The held work directory: made in the start directory, then held by what
// it is (an open handle, its device and inode) rather than by its name, so
// that nobody who may rename the start directory's entries can slip another
// directory, or a link to one, under the program while it works there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/path_parts.h"
#include "platform/internal/dir_cache.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/resolve.h"

namespace dos {

namespace hc = dos::hostcall;

namespace {

struct Held {
  int start = -1;          // the start directory, held from the making on
  int dir = -1;            // the work directory
  dev_t dev = 0;           // what the work directory is
  ino_t ino = 0;
  fs::Resolved where;      // its host path; where.path + where.name_off is its name
};
Held g_held;

alignas(8) char g_dents[32768];

const char* held_name() { return g_held.where.path + g_held.where.name_off; }

// Whether the work directory's name in the start directory still leads to
// the held directory itself: 3 when the name is gone, 5 when it names
// anything else (another directory, a link).
Error check_name() {
  if (g_held.dir < 0) return kBadHandle;
  struct stat st;
  if (hc::fstatat(g_held.start, held_name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return error_from_errno(errno, Op::kDirectory);
  if (!S_ISDIR(st.st_mode) || st.st_dev != g_held.dev || st.st_ino != g_held.ino) return kAccessDenied;
  return kOk;
}

void release() {
  if (g_held.dir >= 0) hc::close(g_held.dir);
  g_held.dir = -1;
}

// One pass over the work directory: deletes each ordinary file (not
// hidden, not system, not a directory; a link is removed, never its
// target). deleted counts them; read_only tells of files that stay.
Error empty_pass(int fd, int& deleted, bool& read_only) {
  if (hc::lseek(fd, 0, SEEK_SET) < 0) return error_from_errno(errno);
  fs::DirectoryReader dir(fd, g_dents, sizeof g_dents);
  for (;;) {
    const char* name;
    if (Error e = dir.next(name)) return e;
    if (name == nullptr) return kOk;
    if (name[0] == '.') continue;  // hidden
    struct stat st;
    if (hc::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return error_from_errno(errno);
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;  // a directory or a system file
    if (S_ISREG(st.st_mode) && fs::read_only(st)) {
      read_only = true;
      continue;
    }
    if (hc::unlinkat(fd, name, 0) != 0) {
      if (errno == ENOENT) continue;
      return error_from_errno(errno);
    }
    ++deleted;
  }
}

}  // namespace

Error make_held_directory(const char* name) {
  forget_failure();
  if (g_held.dir >= 0) return kAccessDenied;
  if (g_held.start < 0) {
    g_held.start = hc::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_held.start < 0) return error_from_errno(errno);
  }
  // Only a name of the start directory itself can be held.
  for (const char* c = name; *c != '\0'; ++c)
    if (paths::ends_directory_part(*c)) return kAccessDenied;
  fs::Resolved& r = g_held.where;
  if (Error e = fs::resolve(name, r, true)) return e;
  if (!r.named || r.exists) {
    note_refusal(EEXIST);
    return kAccessDenied;
  }
  if (hc::mkdirat(g_held.start, held_name(), 0777) != 0) return error_from_errno(errno, Op::kWrite);
  fs::entry_added(r.path, r.parent_len);
  int fd = hc::openat(g_held.start, held_name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno, Op::kHeld);
  // What was opened must be the directory just made: this user's, on the
  // start directory's device, and the entry that the name gives.
  struct stat st, start;
  Error e = kOk;
  if (hc::fstat(fd, &st) != 0 || hc::fstat(g_held.start, &start) != 0)
    e = error_from_errno(errno);
  else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != start.st_dev) {
    note_refusal("what was made under the name is not the directory just made");
    e = kAccessDenied;
  }
  if (e != kOk) {
    hc::close(fd);
    return e;
  }
  g_held.dir = fd;
  g_held.dev = st.st_dev;
  g_held.ino = st.st_ino;
  if (Error e2 = check_name()) {
    release();
    return e2;
  }
  return kOk;
}

Error enter_held_directory() {
  if (Error e = check_name()) return e;
  if (hc::fchdir(g_held.dir) != 0) return error_from_errno(errno);
  return kOk;
}

Error leave_held_directory() {
  if (g_held.dir < 0) return kBadHandle;
  if (hc::fchdir(g_held.start) != 0) return error_from_errno(errno);
  return check_name();
}

Error empty_held_directory() {
  if (g_held.dir < 0) return kBadHandle;
  // A handle of its own, so that the held one keeps no reading position.
  int fd = hc::openat(g_held.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  Error e = kOk;
  bool read_only = false;
  // Passes until one deletes nothing: deleting while reading may hide an
  // entry from the pass under way, never from the next.
  for (int deleted = 1; e == kOk && deleted > 0;) {
    deleted = 0;
    e = empty_pass(fd, deleted, read_only);
  }
  hc::close(fd);
  if (e == kOk && read_only) e = kAccessDenied;
  return e;
}

Error remove_held_directory() {
  if (Error e = check_name()) return e;
  const fs::Resolved& r = g_held.where;
  bool matched = fs::listing_matches(r.path, r.parent_len);
  if (hc::unlinkat(g_held.start, held_name(), AT_REMOVEDIR) != 0) return error_from_errno(errno);
  fs::entry_removed(r.path, r.parent_len, held_name(), r.len - r.name_off, matched);
  release();
  return kOk;
}

}  // namespace dos
