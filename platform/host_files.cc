// Files that host programs read: a file that the environment names,
// appended to by several programs at once, one whole line at a time, and
// host paths written into it as text that any host tool can split.
#include <cstring>

#include "platform/base/decimal.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/resolve.h"

namespace dos {

namespace hc = dos::hostcall;

Error open_append_named_by(TextFile& f, const char* variable, bool& named) {
  named = false;
  forget_failure();
  const char* path = hc::getenv(variable);
  if (path == nullptr || path[0] == '\0') return kOk;
  named = true;
  // Not blocking, so that a FIFO without a reader is refused rather than
  // waited for; only a regular file is taken, and a read-only one is left
  // alone whoever asks.
  int fd = hc::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // Made when missing, so a missing entry means a missing directory.
  if (fd < 0) return error_from_errno(errno, Op::kDirectory);
  struct stat st;
  Error e = kOk;
  if (hc::fstat(fd, &st) != 0)
    e = error_from_errno(errno);
  else if (S_ISDIR(st.st_mode))
    e = (note_refusal(EISDIR), kAccessDenied);
  else if (!S_ISREG(st.st_mode))
    e = (note_refusal("not a regular file"), kAccessDenied);
  else if (fs::read_only(st))
    e = (note_refusal("the file is read-only"), kAccessDenied);
  if (e != kOk) {
    hc::close(fd);
    return e;
  }
  f.handle = fd;
  f.mode = FileMode::kWrite;
  f.data_end = false;
  f.pos = f.fill = 0;
  return kOk;
}

// A record lock of the whole file: other programs taking it wait for each
// other, while the program's own locks of another kind (the log's) never
// make it wait for itself, even should the file be the log.
Error write_locked(TextFile& f, const char* data, std::size_t n) {
  if (f.mode == FileMode::kClosed) return kBadHandle;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  do rc = hc::fcntl(f.handle, F_SETLKW, &lock);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return error_from_errno(errno);
  Error e = write(f, data, n);
  lock.l_type = F_UNLCK;
  if (hc::fcntl(f.handle, F_SETLK, &lock) != 0 && e == kOk) e = error_from_errno(errno);
  return e;
}

namespace {

// Length of the well-formed UTF-8 character at s[0..n) that is no control
// character (C1 controls count as controls); 0 when there is none.
std::size_t plain_utf8_length(const unsigned char* s, std::size_t n) {
  unsigned char b = s[0];
  if (b < 0x80) return b >= 0x20 && b != 0x7F ? 1 : 0;
  std::size_t len;
  std::uint32_t cp, min;
  if ((b & 0xE0) == 0xC0)
    len = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0)
    len = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0)
    len = 4, cp = b & 0x07, min = 0x10000;
  else
    return 0;
  if (len > n) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0) return 0;
  return len;
}

}  // namespace

std::size_t escape_host_text(const char* in, std::size_t n, char* out, std::size_t cap) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
  std::size_t w = 0;
  for (std::size_t i = 0; i < n;) {
    std::size_t len = s[i] == '\\' ? 0 : plain_utf8_length(s + i, n - i);
    if (len > 0) {
      if (w + len > cap) break;
      std::memcpy(out + w, s + i, len);
      w += len;
      i += len;
      continue;
    }
    if (w + 4 > cap) break;
    out[w++] = '\\';
    out[w++] = 'x';
    out[w++] = kHex[s[i] >> 4];
    out[w++] = kHex[s[i] & 0xF];
    ++i;
  }
  return w;
}

Error host_path_bytes(const char* dos_path, char* out, std::size_t cap, std::size_t& len) {
  static fs::Resolved r;  // large; one resolution at a time
  const char* host = r.path;
  std::size_t host_len = 0;
  Error e = fs::resolve(dos_path, r, true);
  if (e == kOk) {
    host_len = r.len < cap ? r.len : cap;
    std::memcpy(out, host, host_len);
  } else {
    host_len = cp437_to_utf8(dos_path, std::strlen(dos_path), out, cap);
  }
  len = host_len;
  return e;
}

