// Output hygiene for what arj prints.
//
// arj prints archive comments and names as the archive spells them: text
// in code page 437 (box drawing, as archives from DOS carry), UTF-8, or
// escape sequences meant for the user's terminal. Everything arj writes
// passes through this filter on its way to the console, one line at a
// time:
//  - a line that is well-formed UTF-8 without C1 control characters is
//    shown as it is; every other line is code page 437 text and is shown
//    converted to UTF-8 (the platform's console conversion);
//  - control bytes (C0 and DEL, a lone CR included) are shown as their
//    code page 437 glyphs in either case, so no escape sequence ever
//    reaches the terminal;
//  - line ends (LF, and CR directly before LF) pass.
// A line may be rewritten before it is shown (see Filter::Rewrite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host_paths.h"

namespace console_filter {

namespace detail {

// True when `s` is well-formed UTF-8 holding no C1 control character.
inline bool utf8_text(const std::string& s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
      return false;
    }
    i += len;
  }
  return true;
}

inline void glyphs(const char* p, std::size_t n, std::string& out) {
  char buf[3 * 256];
  while (n > 0) {
    std::size_t k = n < 256 ? n : 256;
    out.append(buf, dos::cp437_to_utf8(p, k, buf, sizeof buf, true));
    p += k;
    n -= k;
  }
}

}  // namespace detail

// The printable form of one line's contents (without its line end).
inline std::string show_line(const std::string& line) {
  std::string out;
  if (!detail::utf8_text(line)) {
    detail::glyphs(line.data(), line.size(), out);
    return out;
  }
  std::size_t plain = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) {
      out.append(line, plain, i - plain);
      detail::glyphs(&line[i], 1, out);
      plain = i + 1;
    }
  }
  out.append(line, plain, std::string::npos);
  return out;
}

class Filter {
 public:
  // Called with each line's contents before it is shown; may change them.
  using Rewrite = std::function<void(std::string&)>;

  explicit Filter(Rewrite rewrite = nullptr) : rewrite_(std::move(rewrite)) {}

  // Appends the printable form of the complete lines among `n` more bytes
  // to `out`; a line's start is held back until its end comes.
  void feed(const char* data, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') {
        line_ += data[i];
        // A line this long is no line of arj's own: show it in pieces.
        if (line_.size() >= kMaxLine) emit(false, out);
        continue;
      }
      emit(true, out);
    }
  }
  // The end of the stream: a last line without its end is shown as well.
  void finish(std::string& out) {
    if (!line_.empty()) emit(false, out);
  }

 private:
  static constexpr std::size_t kMaxLine = 1 << 16;

  void emit(bool line_end, std::string& out) {
    bool crlf = line_end && !line_.empty() && line_.back() == '\r';
    if (crlf) line_.pop_back();
    if (rewrite_) rewrite_(line_);
    out += show_line(line_);
    if (line_end) out += crlf ? "\r\n" : "\n";
    line_.clear();
  }

  Rewrite rewrite_;
  std::string line_;
};

}  // namespace console_filter
