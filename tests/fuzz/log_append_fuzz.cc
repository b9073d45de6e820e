// Opening a file for appending: when its last 128 bytes (the whole file if
// shorter) hold a Ctrl-Z, the file is cut at the first of them; otherwise it
// stays whole. What is then written follows the kept bytes exactly.
#include <string>

#include "platform/dos.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::private_dir();
  const std::string before(reinterpret_cast<const char*>(bytes), size);
  fuzz::write_file("APPEND.LOG", before.data(), before.size());

  std::size_t from = before.size() > 128 ? before.size() - 128 : 0;
  std::size_t z = before.find('\x1A', from);
  std::string want = z == std::string::npos ? before : before.substr(0, z);
  const char entry[] = "\r\nSession start\r\n";
  want += entry;

  static dos::TextFile f;
  FUZZ_CHECK(dos::open_append(f, "APPEND.LOG") == dos::kOk);
  FUZZ_CHECK(dos::write(f, entry, sizeof entry - 1) == dos::kOk);
  FUZZ_CHECK(dos::close(f) == dos::kOk);
  std::string after = fuzz::read_file("APPEND.LOG");
  const bool append_cut_as_model = fuzz::matches_model("file before", before, "file after", after, want);
  FUZZ_CHECK(append_cut_as_model);
  return 0;
}
