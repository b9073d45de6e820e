// DOS names and paths: pure rules, no host calls.
//
// A DOS name is at most 8 characters, a dot and at most 3, in upper case,
// from the characters that DOS allows in names. Host entries whose names do
// not fit get a short alias FIRST6~N.EXT; assign_dos_names() gives a whole
// directory its DOS names at once, so aliases depend only on the set of
// names in the directory, never on the order the host reads them in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/path_parts.h"

namespace dos::names {

constexpr std::size_t kDosNameSize = 13;  // "NAME.EXT" and a NUL
using DosName = char[kDosNameSize];

// A character that DOS allows in a name: A-Z, 0-9, ! # $ % & ' ( ) - @ ^ _
// ` { } ~ and every byte from 0x80 up.
bool valid_char(unsigned char c);

// A valid 8.3 name in upper case: 1-8 valid characters, optionally a dot
// and 1-3 more. "." and ".." are not names.
bool valid_83(const char* s, std::size_t n);

// Upper-cases a to z; every other byte stays.
void upper(char* s, std::size_t n);
char upper(char c);

// Equal when a to z are compared without case.
bool equal_nocase(const char* a, std::size_t an, const char* b, std::size_t bn);

// The hash of the layer's name tables (32-bit FNV-1a) of s[0..n). With
// `fold`, a to z hash as A to Z, so names that equal_nocase() finds equal
// hash alike.
std::uint32_t name_hash(const char* s, std::size_t n, bool fold = false);

// The short alias of a name (its code page 437 form) with the number n:
// leading dots are dropped; the last remaining dot starts the extension;
// in both parts blanks and dots are dropped, a to z upper-cased and every
// other character that DOS does not allow becomes "_"; an empty first part
// becomes "_". Then up to six characters of the first part (fewer when n
// has more than one digit, so that the name stays within 8), "~", n, and a
// dot with up to three characters of the extension when there is one.
// n runs from 1 to 9999999; returns false for a larger number.
bool make_alias(const char* s, std::size_t n, std::uint32_t number, DosName out);

// One host name of a directory as the listing sees it.
struct HostName {
  const char* cp437;  // the host name converted to code page 437
  std::size_t length;
  bool exact;  // the conversion lost no character
};

// The listing rule. `names` are a directory's host names sorted in byte
// order of the host names. Each keeps its upper-cased code page 437 form
// when that is a valid 8.3 name and no earlier name (in that order) took
// it; the others then get aliases, in the same order, each with the
// smallest number that no name of the directory has taken. `table` is
// scratch space of `table_slots` entries, a power of two at least twice n.
// Returns false only if no alias number is left, which cannot happen while
// n is below 10 million.
bool assign_dos_names(const HostName* names, std::size_t n, DosName* out, std::uint32_t* table,
                      std::size_t table_slots);

// DOS wildcard match of a name against a pattern. Name and extension are
// matched separately, each as DOS does with its fixed 8 and 3 positions:
// "*" matches the rest of its part, "?" any one character or the end of the
// part, letters match without case. "*.*" thus also matches names without
// an extension, and "*" only those.
bool wild_match(const char* pattern, std::size_t pn, const char* name, std::size_t nn);
bool has_wildcards(const char* s, std::size_t n);

// A DOS path taken apart: an optional drive "X:", then components
// separated by "\" or "/".
struct PathStart {
  bool has_drive = false;
  char drive = 0;        // upper case
  bool absolute = false; // a separator right after the drive (or at the start)
  std::size_t rest = 0;  // offset of the first component
};
PathStart parse_path_start(const char* path, std::size_t n);

// Steps through the components of path[pos..n) (paths::next_part for a DOS
// path): skips separators, sets comp/len to the next component and moves
// pos past it. False at the end.
inline bool next_component(const char* path, std::size_t n, std::size_t& pos, const char*& comp,
                           std::size_t& len) {
  paths::Part part;
  if (!paths::next_part(path, n, pos, part, paths::Syntax::kDos)) return false;
  comp = part.text;
  len = part.len;
  return true;
}

}  // namespace dos::names
