// A small writer of ARJ archives for tests.
//
// It builds archives that the real arj lists and extracts, with any raw
// bytes as member names (names arj itself would never store: "../x",
// "/abs", names with control bytes, names of 600 bytes), stored (method 0)
// contents or raw bytes of another method, correct header and file CRCs,
// and the UNIX file types and modes that arj 3.10 restores on extraction.
//
// Layout written (all numbers little endian):
//   header:   0x60 0xEA, basic header size (2), basic header, header CRC32 (4),
//             extended headers (each: size (2), bytes, CRC32 (4)), size 0 (2)
//   member:   header as above, then the member's data
//   end:      0x60 0xEA 0x00 0x00
// The basic header is: first header size (1), version (1), minimum version
// (1), host OS (1), flags (1), method or security version (1), file type (1),
// garble modifier (1), date-time modified (4), compressed size or creation
// date (4), original size or archive size (4), original CRC (4), entry name
// position (2), access mode (2), first chapter (1), last chapter (1), extra
// data, name and NUL, comment and NUL, and any bytes up to the basic
// header size (slack).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

uint32_t crc32(const std::string& bytes, uint32_t crc = 0);

// Host OS numbers and flag bits of the basic header.
constexpr uint8_t kHostMsdos = 0;
constexpr uint8_t kHostUnix = 2;
constexpr uint8_t kFlagGarbled = 0x01;
constexpr uint8_t kFlagVolume = 0x04;    // member (or archive) continues in the next volume
constexpr uint8_t kFlagExtFile = 0x08;   // member starts in the previous volume
constexpr uint8_t kFlagPathSym = 0x10;   // path separators were translated to "/"

// File types of a member.
constexpr uint8_t kTypeBinary = 0;
constexpr uint8_t kTypeText = 1;
constexpr uint8_t kTypeDirectory = 3;
constexpr uint8_t kTypeUnixSpecial = 6;  // FIFO, link or device, described by a 'U' header

// Access modes as arj 3.10 stores them for UNIX: a kind in the high nibble
// and the permission bits (setuid, setgid and sticky included) below it.
constexpr uint16_t kModeRegular = 0x1000;
constexpr uint16_t kModeDirectory = 0x2000;
constexpr uint16_t kModeSpecial = 0x4000;

struct Member {
  std::string name;             // raw bytes, written as given
  std::string data;             // what is stored after the header
  uint8_t method = 0;           // 0 stored; otherwise `data` is that method's raw output
  uint8_t file_type = kTypeBinary;
  uint8_t host_os = kHostUnix;
  uint8_t flags = kFlagPathSym;
  uint16_t mode = kModeRegular | 0644;
  uint32_t dos_time = 0x5a2e6000;  // 2025-01-14 12:00:00
  // Original size and CRC; by default those of `data` (right for method 0).
  int64_t original_size = -1;
  int64_t original_crc = -1;
  // For a part continued from the previous volume: where it begins in the file.
  uint32_t part_pos = 0;
  std::string comment;
  std::vector<std::string> ext_headers;  // extended headers, each written with its CRC
  bool bad_header_crc = false;           // write a wrong header CRC
  // Bytes after the comment's NUL, inside the basic header: its size and
  // CRC cover them, and arj passes over them.
  std::string slack;
};

struct Archive {
  std::string name = "TEST.ARJ";  // the archive's own name in the main header
  uint8_t host_os = kHostUnix;
  uint8_t flags = kFlagPathSym;
  std::string comment;                   // the archive's comment
  std::vector<std::string> ext_headers;  // the main header's extended headers
  std::string slack;                     // bytes after the comment's NUL, as for a member
  std::vector<Member> members;
  bool end_marker = true;
};

// The 'U' extended headers that arj 3.10 writes for UNIX special files.
std::string unix_fifo_header();
std::string unix_hardlink_header(const std::string& target);
std::string unix_symlink_header(const std::string& target);
std::string unix_device_header(bool block, uint32_t major, uint32_t minor);

// Member helpers.
Member stored_file(const std::string& name, const std::string& data,
                   uint16_t permissions = 0644);
Member directory(const std::string& name, uint16_t permissions = 0755);
Member symlink_member(const std::string& name, const std::string& target);
Member hardlink_member(const std::string& name, const std::string& target);
Member fifo_member(const std::string& name);
Member device_member(const std::string& name, bool block, uint32_t major, uint32_t minor);

std::string write_archive(const Archive& a);

// The EICAR test file, assembled from pieces at run time so that no
// infected file lies in the sources.
std::string eicar();

}  // namespace hostile
