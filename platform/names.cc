#include "platform/internal/names.h"

#include <cstring>

#include "platform/base/decimal.h"

namespace dos::names {

bool valid_char(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool valid_83(const char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n && s[i] != '.') {
    if (!valid_char(static_cast<unsigned char>(s[i]))) return false;
    ++i;
  }
  if (i == 0 || i > 8) return false;
  if (i == n) return true;
  std::size_t ext = n - i - 1;
  if (ext == 0 || ext > 3) return false;
  for (std::size_t j = i + 1; j < n; ++j)
    if (!valid_char(static_cast<unsigned char>(s[j]))) return false;
  return true;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upper(char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) s[i] = upper(s[i]);
}

bool equal_nocase(const char* a, std::size_t an, const char* b, std::size_t bn) {
  if (an != bn) return false;
  for (std::size_t i = 0; i < an; ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::uint32_t name_hash(const char* s, std::size_t n, bool fold) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned char>(fold ? upper(s[i]) : s[i])) * 16777619u;
  return h;
}

namespace {

// Appends the alias characters of s[0..n) to out (at most cap of them).
std::size_t alias_chars(const char* s, std::size_t n, char* out, std::size_t cap) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < n && w < cap; ++i) {
    char c = upper(s[i]);
    if (c == ' ' || c == '.') continue;
    out[w++] = valid_char(static_cast<unsigned char>(c)) ? c : '_';
  }
  return w;
}

std::uint32_t hash_of(const char* s) { return name_hash(s, std::strlen(s)); }

// Open-addressing set of DOS names; slots hold index + 1 into `out`.
struct NameSet {
  std::uint32_t* slots;
  std::size_t mask;
  const DosName* names;

  bool contains(const char* name) const {
    for (std::size_t i = hash_of(name) & mask;; i = (i + 1) & mask) {
      if (slots[i] == 0) return false;
      if (std::strcmp(names[slots[i] - 1], name) == 0) return true;
    }
  }
  void insert(std::uint32_t index) {
    std::size_t i = hash_of(names[index]) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = index + 1;
  }
};

}  // namespace

bool make_alias(const char* s, std::size_t n, std::uint32_t number, DosName out) {
  if (number == 0 || number > 9999999) return false;
  while (n > 0 && s[0] == '.') ++s, --n;
  std::size_t dot = n;
  for (std::size_t i = n; i > 0; --i)
    if (s[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  char base[6];
  std::size_t base_len = alias_chars(s, dot, base, 6);
  if (base_len == 0) base[base_len++] = '_';
  char num[decimal::kMaxDigits];
  std::size_t d = decimal::put(num, number);
  std::size_t room = 7 - d;
  if (base_len > room) base_len = room;

  std::size_t w = 0;
  std::memcpy(out, base, base_len);
  w = base_len;
  out[w++] = '~';
  std::memcpy(out + w, num, d);
  w += d;
  if (dot < n) {
    char ext[3];
    std::size_t ext_len = alias_chars(s + dot + 1, n - dot - 1, ext, 3);
    if (ext_len > 0) {
      out[w++] = '.';
      std::memcpy(out + w, ext, ext_len);
      w += ext_len;
    }
  }
  out[w] = '\0';
  return true;
}

bool assign_dos_names(const HostName* names, std::size_t n, DosName* out, std::uint32_t* table,
                      std::size_t table_slots) {
  std::memset(table, 0, table_slots * sizeof *table);
  NameSet taken{table, table_slots - 1, out};

  // Plain names first, the first in byte order winning a clash. A name
  // still empty after this pass gets an alias below.
  for (std::size_t i = 0; i < n; ++i) {
    out[i][0] = '\0';
    const HostName& h = names[i];
    if (!h.exact || h.length >= kDosNameSize) continue;
    char up[kDosNameSize];
    std::memcpy(up, h.cp437, h.length);
    up[h.length] = '\0';
    upper(up, h.length);
    if (!valid_83(up, h.length) || taken.contains(up)) continue;
    std::memcpy(out[i], up, h.length + 1);
    taken.insert(static_cast<std::uint32_t>(i));
  }

  // Then aliases. For one first part and extension the candidates only
  // depend on the number and the set of taken names only grows, so the
  // smallest free number never goes down: a small memo of the last number
  // given per first part and extension saves trying them all again.
  struct Memo {
    char key[kDosNameSize];
    std::uint32_t last;
  };
  Memo memo[256] = {};
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i][0] != '\0') continue;
    DosName key;
    make_alias(names[i].cp437, names[i].length, 1, key);  // the number-1 form identifies the key
    Memo& m = memo[hash_of(key) & 255];
    std::uint32_t number = std::strcmp(m.key, key) == 0 ? m.last + 1 : 1;
    DosName candidate;
    for (;; ++number) {
      if (!make_alias(names[i].cp437, names[i].length, number, candidate)) return false;
      if (!taken.contains(candidate)) break;
    }
    std::memcpy(out[i], candidate, kDosNameSize);
    taken.insert(static_cast<std::uint32_t>(i));
    std::memcpy(m.key, key, kDosNameSize);
    m.last = number;
  }
  return true;
}

namespace {

// The 11 fixed positions of DOS: name padded to 8, extension to 3. In a
// pattern "*" fills the rest of its part with "?".
void fixed_form(const char* s, std::size_t n, char form[11], bool pattern) {
  std::memset(form, ' ', 11);
  std::size_t dot = 0;
  while (dot < n && s[dot] != '.') ++dot;
  auto fill = [&](const char* part, std::size_t len, char* dst, std::size_t width) {
    for (std::size_t i = 0; i < len && i < width; ++i) {
      if (pattern && part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) dst[j] = '?';
        return;
      }
      dst[i] = upper(part[i]);
    }
  };
  fill(s, dot, form, 8);
  if (dot < n) fill(s + dot + 1, n - dot - 1, form + 8, 3);
}

}  // namespace

bool wild_match(const char* pattern, std::size_t pn, const char* name, std::size_t nn) {
  char p[11], f[11];
  fixed_form(pattern, pn, p, true);
  fixed_form(name, nn, f, false);
  for (int i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != f[i]) return false;
  return true;
}

bool has_wildcards(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == '*' || s[i] == '?') return true;
  return false;
}

PathStart parse_path_start(const char* path, std::size_t n) {
  PathStart r;
  std::size_t i = 0;
  if (n >= 2 && path[1] == ':') {
    r.has_drive = true;
    r.drive = upper(path[0]);
    i = 2;
  }
  if (i < n && paths::is_dos_separator(path[i])) r.absolute = true;
  r.rest = i;
  return r;
}

}  // namespace dos::names
