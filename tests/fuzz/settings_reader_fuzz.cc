// The settings reader over any TELMOX.INI: the four fields are the file's
// first four lines as the line model cuts them (CR ends a line, an LF right
// after it belongs to it, Ctrl-Z ends the data), each cut to its width
// (255, 255, 12, 255), line 3 upper-cased in a to z only, missing lines
// empty; the memory check is on exactly for the two texts that switch it.
#include <string>
#include <vector>

#include "verifier/settings_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The four lines of the file; missing ones are empty.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines = fuzz::text_lines(fuzz::text_data(file));
  lines.resize(4);
  return lines;
}

template <std::size_t N>
void check_field(const Text<N>& got, const std::string& want, const char* which) {
  if (!got.equals(want.data(), want.size())) {
    fuzz::dump(which, got.data(), got.size());
    fuzz::dump("expected", want);
    FUZZ_CHECK(!"a settings field differs from the model");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::private_dir();
  const std::string file(reinterpret_cast<const char*>(bytes), size);
  fuzz::write_file(settings::kFileName, file.data(), file.size());
  std::vector<std::string> want = lines_of(file);
  want[0] = want[0].substr(0, settings::kScannerWidth);
  want[1] = want[1].substr(0, settings::kArchiverWidth);
  want[2] = want[2].substr(0, settings::kMemoryWidth);
  for (char& c : want[2])
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  want[3] = want[3].substr(0, settings::kPauseWidth);

  static dos::TextFile f;
  static settings::Settings s;
  FUZZ_CHECK(dos::open_read(f, settings::kFileName) == dos::kOk);
  FUZZ_CHECK(settings::read(f, s) == dos::kOk);
  FUZZ_CHECK(dos::close(f) == dos::kOk);
  check_field(s.scanner_path, want[0], "line 1");
  check_field(s.archiver_path, want[1], "line 2");
  check_field(s.memory_check_line, want[2], "line 3");
  check_field(s.pause_line, want[3], "line 4");
  FUZZ_CHECK(settings::memory_check_on(s) ==
             (want[2] == settings::kMemoryOn1 || want[2] == settings::kMemoryOn2));
  return 0;
}
