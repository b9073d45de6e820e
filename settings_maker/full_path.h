// Expansion of a path to a full DOS path: drive letter, colon, backslash,
// directories and name, with the letters a to z in capitals.
//
// A path without a drive gets the current drive in front; one that does
// not start at the root gets that drive's current directory in front; "."
// components are dropped and ".." drops the directory before it, never
// going above the root. "\" and "/" both separate components; the result
// uses "\" only. Empty components (a doubled separator) are dropped too.
#pragma once

#include <cstddef>

#include "platform/base/fixed_text.h"
#include "platform/base/path_parts.h"

namespace kalvorin {

inline char upper_letter(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `path`: the path to expand. `current_dir`: the current directory in DOS
// form ("C:\WORK\MAIN", "C:\" for the root); a drive other than its own is
// taken to stand at its root. The result is cut to its field silently.
template <std::size_t N, std::size_t M, std::size_t R>
void expand_full_path(const Text<N>& path, const Text<M>& current_dir, Text<R>& out) {
  const char* p = path.data();
  std::size_t n = path.size();

  char current_drive = current_dir.size() >= 2 && current_dir[1] == ':'
                           ? upper_letter(current_dir[0])
                           : 'C';
  char drive = current_drive;
  if (n >= 2 && is_letter(p[0]) && p[1] == ':') {
    drive = upper_letter(p[0]);
    p += 2;
    n -= 2;
  }

  // The path from the root of the drive, separators as written.
  Text<N + M + 2> absolute;
  if (n == 0 || !paths::is_dos_separator(p[0])) {
    if (drive == current_drive && current_dir.size() > 2) {
      absolute.assign(current_dir.data() + 2, current_dir.size() - 2);
      if (!paths::is_dos_separator(absolute.back())) absolute.append('\\');
    } else {
      absolute.append('\\');
    }
  }
  absolute.append(p, n);
  absolute.upper_case();

  // Walk the components; `kept` holds the result after the drive, each
  // kept component preceded by a backslash.
  Text<N + M + 2> kept;
  paths::Part part;
  for (std::size_t pos = 0;
       paths::next_part(absolute.data(), absolute.size(), pos, part, paths::Syntax::kDos);) {
    if (part.kind == paths::Kind::kHere) continue;
    if (part.kind == paths::Kind::kUp) {
      kept.cut(paths::cut_last_part(kept.data(), kept.size(), '\\', 0));
      continue;
    }
    kept.append('\\');
    kept.append(part.text, part.len);
  }

  out.clear();
  out.append(drive);
  out.append(':');
  if (kept.empty())
    out.append('\\');
  else
    out.append(kept);
}

}  // namespace kalvorin
