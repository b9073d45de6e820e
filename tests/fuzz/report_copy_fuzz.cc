// TELMOX's copy of the scanner's report into the log, the program's own
// code over any Report.vir: the log gets a line end and then exactly the
// bytes after the report's 7th line end up to its first Ctrl-Z (or its
// end), as a simple model finds them: byte for byte, but for control bytes
// other than CR and LF (and DEL), which go in as \xNN.
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "verifier/run_state.h"

// The program-wide records that the log code works on.
RunState run;
settings::Settings ini;

namespace {

// The model: line ends are CR with an optional LF after it; Ctrl-Z ends
// the data anywhere.
std::string after_seven_lines(const std::string& report) {
  std::string data = report.substr(0, report.find('\x1A'));
  std::size_t i = 0;
  for (int line = 0; line < 7 && i < data.size(); ++line) {
    std::size_t cr = data.find('\r', i);
    if (cr == std::string::npos) return std::string();
    i = cr + 1;
    if (i < data.size() && data[i] == '\n') ++i;
  }
  std::string out;
  for (char c : data.substr(i)) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7F) {
      const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::private_dir();
  const std::string report(reinterpret_cast<const char*>(bytes), size);
  fuzz::write_file("Report.vir", report.data(), report.size());

  FUZZ_CHECK(dos::create(run.log, "COPY.LOG") == dos::kOk);
  copy_scanner_report();
  FUZZ_CHECK(dos::close(run.log) == dos::kOk);

  std::string got = fuzz::read_file("COPY.LOG");
  std::string want = "\r\n" + after_seven_lines(report);
  const bool report_copied_as_model = fuzz::matches_model("report", report, "log", got, want);
  FUZZ_CHECK(report_copied_as_model);
  return 0;
}
