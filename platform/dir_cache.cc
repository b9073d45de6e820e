#include "platform/internal/dir_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/base/path_parts.h"
#include "platform/cp437.h"
#include "platform/internal/errors.h"
#include "platform/internal/host_calls.h"

namespace dos::fs {
namespace {

namespace hc = dos::hostcall;

// A listing read less than this after the directory's last change may miss
// a change made in the same clock tick, so it is read again on next use.
constexpr std::int64_t kRacyNs = 50'000'000;

Listing g_slots[kSlots];
std::uint64_t g_use_clock = 0;
std::uint64_t g_generations = 0;

// Scratch space of the listing being read.
alignas(8) unsigned char g_dents[64 * 1024];
Arena g_cp437_space;      // code page 437 forms of the host names
Arena g_host_name_space;  // names::HostName per entry
Arena g_dos_name_space;   // names::DosName per entry
Arena g_table_space;      // the alias table: a power of two, twice the entries
bool g_reserved = false;

// Reserves every arena; a reservation the host refuses is left empty, and
// the listings that would need it fail with 8 when they are read.
void reserve_all() {
  if (g_reserved) return;
  g_reserved = true;
  for (Listing& l : g_slots) {
    (void)l.entry_space.reserve(kMaxEntries * sizeof(Entry));
    (void)l.order_space.reserve(kMaxEntries * sizeof(std::uint32_t));
    (void)l.name_space.reserve(kNamePool);
  }
  (void)g_cp437_space.reserve(kNamePool);
  (void)g_host_name_space.reserve(kMaxEntries * sizeof(names::HostName));
  (void)g_dos_name_space.reserve(kMaxEntries * sizeof(names::DosName));
  (void)g_table_space.reserve(2 * kMaxEntries * sizeof(std::uint32_t));
}

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same_stamp(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime_ns == ns_of(st.st_mtim) &&
         l.ctime_ns == ns_of(st.st_ctim);
}

void take_stamp(Listing& l, const struct stat& st) {
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime_ns = ns_of(st.st_mtim);
  l.ctime_ns = ns_of(st.st_ctim);
}

std::uint8_t attributes_of(const struct stat& st, const char* name) {
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= kAttrDirectory;
  else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
    a |= kAttrArchive;
  else
    a |= kAttrSystem;
  if (read_only(st)) a |= kAttrReadOnly;
  if (name[0] == '.') a |= kAttrHidden;
  return a;
}

Listing* slot_of(const char* dir, std::size_t len) {
  for (Listing& l : g_slots)
    if (l.used && l.dir_len == len && std::memcmp(l.dir, dir, len) == 0) return &l;
  return nullptr;
}

Listing& free_slot() {
  Listing* best = &g_slots[0];
  for (Listing& l : g_slots) {
    if (!l.used) return l;
    if (l.last_use < best->last_use) best = &l;
  }
  return *best;
}

// Reads the names of the open directory fd into l (unsorted).
Error read_entries(int fd, Listing& l) {
  DirectoryReader dir(fd, g_dents, sizeof g_dents);
  for (;;) {
    const char* name;
    if (Error e = dir.next(name)) return e;
    if (name == nullptr) return kOk;
    std::size_t n = std::strlen(name);
    if (l.count == kMaxEntries || l.pool_used + n + 1 > kNamePool) return kNotEnoughMemory;
    if (l.entry_space.ensure((l.count + 1) * sizeof(Entry)) != kOk ||
        l.name_space.ensure(l.pool_used + n + 1) != kOk)
      return kNotEnoughMemory;
    l.entries = l.entry_space.as<Entry>();
    l.pool = l.name_space.as<char>();
    Entry& e = l.entries[l.count++];
    e = Entry{};
    e.name_off = static_cast<std::uint32_t>(l.pool_used);
    e.name_len = static_cast<std::uint16_t>(n);
    std::memcpy(l.pool + l.pool_used, name, n + 1);
    l.pool_used += n + 1;
  }
}

// Sorts the entries by host name and gives them their DOS names.
Error name_entries(Listing& l) {
  std::size_t table_slots = 16;
  while (table_slots < 2 * std::size_t(l.count)) table_slots *= 2;
  if (l.order_space.ensure(l.count * sizeof(std::uint32_t)) != kOk ||
      g_cp437_space.ensure(l.pool_used) != kOk ||
      g_host_name_space.ensure(l.count * sizeof(names::HostName)) != kOk ||
      g_dos_name_space.ensure(l.count * sizeof(names::DosName)) != kOk ||
      g_table_space.ensure(table_slots * sizeof(std::uint32_t)) != kOk)
    return kNotEnoughMemory;
  l.by_dos = l.order_space.as<std::uint32_t>();
  char* cp437 = g_cp437_space.as<char>();
  names::HostName* host_names = g_host_name_space.as<names::HostName>();
  names::DosName* dos_names = g_dos_name_space.as<names::DosName>();
  std::sort(l.entries, l.entries + l.count, [&l](const Entry& a, const Entry& b) {
    int c = std::memcmp(host_name(l, a), host_name(l, b), std::min(a.name_len, b.name_len));
    return c != 0 ? c < 0 : a.name_len < b.name_len;
  });
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < l.count; ++i) {
    Entry& e = l.entries[i];
    bool exact = true;
    char* form = cp437 + used;
    std::size_t n = utf8_to_cp437(host_name(l, e), e.name_len, form, l.pool_used - used, &exact);
    used += n;
    host_names[i] = {form, n, exact};
    e.exact = exact;
    e.fold_hash = names::name_hash(form, n, true);
  }
  // No alias number left: only a directory of ten million like names.
  if (!names::assign_dos_names(host_names, l.count, dos_names, g_table_space.as<std::uint32_t>(),
                               table_slots))
    return kNotEnoughMemory;
  for (std::uint32_t i = 0; i < l.count; ++i) {
    std::memcpy(l.entries[i].dos, dos_names[i], names::kDosNameSize);
    l.by_dos[i] = i;
  }
  std::sort(l.by_dos, l.by_dos + l.count, [&l](std::uint32_t a, std::uint32_t b) {
    return std::strcmp(l.entries[a].dos, l.entries[b].dos) < 0;
  });
  return kOk;
}

Error read_listing(const char* dir, std::size_t len, Listing& l) {
  l.used = false;
  l.generation = ++g_generations;
  std::memcpy(l.dir, dir, len);
  l.dir[len] = '\0';
  l.dir_len = len;
  l.count = 0;
  l.pool_used = 0;
  l.entries = l.entry_space.as<Entry>();
  l.pool = l.name_space.as<char>();

  struct timespec now;
  if (hc::clock_gettime(CLOCK_REALTIME, &now) != 0) return error_from_errno(errno);
  int fd = hc::open(l.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return error_from_errno(errno, Op::kDirectory);
  struct stat st;
  Error e = hc::fstat(fd, &st) == 0 ? Error(kOk) : error_from_errno(errno);
  if (e == kOk) e = read_entries(fd, l);
  hc::close(fd);
  if (e != kOk) return e;
  take_stamp(l, st);
  l.trusted = ns_of(now) - l.mtime_ns >= kRacyNs && !hc::relist();
  if (Error named = name_entries(l)) return named;
  l.used = true;
  return kOk;
}

bool still_valid(const Listing& l) {
  if (!l.used || !l.trusted) return false;
  struct stat st;
  return hc::stat(l.dir, &st) == 0 && same_stamp(l, st);
}

}  // namespace

void reserve_listings() { reserve_all(); }

Error list_directory(const char* dir, std::size_t len, bool fresh, Listing*& out) {
  out = nullptr;
  reserve_all();
  if (len + 1 > kHostPathMax) return kPathNotFound;
  Listing* l = slot_of(dir, len);
  if (l == nullptr || fresh || !still_valid(*l)) {
    if (l == nullptr) l = &free_slot();
    if (Error e = read_listing(dir, len, *l)) return e;
  }
  l->last_use = ++g_use_clock;
  out = l;
  return kOk;
}

Error entry_status(Listing& l, Entry& e) {
  if (e.stated || e.gone) return kOk;
  const char* name = host_name(l, e);
  struct stat st;
  int rc;
  static char path[kHostPathMax];
  std::size_t len = l.dir_len;
  std::memcpy(path, l.dir, len);
  if (paths::append_host_part(path, len, sizeof path, name, e.name_len)) {
    rc = hc::lstat(path, &st);
  } else {
    // A whole path longer than the host takes: relative to the directory.
    int fd = hc::open(l.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    rc = fd < 0 ? -1 : hc::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW);
    if (fd >= 0) {
      int saved = errno;
      hc::close(fd);
      errno = saved;
    }
  }
  if (rc != 0) {
    if (errno != ENOENT) return error_from_errno(errno);
    e.gone = true;  // removed since the listing was read
    return kOk;
  }
  e.attr = attributes_of(st, name);
  e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.stated = true;
  return kOk;
}

Error DirectoryReader::next(const char*& name) {
  for (;;) {
    if (off_ == got_) {
      ssize_t got = hc::getdents64(fd_, buffer_, capacity_);
      off_ = got_ = 0;
      if (got < 0) return error_from_errno(errno);
      if (got == 0) {
        name = nullptr;
        return kOk;
      }
      got_ = static_cast<std::size_t>(got);
    }
    auto* d = reinterpret_cast<struct dirent64*>(buffer_ + off_);
    off_ += d->d_reclen;
    name = d->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) return kOk;
  }
}

