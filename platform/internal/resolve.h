// DOS paths onto host paths and back.
//
// Drive C: is the whole host file system; a path without a drive is on C:.
// A path starting with "\" or "/" is absolute, any other is relative to the
// process's current directory. Components are resolved one by one in the
// listing of their directory (see dir_cache.h: a spelling of a DOS name is
// the entry listed under that name; a long name is the host name that is
// exactly it, else the first that equals it without case of a to z). "."
// stays and ".." goes up by name (never past the root), so a link on the
// way is entered and ".." after it returns to the directory the link is in,
// as the DOS path reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/internal/dir_cache.h"
#include "platform/dos.h"

namespace dos::fs {

struct Resolved {
  char path[kHostPathMax];  // absolute host path, UTF-8
  std::size_t len = 0;
  std::size_t parent_len = 0;  // path[0..parent_len) is its directory
  bool named = false;     // the last component is a name (not the root, "." or "..")
  bool exists = false;
  std::size_t name_off = 0;  // path + name_off is that name
};

// Resolves a DOS path. When `may_be_missing`, the last component may name
// nothing: it is then taken as spelt (converted to UTF-8) and exists is
// false. Errors: 15 another drive; 3 a directory on the way missing or not
// one (or an empty path); 2 the last component missing (when it must exist);
// a host failure's DOS number.
Error resolve(const char* dos_path, Resolved& r, bool may_be_missing);

// The case variants of a DOS name `up` (n characters): the host names that
// differ from it in the case of a to z only, numbered in byte order (0 is
// `up` itself, all in upper case). The first of them that exists is the
// entry listed under `up`. first_variant looks those numbered from `from`
// up to (not including) `to` up in `dir` one by one; in a large directory
// that costs less than a listing. kFound: the first that exists is in
// `out` (UTF-8, `out_len` bytes); kNone: none of them exists;
// kAsk: the directory is too small to be worth it, or a look-up failed,
// so the listing must tell.
enum class Variant { kFound, kNone, kAsk };
Variant first_variant(const char* dir, std::size_t dir_len, const char* up, std::size_t n,
                      std::uint32_t from, std::uint32_t to, char* out, std::size_t cap,
                      std::size_t& out_len);
// The number of the case variant of `up` that `spelling` (n characters,
// code page 437) is.
std::uint32_t variant_number(const char* spelling, std::size_t n);

// The DOS form of an absolute host path: "C:\" and the DOS name of each
// component in its directory's listing (a component that cannot be listed
// keeps its upper-cased code page 437 form).
Error dos_form_of(const char* host, std::size_t n, Text<255>& out);

// The process's current directory as a host path.
Error current_host_directory(char* out, std::size_t cap, std::size_t& len);

}  // namespace dos::fs
