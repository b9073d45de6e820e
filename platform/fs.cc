// Directories, file search and the rest of the file-system services.
#include <cstring>

#include "platform/base/path_parts.h"
#include "platform/cp437.h"
#include "platform/internal/dir_cache.h"
#include "platform/dos.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"
#include "platform/host_paths.h"
#include "platform/internal/names.h"
#include "platform/internal/resolve.h"

namespace dos {

namespace hc = dos::hostcall;
using fs::Entry;
using fs::Listing;
using fs::Resolved;

namespace {

// One resolution at a time; the record is too large for every frame.
Resolved g_resolved;

// Resolves a path that must name an existing directory.
Error resolve_directory(const char* path, Resolved& r) {
  Error e = fs::resolve(path, r, false);
  if (e == kFileNotFound) return kPathNotFound;
  return e;
}

}  // namespace

// ---------------------------------------------------------------- directories

Error make_directory(const char* path) {
  Resolved& r = g_resolved;
  if (Error e = fs::resolve(path, r, true)) return e;
  if (!r.named || r.exists) return kAccessDenied;
  if (hc::mkdir(r.path, 0777) != 0) return error_from_errno(errno);
  fs::entry_added(r.path, r.parent_len);
  return kOk;
}

Error change_directory(const char* path) {
  Resolved& r = g_resolved;
  if (Error e = resolve_directory(path, r)) return e;
  if (hc::chdir(r.path) != 0) return error_from_errno(errno);
  return kOk;
}

// Removes the named entry r with `remove` (rmdir or unlink) and tells the
// listing cache.
template <typename Remove>
Error remove_entry(const Resolved& r, Remove remove) {
  bool matched = fs::listing_matches(r.path, r.parent_len);
  if (remove(r.path) != 0) return error_from_errno(errno);
  fs::entry_removed(r.path, r.parent_len, r.path + r.name_off, r.len - r.name_off, matched);
  return kOk;
}

Error remove_directory(const char* path) {
  Resolved& r = g_resolved;
  if (Error e = resolve_directory(path, r)) return e;
  if (!r.named) return kAccessDenied;
  return remove_entry(r, hc::rmdir);
}

Error delete_file(const char* path) {
  Resolved& r = g_resolved;
  if (Error e = fs::resolve(path, r, false)) return e;
  if (!r.named) return kAccessDenied;
  struct stat st;
  if (hc::lstat(r.path, &st) != 0) return error_from_errno(errno);
  // A read-only file stays, whoever asks; a link is removed, never its target.
  if (S_ISDIR(st.st_mode) || fs::read_only(st)) return kAccessDenied;
  return remove_entry(r, hc::unlink);
}

Error current_directory(Text<255>& out) {
  static char cwd[fs::kHostPathMax];
  std::size_t len;
  if (Error e = fs::current_host_directory(cwd, sizeof cwd, len)) return e;
  return fs::dos_form_of(cwd, len, out);
}

Error program_directory(Text<255>& out) {
  static char exe[fs::kHostPathMax];
  ssize_t n = hc::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return n == 0 ? Error(kFileNotFound) : error_from_errno(errno);
  std::size_t dir = static_cast<std::size_t>(n);
  while (dir > 0 && exe[dir - 1] != '/') --dir;
  if (dir == 0) return kFileNotFound;
  if (Error e = fs::dos_form_of(exe, dir - 1, out)) return e;
  if (out.back() != '\\') out.append('\\');
  return kOk;
}

std::int64_t free_disk_space() {
  struct statvfs st;
  if (hc::statvfs(".", &st) != 0) return -1;
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

// ---------------------------------------------------------------- search

struct SearchRec::Private {
  char dir[fs::kHostPathMax];  // host directory searched
  char pattern[256];           // last part of the pattern, code page 437
  std::uint8_t mask;
  bool literal;  // no wildcards: the one entry that the name names
  bool done;
  char last[names::kDosNameSize];  // DOS name returned last
  int slot;
  std::uint64_t generation;
  std::uint32_t pos;  // next index into the slot's DOS-name order
  // A fixed search walks its list of matches instead of the listing.
  bool fixed;
  std::uint64_t fixed_id;  // which fixed search the list belongs to
  std::uint32_t current;   // index of the match returned last, + 1
};
static_assert(sizeof(SearchRec::Private) <= sizeof(SearchRec{}.opaque));
static_assert(alignof(SearchRec::Private) <= 8);

namespace {

SearchRec::Private& state(SearchRec& rec) {
  return *reinterpret_cast<SearchRec::Private*>(rec.opaque);
}

// DOS's attribute rule: hidden, system and directory entries only when
// their bit is in the mask.
bool attributes_match(std::uint8_t attr, std::uint8_t mask) {
  return (attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) == 0;
}

// Whether entry e, whose name matched, is a result under the mask: its
// attributes and size are read now (once per listing), so a search stats
// only the entries its pattern names. One gone meanwhile is no result.
Error result_under_mask(Listing& l, Entry& e, std::uint8_t mask, bool& result) {
  result = false;
  if (Error err = fs::entry_status(l, e)) return err;
  result = !e.gone && attributes_match(e.attr, mask);
  return kOk;
}

void take_result(SearchRec& rec, const Entry& e) {
  std::memcpy(rec.name, e.dos, sizeof rec.name);
  rec.attr = e.attr;
  rec.size = e.size;
  std::memcpy(state(rec).last, e.dos, sizeof state(rec).last);
}

// The listing the search walks, read again when its slot no longer holds
// it; then the walk goes on after the DOS name returned last.
Error search_listing(SearchRec::Private& s, Listing*& l) {
  if (fs::slot_current(s.slot, s.generation, s.dir)) {
    l = &fs::slot(s.slot);
    return kOk;
  }
  if (Error e = fs::list_directory(s.dir, std::strlen(s.dir), false, l)) return e;
  if (l->generation != s.generation) {
    s.slot = fs::slot_index(*l);
    s.generation = l->generation;
    std::uint32_t i = 0;
    while (i < l->count && std::strcmp(l->entries[l->by_dos[i]].dos, s.last) <= 0) ++i;
    s.pos = i;
  }
  return kOk;
}

Error search_on(SearchRec& rec) {
  SearchRec::Private& s = state(rec);
  if (s.done) return kNoMoreFiles;
  Listing* l;
  // A listing that can no longer be read is an error of the search, not its
  // end: the caller would take the files not yet returned as done.
  if (Error e = search_listing(s, l)) {
    s.done = true;
    return e;
  }
  std::size_t pn = std::strlen(s.pattern);
  if (s.literal) {
    // A plain name is the entry it resolves to (a long host name, exactly);
    // failing that, the name in DOS's fixed form, so "DATA." finds DATA.
    int i = fs::find_entry(*l, s.pattern, pn);
    if (i >= 0) {
      s.done = true;
      bool result;
      if (Error e = result_under_mask(*l, l->entries[i], s.mask, result)) return e;
      if (!result) return kNoMoreFiles;
      take_result(rec, l->entries[i]);
      return kOk;
    }
  }
  while (s.pos < l->count) {
    Entry& e = l->entries[l->by_dos[s.pos++]];
    if (e.gone || !names::wild_match(s.pattern, pn, e.dos, std::strlen(e.dos))) continue;
    bool result;
    if (Error err = result_under_mask(*l, e, s.mask, result)) {
      s.done = true;
      return err;
    }
    if (!result) continue;
    take_result(rec, e);
    if (s.literal) s.done = true;
    return kOk;
  }
  s.done = true;
  return kNoMoreFiles;
}

}  // namespace

namespace {

// Starts a search: resolves its directory, lists it afresh and fills the
// record; l is the listing. kNoMoreFiles when nothing can match.
Error start_search(const char* pattern, std::uint8_t attr_mask, SearchRec& rec, Listing*& l) {
  SearchRec::Private& s = state(rec);
  s = SearchRec::Private{};
  s.done = true;
  rec.name[0] = '\0';

  // Split into the directory part (resolved) and the last part (matched).
  std::size_t n = std::strlen(pattern);
  names::PathStart start = names::parse_path_start(pattern, n);
  if (start.has_drive && start.drive != 'C') return kInvalidDrive;
  std::size_t cut = n;
  while (cut > start.rest && !paths::is_dos_separator(pattern[cut - 1])) --cut;
  const char* last = pattern + cut;
  std::size_t last_len = n - cut;
  if (last_len >= sizeof s.pattern) return kNoMoreFiles;

  static char dir[fs::kHostPathMax];
  if (cut >= sizeof dir - 2) return kPathNotFound;
  std::memcpy(dir, pattern, cut);
  if (cut == 0) dir[cut++] = '.';  // the current directory
  dir[cut] = '\0';
  Resolved& r = g_resolved;
  if (Error e = resolve_directory(dir, r)) return e;
  struct stat st;
  if (hc::stat(r.path, &st) != 0)
    return error_from_errno(errno, Op::kDirectory);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  if (last_len == 0 || attr_mask == kAttrVolume) return kNoMoreFiles;  // no volume labels

  if (Error e = fs::list_directory(r.path, r.len, true, l)) return e;
  std::memcpy(s.dir, r.path, r.len + 1);
  std::memcpy(s.pattern, last, last_len);
  s.pattern[last_len] = '\0';
  s.mask = attr_mask;
  s.literal = !names::has_wildcards(last, last_len);
  s.done = false;
  s.slot = fs::slot_index(*l);
  s.generation = l->generation;
  s.pos = 0;
  return kOk;
}

// ---------------------------------------------------------------- fixed search

// One entry of the fixed search's list.
struct Match {
  std::uint32_t name_off;  // host name in the list's name bytes
  std::uint16_t name_len;
  std::uint8_t attr;
  bool exact;  // the host name has a code page 437 form
  names::DosName dos;
  std::uint64_t size;
};

// The list of the one fixed search, in arenas reserved at start.
struct FixedList {
  std::uint64_t id = 0;
  char dir[fs::kHostPathMax] = {};
  std::size_t dir_len = 0;
  std::uint32_t count = 0;
  std::size_t names_used = 0;
  fs::Arena match_space, name_space;
  bool reserved = false;
};
FixedList g_fixed;

void reserve_fixed() {
  if (g_fixed.reserved) return;
  g_fixed.reserved = true;
  (void)g_fixed.match_space.reserve(fs::kMaxEntries * sizeof(Match));
  (void)g_fixed.name_space.reserve(fs::kNamePool);
}

Error add_match(const Listing& l, const Entry& e) {
  FixedList& f = g_fixed;
  if (f.match_space.ensure((f.count + 1) * sizeof(Match)) != kOk ||
      f.name_space.ensure(f.names_used + e.name_len + 1) != kOk)
    return kNotEnoughMemory;
  Match& m = f.match_space.as<Match>()[f.count++];
  m.name_off = static_cast<std::uint32_t>(f.names_used);
  m.name_len = e.name_len;
  m.attr = e.attr;
  m.exact = e.exact;
  std::memcpy(m.dos, e.dos, sizeof m.dos);
  m.size = e.size;
  std::memcpy(f.name_space.as<char>() + f.names_used, fs::host_name(l, e), e.name_len + 1);
  f.names_used += e.name_len + 1;
  return kOk;
}

// Takes every entry that the started search s would return, in its order.
Error take_matches(SearchRec::Private& s, Listing& l) {
  std::size_t pn = std::strlen(s.pattern);
  bool result;
  if (s.literal) {
    int i = fs::find_entry(l, s.pattern, pn);
    if (i >= 0) {
      if (Error err = result_under_mask(l, l.entries[i], s.mask, result)) return err;
      return result ? add_match(l, l.entries[i]) : Error(kOk);
    }
  }
  for (std::uint32_t k = 0; k < l.count; ++k) {
    Entry& e = l.entries[l.by_dos[k]];
    if (e.gone || !names::wild_match(s.pattern, pn, e.dos, std::strlen(e.dos))) continue;
    if (Error err = result_under_mask(l, e, s.mask, result)) return err;
    if (!result) continue;
    if (Error err = add_match(l, e)) return err;
    if (s.literal) break;
  }
  return kOk;
}

Error fixed_on(SearchRec& rec) {
  SearchRec::Private& s = state(rec);
  if (s.fixed_id != g_fixed.id) return kBadHandle;
  if (s.current >= g_fixed.count) return kNoMoreFiles;
  const Match& m = g_fixed.match_space.as<Match>()[s.current++];
  std::memcpy(rec.name, m.dos, sizeof rec.name);
  rec.attr = m.attr;
  rec.size = m.size;
  return kOk;
}

// A spelling that a DOS path may hold as one component and that names
// nothing else: no separator, no wildcard, no drive colon.
bool plain_component(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (paths::ends_directory_part(s[i]) || s[i] == '*' || s[i] == '?') return false;
  return n > 0;
}

}  // namespace

void fs::reserve_search_space() {
  fs::reserve_listings();
  reserve_fixed();
}

Error find_first(const char* pattern, std::uint8_t attr_mask, SearchRec& rec) {
  Listing* l;
  if (Error e = start_search(pattern, attr_mask, rec, l)) return e;
  return search_on(rec);
}

Error find_first_fixed(const char* pattern, std::uint8_t attr_mask, SearchRec& rec) {
  reserve_fixed();
  FixedList& f = g_fixed;
  ++f.id;  // the list of an earlier fixed search is no longer walked
  f.count = 0;
  f.names_used = 0;
  Listing* l;
  SearchRec::Private& s = state(rec);
  if (Error e = start_search(pattern, attr_mask, rec, l)) {
    s.fixed = true;
    s.fixed_id = f.id;
    return e;
  }
  std::memcpy(f.dir, s.dir, sizeof f.dir);
  f.dir_len = std::strlen(f.dir);
  Error e = take_matches(s, *l);
  s.fixed = true;
  s.fixed_id = f.id;
  s.current = 0;
  if (e != kOk) {
    f.count = 0;
    return e;
  }
  return fixed_on(rec);
}

Error found_entry_name(const SearchRec& rec, std::size_t room, Text<255>& out) {
  out.clear();
  const SearchRec::Private& s = *reinterpret_cast<const SearchRec::Private*>(rec.opaque);
  FixedList& f = g_fixed;
  if (!s.fixed || s.fixed_id != f.id || s.current == 0 || s.current > f.count) return kBadHandle;
  const Match& m = f.match_space.as<Match>()[s.current - 1];
  const char* name = f.name_space.as<char>() + m.name_off;

  static char path[fs::kHostPathMax];
  std::size_t len = f.dir_len;
  std::memcpy(path, f.dir, len);
  if (!paths::append_host_part(path, len, sizeof path, name, m.name_len)) return kPathNotFound;
  struct stat st;
  if (hc::lstat(path, &st) != 0)
    return error_from_errno(errno, Op::kEntry);

  // The host name itself, where the resolver's direct lookup reaches
  // exactly it: a long name, or the upper-case form of a DOS name.
  if (m.exact) {
    char form[256], back[fs::kHostPathMax];
    std::size_t n = utf8_to_cp437(name, m.name_len, form, sizeof form);
    std::size_t bn = cp437_to_utf8(form, n, back, sizeof back);
    names::DosName up;
    bool dos = fs::dos_spelling(form, n, up);
    if (n <= room && n <= out.capacity && bn == m.name_len && std::memcmp(back, name, bn) == 0 &&
        plain_component(form, n) && (!dos || std::memcmp(form, up, n) == 0)) {
      out.assign(form, n);
      return kOk;
    }
    // A DOS name in another case: listed under that name when no spelling
    // of it before its own in byte order exists.
    char other[fs::kHostPathMax];
    std::size_t on = 0;
    if (dos && n <= room && n <= out.capacity && bn == m.name_len && std::memcmp(back, name, bn) == 0 &&
        plain_component(up, n) &&
        fs::first_variant(f.dir, f.dir_len, up, n, 0, fs::variant_number(form, n), other, sizeof other,
                          on) == fs::Variant::kNone) {
      out.assign(up, n);
      return kOk;
    }
  }
  // Else its DOS name as the directory lists it now.
  Listing* l;
  if (Error e = fs::list_directory(f.dir, f.dir_len, false, l)) return e;
  int i = fs::find_host_name(*l, name, m.name_len);
  if (i < 0) return kFileNotFound;
  out = l->entries[i].dos;
  return kOk;
}

Error fixed_search_holds(const SearchRec& rec, const char* name, bool& held) {
  held = false;
  const SearchRec::Private& s = *reinterpret_cast<const SearchRec::Private*>(rec.opaque);
  FixedList& f = g_fixed;
  if (!s.fixed || s.fixed_id != f.id) return kBadHandle;
  std::size_t n = std::strlen(name);
  if (!plain_component(name, n)) return kFileNotFound;
  Listing* l;
  if (Error e = fs::list_directory(f.dir, f.dir_len, false, l)) return e;
  int i = fs::find_entry(*l, name, n);
  if (i < 0) return kFileNotFound;
  const Entry& e = l->entries[i];
  const char* host = fs::host_name(*l, e);
  const Match* matches = f.match_space.as<Match>();
  for (std::uint32_t k = 0; k < f.count && !held; ++k)
    held = matches[k].name_len == e.name_len &&
           std::memcmp(f.name_space.as<char>() + matches[k].name_off, host, e.name_len) == 0;
  return kOk;
}

Error find_next(SearchRec& rec) {
  if (state(rec).fixed) return fixed_on(rec);
  return search_on(rec);
}

// ---------------------------------------------------------------- environment

namespace {

// One host PATH entry in DOS form, appended to out.
void append_path_entry(const char* entry, std::size_t n, Text<255>& out) {
  static char buf[fs::kHostPathMax];
  if (n == 0) {
    // An empty host entry means the current directory; an empty DOS entry
    // would mean the root of the drive.
    out.append('.');
    return;
  }
  if (entry[0] == '/' && n < sizeof buf) {
    std::memcpy(buf, entry, n);
    buf[n] = '\0';
    Text<255> dos;
    if (dos_path_of_host(buf, dos) == kOk) {
      out.append(dos);
      return;
    }
  }
  // Relative (or unreadable): the text itself, with "\" for "/".
  char form[256];
  std::size_t fn = utf8_to_cp437(entry, n, form, sizeof form);
  for (std::size_t i = 0; i < fn; ++i)
    if (form[i] == '/') form[i] = '\\';
  out.append(form, fn);
}

}  // namespace

void environment(const char* name, Text<255>& out) {
  out.clear();
  const char* value = hc::getenv(name);
  if (value == nullptr) return;
  std::size_t n = std::strlen(value);
  if (std::strcmp(name, "PATH") != 0) {
    char form[255];
    out.assign(form, utf8_to_cp437(value, n, form, sizeof form));
    return;
  }
  for (std::size_t pos = 0;;) {
    std::size_t end = pos;
    while (end < n && value[end] != ':') ++end;
    append_path_entry(value + pos, end - pos, out);
    if (end >= n || out.size() == out.capacity) break;
    out.append(';');
    pos = end + 1;
  }
}

}  // namespace dos
