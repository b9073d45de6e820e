// The held work directory: made in the start directory, then held by what
// it is (an open handle, its device and inode) rather than by its name, so
// that nobody who may rename the start directory's entries can slip another
// directory, or a link to one, under the program while it works there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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
  int dir = -1;            // the directory
  int parent = kStartDirectory;  // where it was made: the start directory or another held one
  dev_t dev = 0;           // what the directory is
  ino_t ino = 0;
  fs::Resolved where;      // its host path; where.path + where.name_off is its name
};
int g_start = -1;          // the start directory, held from the first making on
Held g_held[kHeldMax];

alignas(8) char g_dents[32768];

bool valid(int which) { return which >= 0 && which < int(kHeldMax); }

const char* held_name(int which) { return g_held[which].where.path + g_held[which].where.name_off; }

int parent_handle(int which) {
  int parent = g_held[which].parent;
  return parent == kStartDirectory ? g_start : g_held[parent].dir;
}

// Whether the directory's name in its parent still leads to the held
// directory itself (and, for one made in another held directory, that
// one's name too): 3 when the name is gone, 5 when it names anything else
// (another directory, a link).
Error check_name(int which) {
  if (!valid(which) || g_held[which].dir < 0) return kBadHandle;
  const Held& h = g_held[which];
  if (h.parent != kStartDirectory)
    if (Error e = check_name(h.parent)) return e;
  struct stat st;
  if (hc::fstatat(parent_handle(which), held_name(which), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return error_from_errno(errno, Op::kDirectory);
  if (!S_ISDIR(st.st_mode) || st.st_dev != h.dev || st.st_ino != h.ino) return kAccessDenied;
  return kOk;
}

void release(int which) {
  if (g_held[which].dir >= 0) hc::close(g_held[which].dir);
  g_held[which].dir = -1;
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

Error make_held_directory(int which, const char* path, int parent) {
  forget_failure();
  if (!valid(which) || g_held[which].dir >= 0) return kAccessDenied;
  if (parent != kStartDirectory && (!valid(parent) || parent == which || g_held[parent].dir < 0))
    return kBadHandle;
  if (g_start < 0) {
    g_start = hc::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_start < 0) return error_from_errno(errno);
  }
  // Only a name of the start directory itself, or of the held directory
  // named as its parent, can be held.
  std::size_t dir_part = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i)
    if (paths::ends_directory_part(path[i])) dir_part = i + 1;
  if ((dir_part == 0) != (parent == kStartDirectory)) return kAccessDenied;
  Held& h = g_held[which];
  fs::Resolved& r = h.where;
  if (Error e = fs::resolve(path, r, true)) return e;
  if (!r.named || r.exists) {
    note_refusal(EEXIST);
    return kAccessDenied;
  }
  if (parent != kStartDirectory) {
    const fs::Resolved& p = g_held[parent].where;
    if (r.parent_len != p.len || std::memcmp(r.path, p.path, p.len) != 0) return kAccessDenied;
  }
  h.parent = parent;
  int in = parent_handle(which);
  if (hc::mkdirat(in, held_name(which), 0777) != 0) return error_from_errno(errno, Op::kWrite);
  fs::entry_added(r.path, r.parent_len);
  int fd = hc::openat(in, held_name(which), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno, Op::kHeld);
  // What was opened must be the directory just made: this user's, on the
  // start directory's device, and the entry that the name gives.
  struct stat st, start;
  Error e = kOk;
  if (hc::fstat(fd, &st) != 0 || hc::fstat(g_start, &start) != 0)
    e = error_from_errno(errno);
  else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || st.st_dev != start.st_dev) {
    note_refusal("what was made under the name is not the directory just made");
    e = kAccessDenied;
  }
  if (e != kOk) {
    hc::close(fd);
    return e;
  }
  h.dir = fd;
  h.dev = st.st_dev;
  h.ino = st.st_ino;
  if (Error e2 = check_name(which)) {
    release(which);
    return e2;
  }
  return kOk;
}

Error enter_held_directory(int which) {
  if (Error e = check_name(which)) return e;
  if (hc::fchdir(g_held[which].dir) != 0) return error_from_errno(errno);
  return kOk;
}

Error leave_held_directory(int which) {
  if (!valid(which) || g_held[which].dir < 0) return kBadHandle;
  if (hc::fchdir(g_start) != 0) return error_from_errno(errno);
  return check_name(which);
}

Error empty_held_directory(int which) {
  if (!valid(which) || g_held[which].dir < 0) return kBadHandle;
  // A handle of its own, so that the held one keeps no reading position.
  int fd = hc::openat(g_held[which].dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

Error remove_held_directory(int which) {
  if (Error e = check_name(which)) return e;
  const fs::Resolved& r = g_held[which].where;
  bool matched = fs::listing_matches(r.path, r.parent_len);
  if (hc::unlinkat(parent_handle(which), held_name(which), AT_REMOVEDIR) != 0)
    return error_from_errno(errno);
  fs::entry_removed(r.path, r.parent_len, held_name(which), r.len - r.name_off, matched);
  release(which);
  return kOk;
}

Error make_held_directory(const char* name) { return make_held_directory(0, name, kStartDirectory); }
Error enter_held_directory() { return enter_held_directory(0); }
Error leave_held_directory() { return leave_held_directory(0); }
Error empty_held_directory() { return empty_held_directory(0); }
Error remove_held_directory() { return remove_held_directory(0); }

int held_directory_handle(int which) {
  if (which == kStartDirectory) return g_start;
  return valid(which) ? g_held[which].dir : -1;
}

}  // namespace dos
