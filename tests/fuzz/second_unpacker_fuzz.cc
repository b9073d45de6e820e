// The second unpacker over hostile bytes: what the first bytes are taken
// for, where an archive after a program begins, which ZIP methods a
// central directory names, and unpacking itself within small limits:
// every member handed on is named below the container and within the
// member limit; counts and sizes stay within the limits. The seeds are
// tiny archives of a text file, made with tests/helpers/make_archive.py,
// 7z, tar with zstd, and ar.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host_tools/scan/second_unpacker.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // A private copy, so a read past the end is seen by the sanitizer.
  unsigned char* data = new unsigned char[size ? size : 1];
  std::memcpy(data, bytes, size);
  unpack::Found found = unpack::locate(data, size);
  FUZZ_CHECK(found.kind != unpack::Kind::kNone || found.offset == 0);
  FUZZ_CHECK(found.offset == 0 || found.offset < size);
  if (found.offset == 0) FUZZ_CHECK(found.kind == unpack::identify(data, size));
  std::vector<std::uint16_t> methods = unpack::zip_methods(data, size);
  for (std::size_t i = 0; i < methods.size(); ++i)
    FUZZ_CHECK(std::count(methods.begin(), methods.end(), methods[i]) == 1);
  delete[] data;

  const std::string& dir = fuzz::private_dir();
  fuzz::write_file("in.bin", bytes, size);
  int fd = open((dir + "/in.bin").c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  unpack::Limits limits;
  limits.max_file_size = 1 << 20;
  limits.max_total_size = 4 << 20;
  limits.max_files = 100;
  limits.max_depth = 3;
  std::uint32_t handed = 0;
  unpack::Outcome out = unpack::unpack(fd, "IN", dir, limits, unpack::Kind::kNone, [&](int member, const std::string& display) {
    ++handed;
    FUZZ_CHECK(display == "IN" || display.rfind("IN/", 0) == 0);
    off_t end = lseek(member, 0, SEEK_END);
    FUZZ_CHECK(end >= 0 && std::uint64_t(end) <= limits.max_file_size);
    return true;
  });
  close(fd);
  FUZZ_CHECK(handed == out.files && out.files <= limits.max_files);
  FUZZ_CHECK(out.bytes <= limits.max_total_size);
  for (const unpack::Problem& p : out.unexamined) {
    FUZZ_CHECK(p.where == "IN" || p.where.rfind("IN/", 0) == 0);
    FUZZ_CHECK(!p.why.empty());
  }
  return 0;
}
