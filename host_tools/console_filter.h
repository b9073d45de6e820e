// Output hygiene for what arj prints.
//
// arj prints member names exactly as the archive spells them, so an archive
// can send escape sequences and other control bytes to the user's terminal.
// Everything arj writes passes through this filter on its way to the
// console: line ends (LF, and CR directly before LF) and well-formed UTF-8
// text pass; every other control byte (C0, DEL, the C1 range in either
// encoding), a lone CR included, and every byte that is not part of a
// well-formed UTF-8 sequence is shown as \xNN.
#pragma once

#include <cstddef>
#include <string>

namespace console_filter {

class Filter {
 public:
  // Appends the printable form of `n` bytes to `out`. A sequence split
  // between two calls is held back until it is complete.
  void feed(const char* data, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) byte(static_cast<unsigned char>(data[i]), out);
  }
  // The end of the stream: whatever is held back is shown escaped.
  void finish(std::string& out) {
    if (cr_pending_) escape(0x0D, out);
    cr_pending_ = false;
    flush_partial(out);
  }

 private:
  static void escape(unsigned char c, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }

  void flush_partial(std::string& out) {
    for (std::size_t k = 0; k < have_; ++k) escape(seq_[k], out);
    have_ = need_ = 0;
  }

  void byte(unsigned char c, std::string& out) {
    if (cr_pending_) {
      cr_pending_ = false;
      if (c == '\n') {
        out += "\r\n";
        return;
      }
      escape(0x0D, out);
    }
    if (need_ > 0) {
      if ((c & 0xC0) == 0x80 && continuation_ok(c)) {
        seq_[have_++] = c;
        if (have_ == need_) complete(out);
        return;
      }
      flush_partial(out);
    }
    if (c == '\n') {
      out += '\n';
    } else if (c == '\r') {
      cr_pending_ = true;
    } else if (c < 0x20 || c == 0x7F) {
      escape(c, out);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0xC2 && c <= 0xF4) {
      seq_[0] = c;
      have_ = 1;
      need_ = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    } else {
      escape(c, out);
    }
  }

  // Rejects overlong forms, surrogates and code points above U+10FFFF at
  // the second byte, as UTF-8 requires.
  bool continuation_ok(unsigned char c) const {
    if (have_ != 1) return true;
    unsigned char lead = seq_[0];
    if (lead == 0xE0) return c >= 0xA0;
    if (lead == 0xED) return c < 0xA0;
    if (lead == 0xF0) return c >= 0x90;
    if (lead == 0xF4) return c < 0x90;
    return true;
  }

  void complete(std::string& out) {
    // U+0080 to U+009F are the C1 control characters.
    bool c1 = need_ == 2 && seq_[0] == 0xC2 && seq_[1] < 0xA0;
    if (c1) {
      flush_partial(out);
      return;
    }
    out.append(reinterpret_cast<const char*>(seq_), have_);
    have_ = need_ = 0;
  }

  unsigned char seq_[4] = {};
  std::size_t have_ = 0, need_ = 0;
  bool cr_pending_ = false;
};

}  // namespace console_filter
