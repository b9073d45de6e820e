// Member names as an archive's own headers spell them.
//
// arj prints each member's name raw among its own lines, and arj's line
// ends cannot be told from line-end bytes inside a name. So before arj runs
// the adapter reads the names that hold a CR or LF from the headers, and
// shows arj's output only once those names have been defused: their CR and
// LF bytes written as \x0d and \x0a, so no name can start or end a line on
// the screen.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arj_names {

namespace detail {

inline std::uint32_t le(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline bool read_at(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

inline bool has_line_end(const std::string& s) {
  return s.find('\r') != std::string::npos || s.find('\n') != std::string::npos;
}

}  // namespace detail

// The member names of the archive open on `fd` that hold a CR or LF, and
// their last path components. Reading stops quietly at the end of the
// archive or at the first header that does not parse; a damaged archive
// gives what could be read.
inline std::vector<std::string> names_with_line_ends(int fd) {
  using detail::le;
  constexpr std::size_t kMaxHeader = 2600;  // the format's limit for a basic header
  std::vector<std::string> out;
  std::uint64_t pos = 0;
  bool main_header = true;
  for (int entries = 0; entries < 1000000; ++entries) {
    unsigned char id[4];
    if (!detail::read_at(fd, pos, id, 4) || id[0] != 0x60 || id[1] != 0xEA) break;
    std::size_t size = le(id + 2, 2);
    if (size == 0 || size > kMaxHeader) break;
    unsigned char h[kMaxHeader];
    if (!detail::read_at(fd, pos + 4, h, size)) break;
    std::size_t first = h[0];
    if (first < 30 || first > size) break;
    std::uint64_t packed = le(h + 12, 4);
    const char* name = reinterpret_cast<const char*>(h + first);
    std::string member(name, static_cast<std::size_t>(
                                 std::find(name, reinterpret_cast<const char*>(h) + size, '\0') - name));
    pos += 4 + size + 4;  // id, size, basic header, its CRC
    for (;;) {            // extended headers, each with its CRC
      unsigned char ext[2];
      if (!detail::read_at(fd, pos, ext, 2)) return out;
      std::size_t ext_size = le(ext, 2);
      pos += 2;
      if (ext_size == 0) break;
      pos += ext_size + 4;
    }
    if (!main_header) {
      pos += packed;
      if (detail::has_line_end(member)) {
        out.push_back(member);
        std::size_t slash = member.find_last_of("/\\");
        if (slash != std::string::npos && detail::has_line_end(member.substr(slash + 1)))
          out.push_back(member.substr(slash + 1));
      }
    }
    main_header = false;
  }
  return out;
}

// `text` with every occurrence of each name replaced by the name with its
// CR and LF bytes written as \x0d and \x0a. Longer names first, so a name
// that holds another is defused whole.
inline std::string defuse(const std::string& text, std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string s = text;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    std::string safe;
    for (char c : name) safe += c == '\r' ? "\\x0d" : c == '\n' ? "\\x0a" : std::string(1, c);
    std::string result;
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(name, at)) != std::string::npos; at = hit + name.size())
      result.append(s, at, hit - at).append(safe);
    result.append(s, at, std::string::npos);
    s.swap(result);
  }
  return s;
}

}  // namespace arj_names
