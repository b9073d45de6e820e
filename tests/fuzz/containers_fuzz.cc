// SCAN.EXE's reading of bytes by their own structure, over any bytes:
// every ZIP it finds lies inside the input with its entries, none lies
// inside another's entry, and the copy it makes for a second reader is
// found again as the same ZIP counted from its own start; the stream
// checks and the plan for a whole ARJ archive never read outside the
// input, and every ZIP part of the plan is a ZIP again.
#include <string>

#include "host_tools/scan/containers.h"
#include "host_tools/scan/whole_archive.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  containers::ZipCensus census = containers::find_zips(data, size);
  for (const containers::Zip& z : census.zips) {
    FUZZ_CHECK(z.start <= z.directory && z.directory <= z.end_record && z.end_record + 22 == z.end && z.end <= size);
    FUZZ_CHECK(!z.entries.empty());
    for (const containers::ZipEntry& e : z.entries) {
      FUZZ_CHECK(e.local < e.data && e.data <= z.directory && e.packed <= z.directory - e.data);
      FUZZ_CHECK(e.local >= z.start);
    }
    for (const containers::Zip& other : census.zips)
      if (&other != &z) FUZZ_CHECK(!other.holds(z.start, z.end));
    std::string copy;
    std::uint64_t padding = 0;
    if (!containers::zip_copy(data, size, z, 1 << 16, copy, padding)) continue;
    containers::ZipCensus again =
        containers::find_zips(reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
    bool same = false;
    for (const containers::Zip& y : again.zips)
      if (y.shift == 0 && y.entries.size() == z.entries.size() && y.end == copy.size()) same = true;
    FUZZ_CHECK(same);
  }
  (void)containers::bzip2_beyond_first_stream(data, size);
  std::uint32_t content = 0;
  (void)containers::gzip_size(data, size, content);

  whole_archive::Plan plan = whole_archive::plan(data, size, [](std::uint64_t, std::uint32_t) { return 0; });
  for (const whole_archive::Part& part : plan.parts) {
    if (part.name.compare(0, 8, "[ZIP at ") != 0) continue;
    containers::ZipCensus again =
        containers::find_zips(reinterpret_cast<const unsigned char*>(part.bytes.data()), part.bytes.size());
    FUZZ_CHECK(!again.zips.empty());
  }
  return 0;
}
