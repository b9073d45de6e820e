// Paths taken apart: which characters separate their parts, the walk over
// the parts with "." and ".." told apart, and what ".." does to a path being
// built. One rule for DOS paths (the programs and the platform layer) and
// for host paths (the platform layer). No host calls, no heap memory.
#pragma once

#include <cstddef>
#include <cstring>

namespace paths {

// A separator of a DOS path's parts: "\" or "/".
constexpr bool is_dos_separator(char c) { return c == '\\' || c == '/'; }

// A separator of a host path's parts: "/".
constexpr bool is_host_separator(char c) { return c == '/'; }

// Where a DOS path's directory part may end: a separator, or the colon of
// a drive, which also ends it ("C:GAME.ARJ" is GAME.ARJ in C:'s current
// directory). The colon separates no parts: it only ends the drive.
constexpr bool ends_directory_part(char c) { return is_dos_separator(c) || c == ':'; }

// Which separators a path uses.
enum class Syntax : unsigned char { kDos, kHost };

constexpr bool is_separator(char c, Syntax syntax) {
  return syntax == Syntax::kHost ? is_host_separator(c) : is_dos_separator(c);
}

// What a part stands for: a name, "." (the directory itself) or ".." (the
// directory above).
enum class Kind : unsigned char { kName, kHere, kUp };

constexpr Kind kind_of(const char* s, std::size_t n) {
  if (n == 1 && s[0] == '.') return Kind::kHere;
  if (n == 2 && s[0] == '.' && s[1] == '.') return Kind::kUp;
  return Kind::kName;
}

struct Part {
  const char* text = nullptr;
  std::size_t len = 0;
  Kind kind = Kind::kName;
  bool last = false;  // no part follows (only separators, if anything)
};

// Steps to the next part of path[pos..n): skips separators (so a doubled
// one makes no empty part), sets `part` and moves pos past it. False at the
// end of the path.
inline bool next_part(const char* path, std::size_t n, std::size_t& pos, Part& part,
                      Syntax syntax) {
  while (pos < n && is_separator(path[pos], syntax)) ++pos;
  if (pos >= n) return false;
  std::size_t start = pos;
  while (pos < n && !is_separator(path[pos], syntax)) ++pos;
  std::size_t after = pos;
  while (after < n && is_separator(path[after], syntax)) ++after;
  part.text = path + start;
  part.len = pos - start;
  part.kind = kind_of(part.text, part.len);
  part.last = after >= n;
  return true;
}

// ".." applied to path[0..len), whose parts are each preceded by
// `separator`: the length without the last part and its separator, never
// below `root` (the characters that stand for the root itself: 1 for a
// host path "/", 0 where the root is the empty text).
inline std::size_t cut_last_part(const char* path, std::size_t len, char separator,
                                 std::size_t root) {
  while (len > root && path[len - 1] != separator) --len;
  if (len > root) --len;
  return len;
}

// A host name of n bytes added to the host path path[0..len) as its last
// part: after a "/", but for the root "/" itself (and the empty path);
// NUL-terminated, len grown. False, the path unchanged, where the result
// and its NUL would not fit in `capacity` bytes.
inline bool append_host_part(char* path, std::size_t& len, std::size_t capacity, const char* name,
                             std::size_t n) {
  std::size_t sep = len > 1 ? 1 : 0;
  if (len + sep + n + 1 > capacity) return false;
  if (sep) path[len++] = '/';
  std::memcpy(path + len, name, n);
  len += n;
  path[len] = '\0';
  return true;
}

}  // namespace paths
