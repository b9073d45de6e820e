/*
 * Translates paths between their DOS and host forms. From a DOS path, fs::resolve() fills a static
 * record and the path is copied out of it; from a host path, an absolute one is built as text and
 * handed to fs::dos_form_of(). As record and path buffer are static, a call must end before the
 * same function is entered again.
 */
#include "platform/host_paths.h"

#include <cstring>

#include "platform/base/path_parts.h"
#include "platform/cp437.h"
#include "platform/internal/resolve.h"

namespace dos {

Error host_path(const char* dos_path, char* out, std::size_t capacity) {
  static fs::Resolved r;  // large; one resolution at a time
  if (Error e = fs::resolve(dos_path, r, true)) return e;
  if (r.len + 1 > capacity) return kPathNotFound;
  std::memcpy(out, r.path, r.len + 1);
  return kOk;
}

Error host_path_to_make(const char* dos_path, char* out, std::size_t capacity) {
  static fs::Resolved r;
  if (Error e = fs::resolve(dos_path, r, true)) return e;
  if (!r.exists && r.named) {
    char form[fs::kHostPathMax];
    bool exact = true;
    std::size_t n = utf8_to_cp437(r.path + r.name_off, r.len - r.name_off, form, sizeof form, &exact);
    names::DosName up;
    // A name that fails either test keeps the spelling resolve() gave it.
    if (exact && fs::dos_spelling(form, n, up)) {
      char utf8[fs::kHostPathMax];
      std::size_t un = cp437_to_utf8(up, std::strlen(up), utf8, sizeof utf8);
      // The last part is cut off and appended again in its DOS spelling: /w/new.txt becomes
      // /w/NEW.TXT.
      r.len = r.parent_len;
      r.path[r.len] = '\0';
      if (!paths::append_host_part(r.path, r.len, sizeof r.path, utf8, un)) return kPathNotFound;
    }
  }
  if (r.len + 1 > capacity) return kPathNotFound;
  std::memcpy(out, r.path, r.len + 1);
  return kOk;
}

Error dos_path_of_host(const char* host, Text<255>& out) {
  // Made absolute and tidied by name: "." dropped, ".." goes up.
  static char path[fs::kHostPathMax];
  std::size_t len = 0;
  if (host[0] != '/') {
    if (Error e = fs::current_host_directory(path, sizeof path, len)) return e;
  }
  std::size_t n = std::strlen(host);
  paths::Part part;
  for (std::size_t pos = 0; paths::next_part(host, n, pos, part, paths::Syntax::kHost);) {
    if (part.kind == paths::Kind::kHere) continue;
    if (part.kind == paths::Kind::kUp) {
      len = paths::cut_last_part(path, len, '/', 0);
      continue;
    }
    // One byte more for the slash and one for the closing NUL.
    if (len + 1 + part.len + 1 > sizeof path) return kPathNotFound;
    path[len++] = '/';
    std::memcpy(path + len, part.text, part.len);
    len += part.len;
  }
  // For "/" no part was added, so len is 0 and the path passed on is empty.
  path[len] = '\0';
  return fs::dos_form_of(path, len, out);
}

}  // namespace dos
