// The search for a program file along PATH.
//
// The candidates, in the order tried: the bare name (the file in the
// current directory), then for each entry of PATH, in the order written,
// the entry followed by a backslash and the name. Entries are separated by
// ";" and kept exactly as written, blanks included. No backslash is put
// after an entry that ends in a separator ("\" or "/") or a colon. An empty
// entry gives "\" and the name: the root of the current drive. A ";" at the
// very end of the value adds no entry.
#pragma once

#include <cstddef>

#include "platform/base/fixed_text.h"
#include "platform/base/path_parts.h"

namespace kalvorin {

// Room for the longest PATH entry, a backslash and an 8.3 name.
using Candidate = Text<255 + 1 + 12>;

// Calls `exists(const Candidate&) -> bool` for each candidate until one
// answers true; that one is left in `found` and the result is true. With
// none found `found` is empty and the result is false.
template <std::size_t N, class Exists>
bool search_path(const char* name, const Text<N>& path_value, Exists&& exists, Candidate& found) {
  found = name;
  if (exists(static_cast<const Candidate&>(found))) return true;

  const char* p = path_value.data();
  const char* end = p + path_value.size();
  while (p < end) {
    const char* entry_end = p;
    while (entry_end < end && *entry_end != ';') ++entry_end;
    found.assign(p, std::size_t(entry_end - p));
    char last = found.back();
    if (found.empty() || !paths::ends_directory_part(last)) found.append('\\');
    found.append(name);
    if (exists(static_cast<const Candidate&>(found))) return true;
    // Past the ";" that ended this entry; a ";" at the very end leaves p at
    // the end, so it adds no entry.
    p = entry_end < end ? entry_end + 1 : end;
  }
  found.clear();
  return false;
}

}  // namespace kalvorin
