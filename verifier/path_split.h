// Splitting a DOS path into its directory, name and extension parts.
#pragma once

#include <cstddef>

#include "platform/base/path_parts.h"

namespace path_split {

struct Parts {
  std::size_t dir_len;   // up to and including the last "\", "/" or ":"
  std::size_t name_len;  // from there to the first following "." (or the end)
  std::size_t ext_len;   // the rest, the dot included; 0 when there is no dot
};

// Lengths of the three parts of s[0..n), uncut.
inline Parts split(const char* s, std::size_t n) {
  std::size_t dir = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (paths::ends_directory_part(s[i])) dir = i + 1;
  std::size_t dot = dir;
  while (dot < n && s[dot] != '.') ++dot;
  return Parts{dir, dot - dir, n - dot};
}

}  // namespace path_split
