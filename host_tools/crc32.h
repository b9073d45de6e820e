// CRC-32 (the polynomial 0xEDB88320 of ARJ and ZIP headers), for both
// adapters: ARJ.EXE checks the headers it reads with it, SCAN.EXE writes the
// small ZIP samples it probes an engine with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc {

// One byte into a running register (no pre- or post-inversion): the step
// that ZIP's traditional encryption uses on its keys too.
inline std::uint32_t update(std::uint32_t reg, unsigned char byte) {
  static const struct Table {
    std::uint32_t t[256];
    Table() {
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
    }
  } table;
  return table.t[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

// The CRC-32 of n bytes, continuing from `crc` (0 to start).
inline std::uint32_t crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0) {
  std::uint32_t reg = ~crc;
  for (std::size_t i = 0; i < n; ++i) reg = update(reg, p[i]);
  return ~reg;
}

}  // namespace crc
