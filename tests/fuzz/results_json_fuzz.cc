// The results file's JSON Lines record over any Report.vir: it is one
// line of valid JSON in well-formed UTF-8, with no control byte in it, and
// it lists (and counts as left out) exactly the findings and parts not
// examined that a simple model of the report's lines finds.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "verifier/results_json.h"
#include "verifier/run_state.h"

RunState run;
settings::Settings ini;

[[noreturn]] void fatal_error(dos::Error error, const char* place) { dos::fatal_io_error(error, place); }

namespace {

// A small JSON reader: true when `s` from `i` holds one value; counts the
// keys "signature" and "reason", and takes the numbers of the top-level
// keys "findings_left_out" and "parts_not_examined_left_out".
struct Reader {
  const std::string& s;
  std::size_t i = 0;
  int depth = 0;
  std::size_t signatures = 0, reasons = 0;
  long findings_left_out = -1, parts_left_out = -1;

  void blank() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
  }
  bool string(std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k)
            if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
          if (out) *out += '?';
          continue;
        }
        if (std::string("\"\\/bfnrt").find(e) == std::string::npos) return false;
        if (out) *out += e;
        continue;
      }
      if (out) *out += s[i];
    }
    return false;
  }
  bool number(long* out) {
    std::size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
    if (i == start) return false;
    if (out) *out = std::stol(s.substr(start, i - start));
    return true;
  }
  bool word(const char* w) {
    std::size_t n = std::string(w).size();
    if (s.compare(i, n, w) != 0) return false;
    i += n;
    return true;
  }
  bool value(long* number_out = nullptr) {
    blank();
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '{' || c == '[') {
      ++depth;
      ++i;
      blank();
      char close = c == '{' ? '}' : ']';
      if (i < s.size() && s[i] == close) {
        ++i;
        --depth;
        return true;
      }
      for (;;) {
        long* target = nullptr;
        if (c == '{') {
          blank();
          std::string key;
          if (!string(&key)) return false;
          if (key == "signature") ++signatures;
          if (key == "reason") ++reasons;
          if (depth == 1 && key == "findings_left_out") target = &findings_left_out;
          if (depth == 1 && key == "parts_not_examined_left_out") target = &parts_left_out;
          blank();
          if (i >= s.size() || s[i++] != ':') return false;
        }
        if (!value(target)) return false;
        blank();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == close) {
          ++i;
          --depth;
          return true;
        }
        return false;
      }
    }
    if (c == '"') return string(nullptr);
    if (word("null") || word("true") || word("false")) return true;
    return number(number_out);
  }
};

// Well-formed UTF-8, checked by the ranges of Unicode's table of
// well-formed byte sequences.
bool well_formed_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    auto second = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
    unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (n > 1 && (second < low || second > high)) return false;
    for (std::size_t k = 2; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

constexpr std::size_t kLineHead = 4 * results_json::kPathBytes;
constexpr std::size_t kLineTail = 2 * results_json::kTextBytes + 16;

// The model's kind of a body line: 1 a finding, 2 a part not examined, 0
// neither (SCAN.EXE's notices among them). Of a line longer than TELMOX
// keeps whole, only its last kLineTail bytes are looked at for the
// separators.
int kind_of(const std::string& line) {
  if (line.compare(0, 10, "SCAN.EXE: ") == 0) return 0;
  std::size_t low = line.size() > kLineHead + kLineTail ? line.size() - kLineTail : 0;
  std::size_t sep = line.rfind(": ");
  if (sep == std::string::npos || sep < low) return 0;
  std::string tail = line.substr(sep + 2);
  if (!tail.empty() && tail.find(' ') == std::string::npos) return 1;
  std::size_t mark = line.rfind(": not examined: ");
  return mark != std::string::npos && mark >= low ? 2 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::private_dir();
  const std::string report(reinterpret_cast<const char*>(bytes), size);
  fuzz::write_file("Report.vir", report.data(), report.size());
  run.scanner_status = 1;
  run.report_emptied = true;
  run.in_work_dir = false;
  run.current_archive = "GAME.ARJ";
  const char host_path[] = "/srv/in/game.arj";
  results_json::Turn turn{Outcome::kInfected, host_path, sizeof host_path - 1, true, "2026-01-02T03:04:05"};
  std::size_t len = 0;
  const char* record = results_json::record(turn, len);
  const std::string got(record, len);

  // The model's findings and parts: the lines after the header's seven,
  // empty ones and the last line, when it is a summary, left out.
  std::size_t findings = 0, parts = 0;
  const std::string data = fuzz::text_data(report);
  std::vector<std::string> lines = fuzz::text_lines(data);
  std::vector<std::string> body;
  for (std::size_t i = 7; i < lines.size(); ++i)
    if (!lines[i].empty()) body.push_back(lines[i]);
  if (!body.empty() && body.back().compare(0, 8, "Summary:") == 0) body.pop_back();
  for (const std::string& line : body) {
    int kind = kind_of(line);
    if (kind == 1) ++findings;
    if (kind == 2) ++parts;
  }

  bool one_line = len > 2 && got.compare(len - 2, 2, "}\n") == 0;
  for (std::size_t i = 0; i + 1 < len; ++i)
    if (static_cast<unsigned char>(got[i]) < 0x20) one_line = false;
  Reader reader{got};
  bool valid = well_formed_utf8(got) && reader.value() && reader.i == len - 1;
  const std::size_t max = results_json::kMaxItems;
  bool counted;
  if (data.empty()) {
    // An empty report is one the scanner did not write: nothing listed.
    counted = reader.signatures == 0 && reader.reasons == 0 && reader.findings_left_out == -1 &&
              reader.parts_left_out == -1;
  } else {
    counted = reader.signatures == std::min(findings, max) && reader.reasons == std::min(parts, max) &&
              reader.findings_left_out == long(findings - std::min(findings, max)) &&
              reader.parts_left_out == long(parts - std::min(parts, max));
  }
  if (!one_line || !valid || !counted) {
    fuzz::dump("report", report);
    fuzz::dump("record", got);
    std::fprintf(stderr, "model: %zu findings, %zu parts\n", findings, parts);
  }
  FUZZ_CHECK(one_line);
  FUZZ_CHECK(valid);
  FUZZ_CHECK(counted);
  return 0;
}
