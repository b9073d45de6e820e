// Text files with DOS's rules: CR line ends, Ctrl-Z as the end of the
// data, whole-or-nothing writes.
#include <cstring>

#include "platform/internal/dir_cache.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/resolve.h"

namespace dos {

namespace hc = dos::hostcall;

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr off_t kAppendScan = 128;  // how far back open_append looks for a Ctrl-Z

fs::Resolved g_resolved;

void start(TextFile& f, int fd, FileMode mode) {
  f.handle = fd;
  f.mode = mode;
  f.data_end = false;
  f.pos = f.fill = 0;
}

// Opens the existing file `path` with `flags` (O_CLOEXEC added) and checks
// what was opened: a directory gives 5, and so does a read-only file when
// `writing`. No handle stays open after an error.
Error open_checked(const char* path, int flags, bool writing, int& fd) {
  fd = hc::open(path, flags | O_CLOEXEC, 0);
  if (fd < 0) return error_from_errno(errno);
  struct stat st;
  Error e = kOk;
  if (hc::fstat(fd, &st) != 0)
    e = error_from_errno(errno);
  else if (S_ISDIR(st.st_mode))
    e = (note_refusal(EISDIR), kAccessDenied);
  else if (writing && fs::read_only(st))
    e = (note_refusal("the file is read-only"), kAccessDenied);
  if (e != kOk) {
    hc::close(fd);
    fd = -1;
  }
  return e;
}

// Opens the existing file r for appending (`access` O_WRONLY or O_RDWR): a
// directory or a read-only file (whoever asks) gives 5.
Error open_for_writing(const fs::Resolved& r, int access, int& fd) {
  return open_checked(r.path, access | O_APPEND, true, fd);
}

// The end of an open for writing: with `e` kOk the file record takes the
// handle fd; else fd is closed and e returned.
Error start_writing(TextFile& f, int fd, Error e) {
  if (e != kOk) {
    hc::close(fd);
    return e;
  }
  start(f, fd, FileMode::kWrite);
  return kOk;
}

// The mode of a shared log this layer makes (open_append_locked): the
// owner and the owner's group may append, others may read, so that the
// members of a group can run the program that keeps it. It is set on the
// new file after it is made, so the umask does not narrow it (under the
// usual umask 022 a file made with 0664 would be 0644).
constexpr mode_t kSharedLogMode = 0664;

// Gives the file this layer has just made (empty, of this user) the mode
// `mode`. On failure the file goes again, so no file of the wrong mode is
// left behind: false, with errno of the failure.
bool set_new_file_mode(int fd, const char* path, mode_t mode) {
  if (hc::fchmod(fd, mode) == 0) return true;
  int failure = errno;
  hc::close(fd);
  hc::unlink(path);
  errno = failure;
  return false;
}

// For an entry that names a link whose target is missing (a log laid out
// by a package before its first run): makes the target, an empty new file
// (never over one made meanwhile, never through a further link), with
// `mode` when it is not 0 (else as the umask gives it). True when it did;
// then the entry can be opened like any other.
bool make_link_target(const fs::Resolved& r, mode_t mode) {
  struct stat st;
  if (hc::lstat(r.path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  static char target[fs::kHostPathMax];
  std::size_t len = 0;
  char link[fs::kHostPathMax];
  ssize_t n = hc::readlink(r.path, link, sizeof link);
  if (n <= 0 || std::size_t(n) >= sizeof link) return false;
  if (link[0] != '/') {  // relative to the link's own directory
    len = r.parent_len;
    std::memcpy(target, r.path, len);
    target[len++] = '/';
  }
  if (len + std::size_t(n) + 1 > sizeof target) return false;
  std::memcpy(target + len, link, std::size_t(n));
  len += std::size_t(n);
  target[len] = '\0';
  int fd = hc::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (mode != 0 && !set_new_file_mode(fd, target, mode)) return false;
  hc::close(fd);
  std::size_t dir_len = len;
  while (dir_len > 0 && target[dir_len - 1] != '/') --dir_len;
  if (dir_len > 1) fs::entry_added(target, dir_len - 1);
  return true;
}

// Cuts the file at the first Ctrl-Z of its last 128 bytes, if any.
Error cut_at_end_mark(int fd) {
  struct stat st;
  if (hc::fstat(fd, &st) != 0) return error_from_errno(errno);
  off_t from = st.st_size > kAppendScan ? st.st_size - kAppendScan : 0;
  char tail[kAppendScan];
  ssize_t got = hc::pread(fd, tail, sizeof tail, from);
  if (got < 0) return error_from_errno(errno);
  const void* z = std::memchr(tail, kCtrlZ, static_cast<std::size_t>(got));
  if (z == nullptr) return kOk;
  off_t at = from + (static_cast<const char*>(z) - tail);
  if (hc::ftruncate(fd, at) != 0) return error_from_errno(errno, Op::kWrite);
  return kOk;
}

Error check_readable(const TextFile& f) {
  if (f.mode == FileMode::kClosed) return kBadHandle;
  if (f.mode != FileMode::kRead) return kFileNotOpenInput;
  return kOk;
}

// The next byte of the data without taking it; -1 at its end (a Ctrl-Z or
// the physical end, after which it stays at the end).
Error peek(TextFile& f, int& c) {
  c = -1;
  if (f.data_end) return kOk;
  if (f.pos == f.fill) {
    ssize_t got;
    do got = hc::read(f.handle, f.buffer, sizeof f.buffer);
    while (got < 0 && errno == EINTR);
    if (got < 0) return error_from_errno(errno);
    f.pos = 0;
    f.fill = static_cast<std::size_t>(got);
    if (got == 0) {
      f.data_end = true;
      return kOk;
    }
  }
  if (f.buffer[f.pos] == kCtrlZ) {
    f.data_end = true;
    return kOk;
  }
  c = f.buffer[f.pos];
  return kOk;
}

Error take(TextFile& f, int& c) {
  Error e = peek(f, c);
  if (e == kOk && c >= 0) ++f.pos;
  return e;
}

}  // namespace

Error open_read(TextFile& f, const char* path) {
  fs::Resolved& r = g_resolved;
  if (Error e = fs::resolve(path, r, false)) return e;
  int fd;
  if (Error e = open_checked(r.path, O_RDONLY, false, fd)) return e;
  start(f, fd, FileMode::kRead);
  return kOk;
}

Error open_append(TextFile& f, const char* path) {
  fs::Resolved& r = g_resolved;
  if (Error e = fs::resolve(path, r, false)) return e;
  int fd;
  if (Error e = open_for_writing(r, O_RDWR, fd)) return e;
  return start_writing(f, fd, cut_at_end_mark(fd));
}

namespace {

// Takes the exclusive lock of fd, first without waiting; when another
// holds it, says so through `waiting` and then waits. An end signal ends
// the wait and the program: nothing of this run is in the file yet.
int take_lock(int fd, void (*waiting)()) {
  int rc;
  do rc = hc::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno != EWOULDBLOCK) return rc;
  if (waiting) waiting();
  do {
    rc = hc::flock(fd, LOCK_EX);
    if (rc != 0 && errno == EINTR && end_signal() != 0) end_by_signal();
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Error open_append_locked(TextFile& f, const char* path, void (*waiting)()) {
  forget_failure();
  fs::Resolved& r = g_resolved;
  if (Error e = fs::resolve(path, r, true)) return e;
  int fd = -1;
  if (!r.exists) {
    if (!r.named) {
      note_refusal(EISDIR);
      return kAccessDenied;
    }
    fd = hc::open(r.path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kSharedLogMode);
    if (fd >= 0) {
      if (!set_new_file_mode(fd, r.path, kSharedLogMode)) return error_from_errno(errno);
      fs::entry_added(r.path, r.parent_len);
    } else if (errno != EEXIST) {
      return error_from_errno(errno);
    }
    // Made by another program meanwhile: opened below like any other.
  }
  if (fd < 0) {
    Error e = open_for_writing(r, O_RDWR, fd);
    if (e == kFileNotFound && make_link_target(r, kSharedLogMode)) e = open_for_writing(r, O_RDWR, fd);
    if (e != kOk) return e;
  }
  int rc = take_lock(fd, waiting);
  return start_writing(f, fd, rc == 0 ? cut_at_end_mark(fd) : error_from_errno(errno));
}

Error create(TextFile& f, const char* path) {
  fs::Resolved& r = g_resolved;
  if (Error e = fs::resolve(path, r, true)) return e;
  if (!r.named) return kAccessDenied;
  int fd;
  if (r.exists) {
    Error e = open_for_writing(r, O_WRONLY, fd);
    if (e == kFileNotFound && make_link_target(r, 0)) e = open_for_writing(r, O_WRONLY, fd);
    if (e != kOk) return e;
    if (hc::ftruncate(fd, 0) != 0) {
      Error e = error_from_errno(errno, Op::kWrite);
      hc::close(fd);
      return e;
    }
  } else {
    fd = hc::open(r.path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error_from_errno(errno);
    fs::entry_added(r.path, r.parent_len);
  }
  start(f, fd, FileMode::kWrite);
  return kOk;
}

Error read_line(TextFile& f, char* out, std::size_t width, std::size_t& length) {
  length = 0;
  if (Error e = check_readable(f)) return e;
  for (;;) {
    int c;
    if (Error e = take(f, c)) return e;
    if (c < 0) return kOk;
    if (c == '\r') {
      if (Error e = peek(f, c)) return e;
      if (c == '\n') ++f.pos;
      return kOk;
    }
    if (length < width) out[length++] = static_cast<char>(c);
  }
}

Error read_char(TextFile& f, char& c) {
  if (Error e = check_readable(f)) return e;
  int b;
  if (Error e = take(f, b)) return e;
  c = b < 0 ? kCtrlZ : static_cast<char>(b);
  return kOk;
}

Error at_eof(TextFile& f, bool& eof) {
  if (Error e = check_readable(f)) return e;
  int c;
  if (Error e = peek(f, c)) return e;
  eof = c < 0;
  return kOk;
}

Error write(TextFile& f, const char* data, std::size_t n) {
  if (f.mode == FileMode::kClosed) return kBadHandle;
  if (f.mode != FileMode::kWrite) return kFileNotOpenOutput;
  if (n == 0) return kOk;
  off_t before = hc::lseek(f.handle, 0, SEEK_END);
  if (before < 0) return error_from_errno(errno, Op::kWrite);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = hc::write(f.handle, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Whole or nothing: the file goes back to its length before the call.
      int saved = w < 0 ? errno : ENOSPC;
      hc::ftruncate(f.handle, before);
      return error_from_errno(saved, Op::kWholeWrite);
    }
    done += static_cast<std::size_t>(w);
  }
  return kOk;
}

Error close(TextFile& f) {
  if (f.mode == FileMode::kClosed) return kBadHandle;
  bool writing = f.mode == FileMode::kWrite;
  int fd = f.handle;
  f.handle = -1;
  f.mode = FileMode::kClosed;
  f.pos = f.fill = 0;
  if (hc::close(fd) != 0) return error_from_errno(errno, writing ? Op::kWrite : Op::kAccess);
  return kOk;
}

Error lock_exclusive(TextFile& f) {
  if (f.mode == FileMode::kClosed) return kBadHandle;
  int rc;
  do rc = hc::flock(f.handle, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? Error(kOk) : error_from_errno(errno);
}

}  // namespace dos
