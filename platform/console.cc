// The console: the controlling terminal, or standard output and input when
// the process has none.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/keys.h"
#include "platform/internal/terminal.h"

namespace dos {
namespace {

// How long the rest of an escape sequence may take to arrive before a lone
// ESC counts as the Escape key.
constexpr int kEscapeWaitMs = 50;

int g_out = 1;            // where console output goes
int g_in = 0;             // where keys come from
bool g_tty = false;       // both are the controlling terminal
termios g_cooked;         // its state when the program started
volatile sig_atomic_t g_raw = 0;  // raw mode is on (a key read is waiting)

unsigned char g_keys[32];  // bytes read but not yet decoded
std::size_t g_key_fill = 0;
int g_queued = -1;         // the second code of a two-code key

Error write_all(const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = hostcall::write(g_out, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return error_from_errno(w < 0 ? errno : ENOSPC, Op::kWrite);
    data += w;
    n -= std::size_t(w);
  }
  return kOk;
}

void enter_raw() {
  if (!g_tty) return;
  termios raw = g_cooked;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw = 1;
  hostcall::tcsetattr(g_in, TCSANOW, &raw);
}

// Reads more key bytes. wait_ms < 0 waits as long as it takes. Returns
// false at the end of input, on an error, or when nothing came in time.
bool fill_keys(int wait_ms) {
  if (g_key_fill == sizeof g_keys) return false;
  if (wait_ms >= 0) {
    pollfd p = {g_in, POLLIN, 0};
    int r;
    while ((r = hostcall::poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    if (r <= 0) return false;
  }
  for (;;) {
    ssize_t r = hostcall::read(g_in, g_keys + g_key_fill, sizeof g_keys - g_key_fill);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    g_key_fill += std::size_t(r);
    return true;
  }
}

}  // namespace

void terminal::open() {
  int fd = hostcall::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && hostcall::tcgetattr(fd, &g_cooked) == 0) {
    g_in = g_out = fd;
    g_tty = true;
  } else if (fd >= 0) {
    hostcall::close(fd);
  }
}

void terminal::restore() {
  if (g_raw) {
    hostcall::tcsetattr(g_in, TCSANOW, &g_cooked);
    g_raw = 0;
  }
}

Error console_write(const char* text, std::size_t n) {
  // Runs without CR and LF are converted (control bytes as their glyphs);
  // CR and LF go out as they are. The whole text goes out in one write
  // when it fits the buffer (a screen does), so a terminal gets it at once.
  constexpr std::size_t kRun = 256;
  char out[4 * 1024];
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < n) {
    if (used + 3 * kRun > sizeof out) {
      if (Error e = write_all(out, used)) return e;
      used = 0;
    }
    if (text[i] == '\r' || text[i] == '\n') {
      out[used++] = text[i++];
      continue;
    }
    std::size_t run = 0;
    while (i + run < n && run < kRun && text[i + run] != '\r' && text[i + run] != '\n') ++run;
    used += cp437_to_utf8(text + i, run, out + used, sizeof out - used, true);
    i += run;
  }
  return write_all(out, used);
}

Error console_write(const char* text) { return console_write(text, std::strlen(text)); }

Error console_pass(const char* bytes, std::size_t n) { return write_all(bytes, n); }

bool terminal::settings(termios& t, winsize& size) {
  if (!g_tty) return false;
  t = g_cooked;
  if (hostcall::ioctl(g_out, TIOCGWINSZ, &size) != 0) size = winsize{25, 80, 0, 0};
  return true;
}

Error console_clear() {
  if (!g_tty) return kOk;
  return write_all("\x1b[H\x1b[2J", 7);
}

Error read_key(std::uint8_t& code) {
  if (g_queued >= 0) {
    code = std::uint8_t(g_queued);
    g_queued = -1;
    return kOk;
  }
  enter_raw();
  Error result = kDiskReadError;
  for (;;) {
    if (g_key_fill == 0 && !fill_keys(-1)) break;  // end of input
    keys::Key k = keys::decode(g_keys, g_key_fill, true);
    if (k.used == 0 && !fill_keys(kEscapeWaitMs)) k = keys::decode(g_keys, g_key_fill, false);
    if (k.used == 0) continue;  // more bytes came in: decode again
    std::memmove(g_keys, g_keys + k.used, g_key_fill - k.used);
    g_key_fill -= k.used;
    if (k.count == 0) continue;  // a sequence that names no key
    code = k.codes[0];
    if (k.count == 2) g_queued = k.codes[1];
    result = kOk;
    break;
  }
  terminal::restore();
  return result;
}

}  // namespace dos
