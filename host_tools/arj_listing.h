// Reading arj's listing ("arj l") of one archive.
//
// The adapter lists an archive before it extracts it, to learn how many
// files and bytes are in it (for the free-space check and for telling a
// complete extraction from a partial one) and whether any entry continues
// on another volume. Member names are printed raw among arj's own lines, so
// a name can hold a line end and text that looks like a listing line. The
// rules below only trust what a name cannot forge:
//  - the totals are taken from the LAST totals line that directly follows a
//    rule line; arj prints its own totals after every name;
//  - any entry line that carries a volume mark counts, so a forged one can
//    only make the archive fail, never hide a real mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace arj_listing {

struct Summary {
  bool have_totals = false;   // a totals line was found
  bool none_selected = false;  // arj said "0 file(s)": no entry matched
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;     // original (uncompressed) size
  bool other_volume = false;   // some entry continues on / from another volume
};

namespace detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads an unsigned decimal number at s[i], advancing i; false if none or
// it does not fit in 64 bits.
inline bool number(std::string_view s, std::size_t& i, std::uint64_t& out) {
  std::size_t start = i;
  std::uint64_t v = 0;
  while (i < s.size() && is_digit(s[i])) {
    std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++i;
  }
  out = v;
  return i > start;
}

inline void blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_blank(s[i])) ++i;
}

inline bool literal(std::string_view s, std::size_t& i, std::string_view lit) {
  if (s.substr(i, lit.size()) != lit) return false;
  i += lit.size();
  return true;
}

inline std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "     3 files       3903       1872 0.480"
inline bool totals_line(std::string_view s, std::uint64_t& files, std::uint64_t& bytes) {
  s = trim_end(s);
  std::size_t i = 0;
  std::uint64_t compressed = 0, ratio_int = 0, ratio_frac = 0;
  blanks(s, i);
  if (!number(s, i, files)) return false;
  blanks(s, i);
  if (!literal(s, i, "file")) return false;
  literal(s, i, "s");
  blanks(s, i);
  if (!number(s, i, bytes)) return false;
  blanks(s, i);
  if (!number(s, i, compressed)) return false;
  blanks(s, i);
  if (!number(s, i, ratio_int) || !literal(s, i, ".") || !number(s, i, ratio_frac)) return false;
  return i == s.size();
}

inline bool rule_line(std::string_view s) {
  return trim_end(s) == "------------ ---------- ---------- -----";
}

inline bool none_line(std::string_view s) {
  s = trim_end(s);
  std::size_t i = 0;
  blanks(s, i);
  return literal(s, i, "0 file(s)") && i == s.size();
}

// The end of an entry line:
//   "  49277  49277 1.000 26-12-22 03:05:54 -rw-r--r-- ---   0 >"
// original, compressed, ratio, date, time, attributes, then the flag
// columns; a last ">" (continues), "<" (continued) or "*" (both) marks a
// file split across volumes. Returns the mark or 0.
inline char volume_mark(std::string_view s) {
  s = trim_end(s);
  if (s.empty()) return 0;
  char mark = s.back();
  if (mark != '>' && mark != '<' && mark != '*') return 0;
  // The date and time "YY-MM-DD HH:MM:SS" must stand before the flags.
  std::size_t t = s.rfind(':');
  if (t == std::string_view::npos || t < 14) return 0;
  std::string_view stamp = s.substr(t - 14, 17);
  static constexpr char kShape[] = "99-99-99 99:99:99";
  for (std::size_t k = 0; k < 17; ++k) {
    if (kShape[k] == '9' ? !is_digit(stamp[k]) : stamp[k] != kShape[k]) return 0;
  }
  return mark;
}

}  // namespace detail

// Fed arj's listing output one line at a time (without its line end).
class Parser {
 public:
  void line(std::string_view s) {
    if (detail::volume_mark(s) != 0) summary_.other_volume = true;
    std::uint64_t files = 0, bytes = 0;
    if (after_rule_ && detail::totals_line(s, files, bytes)) {
      summary_.have_totals = true;
      summary_.files = files;
      summary_.bytes = bytes;
    }
    if (detail::none_line(s)) summary_.none_selected = true;
    after_rule_ = detail::rule_line(s);
  }
  const Summary& summary() const { return summary_; }

 private:
  Summary summary_;
  bool after_rule_ = false;
};

}  // namespace arj_listing
