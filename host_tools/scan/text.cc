/*
 * Turns raw names and messages into one-line report text by escaping bytes; a name is first
 * converted to code page 437, and if that is not exact its raw bytes are escaped instead.
 */
#include "host_tools/scan/text.h"

#include <cstdio>
#include <vector>

#include "common/scan_report.h"
#include "platform/host_paths.h"

namespace scan {
namespace {

void put_escaped(std::string& out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%s%02X", scan_report::kEscapeHead, c);
  out += hex;
}

// The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and count as
// controls.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string display_name(std::string_view raw) {
  std::string cp437;
  bool exact = true;
  std::vector<char> buf(raw.size() + 1);
  std::size_t n = dos::utf8_to_cp437(raw.data(), raw.size(), buf.data(), buf.size(), &exact);
  bool converted = exact;
  if (converted) cp437.assign(buf.data(), n);

  std::string out;
  if (converted) {
    for (unsigned char c : cp437) {
      if (is_control(c) || c == '\\')
        put_escaped(out, c);
      else
        out += char(c);
    }
  } else {
    for (unsigned char c : raw) {
      if (is_control(c) || c == '\\' || c >= 0x80)
        put_escaped(out, c);
      else
        out += char(c);
    }
  }
  return out;
}

std::string display_message(std::string_view raw) {
  // Trimming comes before escaping, or a final newline would show as \x0A.
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r' || raw.back() == ' '))
    raw.remove_suffix(1);
  std::string out;
  for (unsigned char c : raw) {
    // Unlike in names, backslashes and bytes from 0x80 up pass unchanged.
    if (is_control(c))
      put_escaped(out, c);
    else
      out += char(c);
  }
  return out;
}

}  // namespace scan