Error host_path_text(const char* dos_path, char* out, std::size_t cap, std::size_t& len) {
  static char host[3 * fs::kHostPathMax];
  std::size_t host_len = 0;
  Error e = host_path_bytes(dos_path, host, sizeof host, host_len);
  len = escape_host_text(host, host_len, out, cap);
  return e;
}

namespace {

char g_real[fs::kHostPathMax];

// Follows the links that the absolute host path g_real[0..len) ends in to
// where they lead, as far as 40 of them; a missing entry ends the walk.
std::size_t follow_links(std::size_t len) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (hc::lstat(g_real, &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[fs::kHostPathMax];
    ssize_t n = hc::readlink(g_real, link, sizeof link);
    if (n <= 0 || std::size_t(n) >= sizeof link) break;
    std::size_t keep = 0;  // an absolute link replaces the whole path
    if (link[0] != '/') {  // relative to the link's own directory
      keep = len;
      while (keep > 0 && g_real[keep - 1] != '/') --keep;
    }
    if (keep + std::size_t(n) + 1 > sizeof g_real) break;
    std::memcpy(g_real + keep, link, std::size_t(n));
    len = keep + std::size_t(n);
    g_real[len] = '\0';
  }
  return len;
}

}  // namespace

Error open_file_path_text(const TextFile& f, char* out, std::size_t cap, std::size_t& len) {
  len = 0;
  if (f.mode == FileMode::kClosed) return kBadHandle;
  char proc[40] = "/proc/self/fd/";
  std::size_t at = std::strlen(proc);
  at += decimal::put(proc + at, static_cast<unsigned>(f.handle));
  proc[at] = '\0';
  ssize_t n = hc::readlink(proc, g_real, sizeof g_real);
  if (n < 0) return error_from_errno(errno);
  if (std::size_t(n) >= sizeof g_real) return kPathNotFound;
  len = escape_host_text(g_real, std::size_t(n), out, cap);
  return kOk;
}

Error host_real_path_text(const char* dos_path, char* out, std::size_t cap, std::size_t& len) {
  static fs::Resolved r;  // large; one resolution at a time
  Error e = fs::resolve(dos_path, r, true);
  if (e != kOk) return host_path_text(dos_path, out, cap, len);
  std::memcpy(g_real, r.path, r.len);
  g_real[r.len] = '\0';
  len = escape_host_text(g_real, follow_links(r.len), out, cap);
  return kOk;
}

Error host_path_named_by(const char* variable, char* out, std::size_t cap, std::size_t& len) {
  len = 0;
  const char* path = hc::getenv(variable);
  if (path == nullptr || path[0] == '\0') return kOk;
  std::size_t at = 0;
  if (path[0] != '/') {
    if (hc::getcwd(g_real, sizeof g_real) == nullptr) return error_from_errno(errno);
    at = std::strlen(g_real);
    if (at > 1) g_real[at++] = '/';
  }
  std::size_t n = std::strlen(path);
  if (at + n + 1 > sizeof g_real) n = sizeof g_real - at - 1;
  std::memcpy(g_real + at, path, n);
  g_real[at + n] = '\0';
  len = escape_host_text(g_real, follow_links(at + n), out, cap);
  return kOk;
}

std::size_t host_text(const char* in, std::size_t n, char* out, std::size_t cap) {
  return cp437_to_utf8(in, n, out, cap);
}

bool named_file_ends_with(const char* variable, const char* suffix) {
  const char* value = hc::getenv(variable);
  if (value == nullptr) return false;
  std::size_t n = std::strlen(value), k = std::strlen(suffix);
  if (n < k) return false;
  for (std::size_t i = 0; i < k; ++i) {
    char a = value[n - k + i], b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace dos
