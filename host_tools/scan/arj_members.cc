/*
 * Walks an ARJ archive header by header and collects the names of members whose garbled flag is
 * set. One running offset carries the walk: read_header moves it past a header and its extended
 * headers, then garbled_arj_members adds the size of the member's data, which is skipped unread.
 * Reads use pread, so the descriptor's own file position does not move.
 */
#include "host_tools/scan/arj_members.h"

#include <unistd.h>

#include <cstdint>

namespace scan {
namespace {

constexpr unsigned kMaxBasicHeader = 2600;
constexpr unsigned char kGarbled = 0x01;
constexpr int kMaxMembers = 100000;

bool read_at(int fd, std::uint64_t offset, void* buf, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, static_cast<char*>(buf) + done, size - done, off_t(offset + done));
    // End of file fails too, so a header cut short is refused.
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

unsigned get16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
std::uint32_t get32(const unsigned char* p) { return get16(p) | std::uint32_t(get16(p + 2)) << 16; }

// One header at `offset`: its basic header into `basic` (empty at the end
// of the archive); `offset` moves past its extended headers. False when it
// is not a header.
bool read_header(int fd, std::uint64_t& offset, std::string& basic) {
  unsigned char head[4];
  if (!read_at(fd, offset, head, 4) || head[0] != 0x60 || head[1] != 0xEA) return false;
  unsigned size = get16(head + 2);
  offset += 4;
  basic.clear();
  if (size == 0) return true;
  if (size > kMaxBasicHeader) return false;
  basic.resize(size);
  if (!read_at(fd, offset, &basic[0], size)) return false;
  // A 40-byte header at offset 0 ends at 4 + 40 + 4 = 48, where the extended headers begin.
  offset += size + 4;  // and its CRC
  for (;;) {
    unsigned char ext[2];
    if (!read_at(fd, offset, ext, 2)) return false;
    offset += 2;
    unsigned n = get16(ext);
    if (n == 0) return true;
    offset += n + 4;
  }
}

}  // namespace

std::vector<std::string> garbled_arj_members(int fd) {
  std::vector<std::string> names;
  std::uint64_t offset = 0;
  std::string basic;
  if (!read_header(fd, offset, basic) || basic.size() < 30) return names;  // the main header
  for (int i = 0; i < kMaxMembers; ++i) {
    // The length check keeps the fixed fields used below, up to byte 15, inside the buffer.
    if (!read_header(fd, offset, basic) || basic.empty() || basic.size() < 30) break;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(basic.data());
    unsigned first = b[0];
    if (b[4] & kGarbled) {
      std::string name;
      // Byte 0 gives where the name starts; a start past the end leaves it empty.
      for (std::size_t k = first; k < basic.size() && basic[k] != '\0'; ++k) name += basic[k];
      names.push_back(name.empty() ? std::string("(member without a name)") : name);
    }
    offset += get32(b + 12);  // the member's data
  }
  return names;
}

}  // namespace scan
