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

// The same CRC-32 eight bytes at a step, for whole files.
inline std::uint32_t crc32_bulk(const unsigned char* p, std::size_t n, std::uint32_t crc = 0) {
  static const struct Tables {
    std::uint32_t t[8][256];
    Tables() {
      for (std::uint32_t i = 0; i < 256; ++i) t[0][i] = update(0, static_cast<unsigned char>(i)) ^ 0;
      for (std::uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  } tables;
  const auto& t = tables.t;
  std::uint32_t reg = ~crc;
  while (n >= 8) {
    std::uint32_t lo = reg ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                              std::uint32_t(p[3]) << 24);
    std::uint32_t hi = std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 |
                       std::uint32_t(p[7]) << 24;
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = update(reg, *p++);
  return ~reg;
}

}  // namespace crc
