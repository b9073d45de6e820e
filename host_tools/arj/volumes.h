// Multi-volume ARJ archives: how arj names a set's volumes, and how the
// members of the volumes join into the files they hold.
//
// arj writes a set as SET.ARJ, SET.A01, SET.A02, ...: a volume whose main
// header carries the volume flag goes on in the next, whose name arj makes
// from the volume's own by counting on in the last characters of its
// extension. A file larger than the room left in a volume is split: its
// part in the first volume is flagged as going on, and the next volume
// begins with the rest of it, flagged as continued, under the same name,
// with the position where that part begins in the file. Each part's header
// gives that part's sizes and CRC only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_tools/arj/arj_headers.h"

namespace volumes {

// More volumes than arj names (it counts up to .999).
constexpr std::size_t kMaxVolumes = 999;

namespace detail {

inline bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail

// The name arj 3.10 gives the volume after the one named `name` (a file
// name without a directory): the number in the last characters of the
// extension, plus one, in their place: two digits while it is below 100
// (SET.ARJ, SET.A01, ..., SET.A99), from then on three or more (SET.100,
// ..., SET.999). The number is read from the last three characters when
// all three are digits, else from the last two (as far as they are
// digits: SET.A9Z counts as 9). Empty for a name whose extension has fewer
// than two characters: arj names no next volume for it that can be found.
inline std::string next_name(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot - 1 < 2) return std::string();
  std::size_t n = name.size();
  bool three = n - dot - 1 >= 3 && detail::digit(name[n - 3]) && detail::digit(name[n - 2]) &&
               detail::digit(name[n - 1]);
  unsigned number = 0;
  if (three) {
    number = unsigned(name[n - 3] - '0') * 100 + unsigned(name[n - 2] - '0') * 10 + unsigned(name[n - 1] - '0');
  } else if (detail::digit(name[n - 2])) {
    number = unsigned(name[n - 2] - '0');
    if (detail::digit(name[n - 1])) number = number * 10 + unsigned(name[n - 1] - '0');
  }
  ++number;
  std::string digits = std::to_string(number);
  if (number < 100) return name.substr(0, n - 2) + (number < 10 ? "0" : "") + digits;
  return name.substr(0, n - std::min<std::size_t>(3, n - dot - 1)) + digits;
}

// Whether arj could have given `name` to a later volume: its extension
// ends in two digits.
inline bool later_volume_name(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::size_t n = name.size();
  return dot != std::string::npos && n - dot - 1 >= 2 && detail::digit(name[n - 2]) &&
         detail::digit(name[n - 1]);
}

// The part of a volume's name that all volumes of its set share: what
// comes before its extension's dot, and the dot.
inline std::string base_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot + 1);
}

// "first", "second", ... "tenth", then "11th", "21st", "22nd", "23rd", ...
inline std::string ordinal(std::size_t n) {
  static const char* const kWords[] = {"first", "second", "third", "fourth", "fifth",
                                       "sixth", "seventh", "eighth", "ninth", "tenth"};
  if (n >= 1 && n <= 10) return kWords[n - 1];
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// The files that the members of a set's volumes hold, in order: a member
// that is not split is a file of its own; the parts of a split member are
// one file, whose original and compressed sizes are the sums of its parts'.
struct Joined {
  std::vector<arj_headers::Member> files;  // each with its first part's header
  // By volume, by member: the index of its file in `files`.
  std::vector<std::vector<std::size_t>> file_of;
  // When the parts do not join: the volume at fault (its index) and what
  // is wrong with it, to follow its name ("... is damaged: PROBLEM").
  bool ok = true;
  std::size_t volume = 0;
  std::string problem;
};

// `layouts` are the volumes in order, the first volume first, each read to
// its end; the last volume's main header says that the set ends there.
// The parts must join up: a member going on in the next volume is its
// volume's last and is a regular file; the next volume begins with the rest
// of it, continued, under the same name, where the parts before it end; no
// other member is continued.
inline Joined join(const std::vector<const arj_headers::Layout*>& layouts) {
  Joined j;
  j.file_of.resize(layouts.size());
  auto fail = [&](std::size_t v, std::string why) {
    j.ok = false;
    j.volume = v;
    j.problem = std::move(why);
    return j;
  };
  bool open = false;           // the last file goes on in the next volume
  std::uint64_t so_far = 0;    // the bytes of its parts so far
  for (std::size_t v = 0; v < layouts.size(); ++v) {
    const arj_headers::Layout& l = *layouts[v];
    const bool last_volume = v + 1 == layouts.size();
    for (std::size_t i = 0; i < l.members.size(); ++i) {
      const arj_headers::Member& m = l.members[i];
      if (m.split() && !m.regular()) return fail(v, "an entry that is not a regular file is split over volumes");
      if (m.continued()) {
        if (i != 0 || !open)
          return fail(v, "it holds the rest of " + m.path() + ", which the volume before does not end with");
        arj_headers::Member& f = j.files.back();
        if (m.name != f.name)
          return fail(v, "it begins with the rest of " + m.path() + ", not of " + f.path());
        if (m.part_pos != so_far)
          return fail(v, "the rest of " + m.path() + " begins at byte " + std::to_string(m.part_pos) +
                             ", not where its part before ends (" + std::to_string(so_far) + ")");
        f.original += m.original;
        f.packed += m.packed;
        so_far += m.original;
        j.file_of[v].push_back(j.files.size() - 1);
      } else {
        if (i == 0 && open)
          return fail(v, "it does not begin with the rest of " + j.files.back().path());
        j.files.push_back(m);
        so_far = m.original;
        j.file_of[v].push_back(j.files.size() - 1);
      }
      open = m.continues();
      if (open && i + 1 != l.members.size())
        return fail(v, m.path() + " goes on in the next volume, but members follow it");
      if (open && last_volume)
        return fail(v, m.path() + " goes on in a next volume, but the set ends there");
    }
    if (open && l.members.empty()) return fail(v, "it holds nothing of a file that goes on in it");
  }
  for (arj_headers::Member& f : j.files) f.flags &= std::uint8_t(~(arj_headers::kFlagVolume | arj_headers::kFlagExtFile));
  return j;
}

}  // namespace volumes
