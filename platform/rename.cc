// Renaming a file, replacing an existing one of the new name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/internal/dir_cache.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/resolve.h"

namespace dos {

Error rename_file(const char* from, const char* to) {
  static fs::Resolved source, target;  // large; kept out of the stack
  if (Error e = fs::resolve(from, source, false)) return e;
  if (Error e = fs::resolve(to, target, true)) return e;

  struct stat from_st;
  if (hostcall::lstat(source.path, &from_st) != 0) return error_from_errno(errno);
  if (S_ISDIR(from_st.st_mode)) return kAccessDenied;
  // A read-only file is never replaced, as it is never deleted.
  struct stat to_st;
  if (hostcall::lstat(target.path, &to_st) == 0) {
    if (S_ISDIR(to_st.st_mode)) return kAccessDenied;
    if (S_ISREG(to_st.st_mode) && fs::read_only(to_st)) return kAccessDenied;
  } else if (errno != ENOENT) {
    return error_from_errno(errno);
  }

  // The data reaches the disk before the name does, so that after a crash
  // the new name never stands for a file whose data is missing.
  if (S_ISREG(from_st.st_mode)) {
    int fd = hostcall::open(source.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return error_from_errno(errno);
    if (hostcall::fsync(fd) != 0) {
      int saved = errno;
      hostcall::close(fd);
      return error_from_errno(saved, Op::kWrite);
    }
    if (hostcall::close(fd) != 0) return error_from_errno(errno, Op::kWrite);
  }

  int result = hostcall::rename(source.path, target.path);
  int saved = errno;
  // Both directories are listed again on their next use.
  fs::entry_added(source.path, source.parent_len);
  fs::entry_added(target.path, target.parent_len);
  if (result != 0) return error_from_errno(saved);
  return kOk;
}

}  // namespace dos
