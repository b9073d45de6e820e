// The archiver adapter's header reader over any bytes: it never reads
// outside the input, every member it reports lies inside the input in
// order, and the copy it writes reads back as the same regular members,
// named by number, with the same data, each in the archive's current
// chapter. An input whose first byte is odd
// has its header CRCs put right first (as an attacker would), so that the
// fuzzer gets past them into the member loop.
#include <string>

#include "host_tools/arj/arj_headers.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::uint32_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}

void put_crc(std::string& b, std::size_t at, std::size_t n) {
  std::uint32_t crc = arj_headers::detail::crc32(reinterpret_cast<const unsigned char*>(b.data()) + at, n);
  for (int k = 0; k < 4; ++k) b[at + n + k] = static_cast<char>(crc >> (8 * k));
}

// Recomputes the CRC of every header found by following the sizes from
// the first header id on.
void fix_crcs(std::string& b) {
  std::size_t i = b.find("\x60\xEA");
  bool main_header = true;
  while (i != std::string::npos && i + 4 <= b.size() && b.compare(i, 2, "\x60\xEA") == 0) {
    std::size_t size = u16(b, i + 2);
    if (size == 0 || i + 4 + size + 4 > b.size()) return;
    put_crc(b, i + 4, size);
    std::size_t j = i + 4 + size + 4;
    while (j + 2 <= b.size() && u16(b, j) != 0) {
      std::size_t ext = u16(b, j);
      if (j + 2 + ext + 4 > b.size()) return;
      put_crc(b, j + 2, ext);
      j += 2 + ext + 4;
    }
    j += 2;
    if (!main_header && size >= 16) j += u16(b, i + 4 + 12) | u16(b, i + 4 + 14) << 16;
    main_header = false;
    i = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1)) fix_crcs(in);
  size = in.size();
  arj_headers::MemorySource src(in);
  arj_headers::Layout l = arj_headers::read(src);
  if (!l.found) {
    FUZZ_CHECK(l.members.empty());
    return 0;
  }
  FUZZ_CHECK(l.main_pos < l.main_end && l.main_end <= size);
  std::uint64_t at = l.main_end;
  for (const arj_headers::Member& m : l.members) {
    FUZZ_CHECK(m.header_pos == at);
    FUZZ_CHECK(m.header_pos < m.data_pos && m.data_pos <= size && m.packed <= size - m.data_pos);
    at = m.data_pos + m.packed;
  }
  FUZZ_CHECK(l.end <= size);
  if (!l.complete || !l.end_marker) FUZZ_CHECK(l.end == at);
  if (l.complete && !l.end_marker) FUZZ_CHECK(l.end == size);

  std::string copy;
  auto r = arj_headers::write_copy(src, l, [&](const char* d, std::size_t n) {
    copy.append(d, n);
    return true;
  });
  FUZZ_CHECK(r == arj_headers::CopyResult::kOk);
  arj_headers::MemorySource copy_src(copy);
  arj_headers::Layout c = arj_headers::read(copy_src);
  FUZZ_CHECK(c.found && c.main_pos == 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < l.members.size(); ++i) {
    const arj_headers::Member& m = l.members[i];
    if (!m.regular()) continue;
    FUZZ_CHECK(k < c.members.size());
    const arj_headers::Member& n = c.members[k++];
    FUZZ_CHECK(n.name == arj_headers::number_name(i));
    FUZZ_CHECK(n.original == m.original && n.packed == m.packed && n.flags == m.flags);
    FUZZ_CHECK(copy.compare(n.data_pos, n.packed, in, m.data_pos, m.packed) == 0);
    FUZZ_CHECK(static_cast<std::uint8_t>(copy[n.header_pos + 4 + 28]) == l.chapter &&
               static_cast<std::uint8_t>(copy[n.header_pos + 4 + 29]) == l.chapter);
  }
  if (l.complete) {
    FUZZ_CHECK(c.complete && c.members.size() == k && c.end == copy.size());
  }
  return 0;
}