Listing& slot(int index) { return g_slots[index]; }
int slot_index(const Listing& l) { return static_cast<int>(&l - g_slots); }

bool slot_current(int index, std::uint64_t gen, const char* dir) {
  const Listing& l = g_slots[index];
  if (!l.used || l.generation != gen || std::strcmp(l.dir, dir) != 0) return false;
  // A search goes on in the listing it began with while the directory is
  // unchanged, even one read in the moment of a change.
  struct stat st;
  return hc::stat(l.dir, &st) == 0 && same_stamp(l, st);
}

int find_host_name(const Listing& l, const char* name, std::size_t len) {
  std::uint32_t lo = 0, hi = l.count;
  while (lo < hi) {
    std::uint32_t mid = (lo + hi) / 2;
    const Entry& e = l.entries[mid];
    int c = std::memcmp(host_name(l, e), name, std::min<std::size_t>(e.name_len, len));
    if (c == 0) c = e.name_len < len ? -1 : e.name_len > len ? 1 : 0;
    if (c == 0) return l.entries[mid].gone ? -1 : static_cast<int>(mid);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

namespace {

// A name typed with characters that code page 437 lacks arrives with each
// of them spelt "_". It names the one host entry without a code page 437
// form that reads so (a to z without case); when several entries read so,
// it names none of them, rather than perhaps the wrong one.
int find_spelt_with_underscores(const Listing& l, const char* comp, std::size_t len) {
  if (std::memchr(comp, '_', len) == nullptr) return -1;
  int found = -1;
  for (std::uint32_t i = 0; i < l.count; ++i) {
    const Entry& e = l.entries[i];
    if (e.gone || e.exact) continue;
    char form[kHostPathMax];
    std::size_t n = utf8_to_cp437(host_name(l, e), e.name_len, form, sizeof form, nullptr, '_');
    if (!names::equal_nocase(form, n, comp, len)) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

}  // namespace

bool dos_spelling(const char* comp, std::size_t len, names::DosName out) {
  if (len >= names::kDosNameSize) return false;
  std::memcpy(out, comp, len);
  out[len] = '\0';
  names::upper(out, len);
  return names::valid_83(out, len);
}

int find_dos_name(const Listing& l, const char* dos) {
  const std::uint32_t* end = l.by_dos + l.count;
  const std::uint32_t* begin = l.by_dos;
  const std::uint32_t* it = std::lower_bound(begin, end, dos, [&l](std::uint32_t a, const char* s) {
    return std::strcmp(l.entries[a].dos, s) < 0;
  });
  if (it != end && std::strcmp(l.entries[*it].dos, dos) == 0 && !l.entries[*it].gone)
    return static_cast<int>(*it);
  return -1;
}

int find_entry(const Listing& l, const char* comp, std::size_t len) {
  // A spelling of a DOS name names the entry listed under that name, and
  // only that one, whatever other host names differ from it in case.
  names::DosName up;
  if (dos_spelling(comp, len, up)) {
    if (int i = find_dos_name(l, up); i >= 0) return i;
    return find_spelt_with_underscores(l, comp, len);
  }

  // A long name: the host name that is its UTF-8 form.
  char utf8[kHostPathMax];
  std::size_t un = cp437_to_utf8(comp, len, utf8, sizeof utf8);
  if (int i = find_host_name(l, utf8, un); i >= 0) return i;

  // Else a to z without case, the first in byte order.
  std::uint32_t h = names::name_hash(comp, len, true);
  for (std::uint32_t i = 0; i < l.count; ++i) {
    const Entry& e = l.entries[i];
    if (e.gone || !e.exact || e.fold_hash != h) continue;
    char form[kHostPathMax];
    std::size_t n = utf8_to_cp437(host_name(l, e), e.name_len, form, sizeof form);
    if (names::equal_nocase(form, n, comp, len)) return static_cast<int>(i);
  }
  return find_spelt_with_underscores(l, comp, len);
}

bool listing_matches(const char* dir, std::size_t dir_len) {
  Listing* l = slot_of(dir, dir_len);
  struct stat st;
  return l != nullptr && hc::stat(l->dir, &st) == 0 && same_stamp(*l, st);
}

void entry_removed(const char* dir, std::size_t dir_len, const char* name, std::size_t len,
                   bool matched_before) {
  Listing* l = slot_of(dir, dir_len);
  if (l == nullptr) return;
  int i = find_host_name(*l, name, len);
  struct stat st;
  if (!matched_before || i < 0 || hc::stat(l->dir, &st) != 0) {
    l->used = false;
    return;
  }
  l->entries[i].gone = true;
  take_stamp(*l, st);
  l->trusted = true;
}

void entry_added(const char* dir, std::size_t dir_len) {
  if (Listing* l = slot_of(dir, dir_len)) l->used = false;
}

void forget_listings() {
  for (Listing& l : g_slots) l.used = false;
}

void forget_listings_racy_at(std::int64_t started_ns) {
  for (Listing& l : g_slots)
    if (started_ns - l.mtime_ns < kRacyNs) l.used = false;
}

}  // namespace dos::fs
