#include "platform/internal/resolve.h"

#include <cstdint>
#include <cstring>

#include "platform/base/path_parts.h"
#include "platform/cp437.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/internal/names.h"

namespace dos::fs {
namespace {

namespace hc = dos::hostcall;

bool append_name(Resolved& r, const char* name, std::size_t n) {
  std::size_t parent = r.len;
  if (!paths::append_host_part(r.path, r.len, kHostPathMax, name, n)) return false;
  r.parent_len = parent;
  r.name_off = r.len - n;
  return true;
}

void go_up(Resolved& r) {
  r.len = paths::cut_last_part(r.path, r.len, '/', 1);  // never past the root "/"
  r.path[r.len] = '\0';
}

// The host name of a component: its UTF-8 form. False when too long.
bool host_form(const char* comp, std::size_t len, char* out, std::size_t cap, std::size_t& n) {
  if (3 * len + 1 > cap) return false;
  n = cp437_to_utf8(comp, len, out, cap - 1);
  out[n] = '\0';
  return true;
}

// A variant is looked up one by one only where the directory is at least
// this many bytes a look-up: a directory's size grows with its entries
// (some 20 to 40 bytes each), so a listing would cost more.
constexpr off_t kBytesALookUp = 64;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Looks up one component in the directory r.path and appends the host
// name it names. found is false when nothing matches.
Error step(Resolved& r, const char* comp, std::size_t len, bool& found) {
  found = false;
  // Two spellings reach their entry with a direct lstat, no listing: the
  // upper-case form of a DOS name (a host name that is exactly that sorts
  // before every other that differs from it only in case, so the listing
  // gives it that DOS name), and a long name's exact form (no other host
  // name is the same).
  names::DosName up;
  bool dos = dos_spelling(comp, len, up);
  char utf8[kHostPathMax];
  std::size_t un;
  Resolved probe = r;
  if (!host_form(dos ? up : comp, len, utf8, sizeof utf8, un) || !append_name(probe, utf8, un))
    return kPathNotFound;
  struct stat st;
  if (hc::lstat(probe.path, &st) == 0) {
    found = true;
    r = probe;
    return kOk;
  }
  if (errno != ENOENT && errno != ENAMETOOLONG) return error_from_errno(errno);
  if (dos) {
    char name[kHostPathMax];
    std::size_t nn = 0;
    if (first_variant(r.path, r.len, up, len, 1, UINT32_MAX, name, sizeof name, nn) ==
        Variant::kFound) {
      if (!append_name(r, name, nn)) return kPathNotFound;
      found = true;
      return kOk;
    }
  }

  Listing* l;
  if (Error e = list_directory(r.path, r.len, false, l)) return e;
  int i = find_entry(*l, comp, len);
  if (i < 0) return kOk;
  const Entry& e = l->entries[i];
  if (!append_name(r, host_name(*l, e), e.name_len)) return kPathNotFound;
  found = true;
  return kOk;
}

// kOk for a directory, 3 for anything else or nothing; a host fault as its
// DOS number.
Error directory_check(const char* path) {
  struct stat st;
  if (hc::stat(path, &st) != 0)
    return error_from_errno(errno, Op::kDirectory);
  return S_ISDIR(st.st_mode) ? Error(kOk) : Error(kPathNotFound);
}

}  // namespace

Variant first_variant(const char* dir, std::size_t dir_len, const char* up, std::size_t n,
                      std::uint32_t from, std::uint32_t to, char* out, std::size_t cap,
                      std::size_t& out_len) {
  std::size_t letters[names::kDosNameSize];
  std::size_t k = 0;
  for (std::size_t i = 0; i < n && k < names::kDosNameSize; ++i)
    if (is_letter(up[i])) letters[k++] = i;
  std::uint32_t count = std::uint32_t(1) << k;
  if (to > count) to = count;
  if (from >= to) return Variant::kNone;
  struct stat ds;
  if (hc::stat(dir, &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_size / kBytesALookUp < off_t(to - from))
    return Variant::kAsk;
  char spelling[names::kDosNameSize];
  char path[kHostPathMax];
  for (std::uint32_t v = from; v < to; ++v) {
    std::memcpy(spelling, up, n);
    for (std::size_t j = 0; j < k; ++j)
      if (v & (std::uint32_t(1) << (k - 1 - j))) spelling[letters[j]] = char(spelling[letters[j]] | 0x20);
    std::size_t un = cp437_to_utf8(spelling, n, out, cap - 1);
    out[un] = '\0';
    std::size_t len = dir_len;
    std::memcpy(path, dir, len);
    if (!paths::append_host_part(path, len, sizeof path, out, un)) return Variant::kAsk;
    struct stat st;
    if (hc::lstat(path, &st) == 0) {
      out_len = un;
      return Variant::kFound;
    }
    if (errno != ENOENT) return Variant::kAsk;
  }
  return Variant::kNone;
}

std::uint32_t variant_number(const char* spelling, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (is_letter(spelling[i])) v = (v << 1) | ((spelling[i] >= 'a' && spelling[i] <= 'z') ? 1u : 0u);
  return v;
}

Error current_host_directory(char* out, std::size_t cap, std::size_t& len) {
  if (hc::getcwd(out, cap) == nullptr) return error_from_errno(errno);
  len = std::strlen(out);
  return kOk;
}

Error resolve(const char* dos_path, Resolved& r, bool may_be_missing) {
  std::size_t n = std::strlen(dos_path);
  names::PathStart start = names::parse_path_start(dos_path, n);
  if (start.has_drive && start.drive != 'C') return kInvalidDrive;
  if (n == 0) return kPathNotFound;

  r = Resolved{};
  if (start.absolute) {
    r.path[0] = '/';
    r.len = 1;
    r.path[1] = '\0';
  } else if (Error e = current_host_directory(r.path, sizeof r.path, r.len)) {
    return e;
  }
  r.exists = true;

  std::size_t pos = start.rest;
  paths::Part part;
  while (paths::next_part(dos_path, n, pos, part, paths::Syntax::kDos)) {
    const char* comp = part.text;
    std::size_t len = part.len;
    bool last = part.last;
    r.named = false;
    if (part.kind == paths::Kind::kHere) continue;
    if (part.kind == paths::Kind::kUp) {
      go_up(r);
      continue;
    }
    bool found;
    if (Error e = step(r, comp, len, found)) return e;
    if (!found) {
      if (!last) return kPathNotFound;
      if (!may_be_missing) return kFileNotFound;
      char utf8[kHostPathMax];
      std::size_t un;
      if (!host_form(comp, len, utf8, sizeof utf8, un) || !append_name(r, utf8, un))
        return kPathNotFound;
      r.exists = false;
    } else if (!last) {
      if (Error e = directory_check(r.path)) return e;
    }
    r.named = true;
  }
  return kOk;
}

Error dos_form_of(const char* host, std::size_t n, Text<255>& out) {
  out = "C:\\";
  char dir[kHostPathMax];
  std::size_t dir_len = 1;
  dir[0] = '/';
  std::size_t pos = 0;
  bool first = true;
  paths::Part part;
  while (paths::next_part(host, n, pos, part, paths::Syntax::kHost)) {
    const char* name = part.text;
    std::size_t len = part.len;

    // A host name that is an upper-case DOS name is listed under itself (it
    // sorts before every name that differs from it in case only), so it
    // needs no listing; any other takes its DOS name from the listing, and
    // one that is not there its upper-cased form.
    char form[kHostPathMax];
    bool exact = true;
    std::size_t fn = utf8_to_cp437(name, len, form, sizeof form, &exact);
    names::DosName up;
    bool own = exact && dos_spelling(form, fn, up) && std::memcmp(form, up, fn) == 0;
    if (own) {
      char back[kHostPathMax];
      own = cp437_to_utf8(form, fn, back, sizeof back) == len && std::memcmp(back, name, len) == 0;
    }
    if (!own) {
      Listing* l;
      int i = -1;
      if (list_directory(dir, dir_len, false, l) == kOk) i = find_host_name(*l, name, len);
      if (i >= 0) {
        fn = std::strlen(l->entries[i].dos);
        std::memcpy(form, l->entries[i].dos, fn);
      } else {
        names::upper(form, fn);
      }
    }
    if (!first) out.append('\\');
    out.append(form, fn);
    first = false;

    if (!paths::append_host_part(dir, dir_len, sizeof dir, name, len)) return kPathNotFound;
  }
  return kOk;
}

}  // namespace dos::fs
