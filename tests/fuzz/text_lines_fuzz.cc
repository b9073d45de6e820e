// The text file reader over any file: read_line gives the lines as a
// simple model cuts them (a line ends at CR, an LF right after the CR
// belongs to it, a lone LF is data, Ctrl-Z or the physical end ends the
// data), each cut to the width asked, then empty lines at the end; read_char
// gives the same data byte by byte and then Ctrl-Z; at_eof agrees.
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kCtrlZ = 0x1A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  fuzz::private_dir();
  // First byte: the width asked of read_line (0 to 255, as the fields are).
  std::size_t width = bytes[0];
  const std::string file(reinterpret_cast<const char*>(bytes + 1), size - 1);
  fuzz::write_file("LINES.TXT", file.data(), file.size());
  const std::string data = fuzz::text_data(file);
  const std::vector<std::string> want = fuzz::text_lines(data);

  static dos::TextFile f;
  FUZZ_CHECK(dos::open_read(f, "LINES.TXT") == dos::kOk);
  std::size_t n = 0;
  for (;; ++n) {
    bool eof = false;
    FUZZ_CHECK(dos::at_eof(f, eof) == dos::kOk);
    FUZZ_CHECK(eof == (n >= want.size()));
    // A few reads past the end: empty lines, no error.
    if (n >= want.size() + 2) break;
    std::vector<char> out(width + 1, '\x55');
    std::size_t len = 12345;
    FUZZ_CHECK(dos::read_line(f, out.data(), width, len) == dos::kOk);
    FUZZ_CHECK(len <= width);
    FUZZ_CHECK(out[width] == '\x55');  // nothing written past the width
    std::string expected = n < want.size() ? want[n].substr(0, width) : std::string();
    if (std::string(out.data(), len) != expected) {
      fuzz::dump("file", file);
      fuzz::dump("line read", out.data(), len);
      fuzz::dump("line expected", expected);
      FUZZ_CHECK(!"read_line differs from the model");
    }
  }
  FUZZ_CHECK(dos::close(f) == dos::kOk);

  FUZZ_CHECK(dos::open_read(f, "LINES.TXT") == dos::kOk);
  std::string got;
  for (;;) {
    char c;
    FUZZ_CHECK(dos::read_char(f, c) == dos::kOk);
    if (c == kCtrlZ) break;
    got.push_back(c);
    FUZZ_CHECK(got.size() <= data.size());
  }
  char again;
  FUZZ_CHECK(dos::read_char(f, again) == dos::kOk && again == kCtrlZ);
  FUZZ_CHECK(got == data);
  FUZZ_CHECK(dos::close(f) == dos::kOk);
  return 0;
}
