// The archiver adapter's header reader over any bytes: it never reads
// outside the input, every member it reports lies inside the input in
// order, and the copy it writes reads back as the same regular members,
// named by number, with the same data.
#include <string>

#include "host_tools/arj/arj_headers.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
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
  }
  if (l.complete) {
    FUZZ_CHECK(c.complete && c.members.size() == k && c.end == copy.size());
  }
  return 0;
}
