#include "tests/support/arj_writer.h"

#include <array>

namespace hostile {
namespace {

const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void put8(std::string& out, uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string& out, uint32_t v) {
  put8(out, v);
  put8(out, v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v);
  put16(out, v >> 16);
}

// One header block: id, size, basic header, its CRC, the extended headers.
void put_header(std::string& out, const std::string& basic, bool bad_crc,
                const std::vector<std::string>& ext_headers) {
  put8(out, 0x60);
  put8(out, 0xEA);
  put16(out, static_cast<uint32_t>(basic.size()));
  out += basic;
  put32(out, crc32(basic) ^ (bad_crc ? 0x5A5A5A5Au : 0u));
  for (const std::string& ext : ext_headers) {
    put16(out, static_cast<uint32_t>(ext.size()));
    out += ext;
    put32(out, crc32(ext));
  }
  put16(out, 0);
}

// The 'U' header: 'U', 0, then kind (3 bits) and length (5 bits, 31 meaning
// that a 16-bit length follows), then the payload.
std::string unix_header(uint8_t kind, const std::string& payload) {
  std::string h = "U";
  h.push_back('\0');
  if (payload.size() < 31) {
    put8(h, static_cast<uint32_t>(kind << 5 | payload.size()));
  } else {
    put8(h, static_cast<uint32_t>(kind << 5 | 31));
    put16(h, static_cast<uint32_t>(payload.size()));
  }
  return h + payload;
}

}  // namespace

uint32_t crc32(const std::string& bytes, uint32_t crc) {
  const auto& table = crc_table();
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string unix_fifo_header() { return unix_header(0, ""); }
std::string unix_hardlink_header(const std::string& target) { return unix_header(1, target); }
std::string unix_symlink_header(const std::string& target) { return unix_header(2, target); }
std::string unix_device_header(bool block, uint32_t major, uint32_t minor) {
  // The host's 64-bit device number, as glibc's makedev() forms it.
  uint64_t dev = (static_cast<uint64_t>(major & 0xFFFFF000u) << 32) |
                 (static_cast<uint64_t>(major & 0xFFFu) << 8) |
                 (static_cast<uint64_t>(minor & 0xFFFFFF00u) << 12) | (minor & 0xFFu);
  std::string payload;
  put32(payload, static_cast<uint32_t>(dev));
  put32(payload, static_cast<uint32_t>(dev >> 32));
  return unix_header(block ? 3 : 4, payload);
}

Member stored_file(const std::string& name, const std::string& data, uint16_t permissions) {
  Member m;
  m.name = name;
  m.data = data;
  m.mode = kModeRegular | permissions;
  return m;
}

Member directory(const std::string& name, uint16_t permissions) {
  Member m;
  m.name = name;
  m.file_type = kTypeDirectory;
  m.mode = kModeDirectory | permissions;
  return m;
}

static Member special(const std::string& name, uint16_t mode, std::string ext) {
  Member m;
  m.name = name;
  m.file_type = kTypeUnixSpecial;
  m.mode = mode;
  m.ext_headers.push_back(std::move(ext));
  return m;
}

Member symlink_member(const std::string& name, const std::string& target) {
  return special(name, kModeSpecial | 0777, unix_symlink_header(target));
}
Member hardlink_member(const std::string& name, const std::string& target) {
  return special(name, kModeSpecial | 0644, unix_hardlink_header(target));
}
Member fifo_member(const std::string& name) {
  return special(name, kModeSpecial | 0644, unix_fifo_header());
}
Member device_member(const std::string& name, bool block, uint32_t major, uint32_t minor) {
  return special(name, kModeSpecial | 0644, unix_device_header(block, major, minor));
}

std::string write_archive(const Archive& a) {
  std::string out;
  {
    std::string b;
    put8(b, 34);  // first header size: the fixed part with the second flag series
    put8(b, 11);  // version of the writer
    put8(b, 1);   // version needed
    put8(b, a.host_os);
    put8(b, a.flags);
    put8(b, 0);   // security version
    put8(b, 2);   // file type: main header
    put8(b, 0);
    put32(b, 0x5a2e6000);  // created
    put32(b, 0x5a2e6000);  // modified
    put32(b, 0);           // archive size
    put32(b, 0);           // security envelope position
    put16(b, 0);           // entry name position
    put16(b, 0);           // security envelope length
    put8(b, 0);            // encryption version
    put8(b, 0);            // last chapter
    put8(b, 0);            // protection factor
    put8(b, 0);            // second flags
    put16(b, 0);           // spare
    b += a.name;
    b.push_back('\0');
    b += a.comment;
    b.push_back('\0');
    b += a.slack;
    put_header(out, b, false, a.ext_headers);
  }
  for (const Member& m : a.members) {
    std::string b;
    put8(b, 46);  // fixed part and the extra data arj 3.10 writes
    put8(b, 11);
    put8(b, 1);
    put8(b, m.host_os);
    put8(b, m.flags);
    put8(b, m.method);
    put8(b, m.file_type);
    put8(b, 0);   // garble modifier
    put32(b, m.dos_time);
    put32(b, static_cast<uint32_t>(m.data.size()));
    put32(b, static_cast<uint32_t>(m.original_size >= 0 ? m.original_size : m.data.size()));
    put32(b, static_cast<uint32_t>(m.original_crc >= 0 ? m.original_crc : crc32(m.data)));
    size_t slash = m.name.find_last_of('/');
    put16(b, static_cast<uint32_t>(slash == std::string::npos ? 0 : slash + 1));
    put16(b, m.mode);
    put8(b, 0);   // first chapter
    put8(b, 0);   // last chapter
    put32(b, m.part_pos);  // extended file position
    put32(b, m.dos_time);  // accessed
    put32(b, m.dos_time);  // created
    put32(b, 0);           // original size for volumes
    b += m.name;
    b.push_back('\0');
    b += m.comment;
    b.push_back('\0');
    b += m.slack;
    put_header(out, b, m.bad_header_crc, m.ext_headers);
    out += m.data;
  }
  if (a.end_marker) {
    put8(out, 0x60);
    put8(out, 0xEA);
    put16(out, 0);
  }
  return out;
}

std::string eicar() {
  // Assembled from pieces so that the file exists only while a test runs.
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += "EICAR-STANDARD-";
  s += "ANTIVIRUS-TEST-";
  s += "FILE!$H+H*";
  return s;
}

}  // namespace hostile
