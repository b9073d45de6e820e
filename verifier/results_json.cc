// The results file's JSON Lines record (results_json.h, docs/results.md).
//
// The findings and the parts not examined are read from the scanner's
// report of this turn's scan, once for each: its body lines
// "PATH: SIGNATURE" and "PATH: not examined: REASON", the summary (the
// report's last line) left out. In PATH, "/" separates the layers of
// containers, "\" the directories of the work directory, and "\xNN" is
// the byte NN; the rest is code page 437 text.

#include "verifier/results_json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "verifier/json_text.h"
#include "verifier/report_file.h"
#include "verifier/run_state.h"

namespace results_json {
namespace {

using json_text::Out;

constexpr char kPlace[] = "write_results";
constexpr const auto& kEngineHead = scan_report::kEngineHead;
constexpr const auto& kSummaryHead = scan_report::kSummaryHead;
constexpr const auto& kNotExamined = scan_report::kNotExaminedMark;
constexpr const auto& kProcessHead = scan_report::kProcessHead;
constexpr const auto& kNoticeHead = scan_report::kNoticeHead;
constexpr std::size_t kEngineHeadLen = sizeof kEngineHead - 1;
constexpr std::size_t kSummaryHeadLen = sizeof kSummaryHead - 1;
constexpr std::size_t kNotExaminedLen = sizeof kNotExamined - 1;
constexpr std::size_t kProcessHeadLen = sizeof kProcessHead - 1;

// A report line is kept whole up to kLineHead + kLineTail bytes. Of a
// longer one the first kLineHead bytes are kept (room for a path of
// kPathBytes whose every byte is an escape) and the last kLineTail (the
// separator and the signature or reason after it).
constexpr std::size_t kLineHead = 4 * kPathBytes;
constexpr std::size_t kLineTail = 2 * kTextBytes + kNotExaminedLen;
static_assert(kLineHead > kEngineBytes + kEngineHeadLen, "the engine line fits a line's head");

struct Line {
  char bytes[kLineHead + kLineTail];
  std::size_t len = 0;
  bool cut = false;      // bytes between the head and the tail were dropped
  std::size_t ring = 0;  // while a cut line is read: the tail's oldest byte
};

// A member path decoded into its layers, their bytes one after another.
struct Layers {
  char bytes[kPathBytes];
  std::size_t len = 0;
  std::size_t start[kPathLayers];
  std::size_t count = 0;
  bool cut = false;  // bytes or layers beyond the bounds were left out
};

enum class Kind : std::uint8_t { kOther, kFinding, kPart };

// A body line taken apart: the path is bytes[0..path_len), the signature
// or reason bytes[text_at..text_at + text_len).
struct Parsed {
  Kind kind = Kind::kOther;
  std::size_t path_len = 0;
  std::size_t text_at = 0;
  std::size_t text_len = 0;
};

// The most a text of n report bytes takes as a JSON string: a byte below
// 0x80 at most a six-character escape, a code page 437 character above it
// at most three bytes of UTF-8 that need no escape.
constexpr std::size_t text_room(std::size_t n) { return 2 + 6 * n; }
// The most one finding or part takes, its comma included: each layer a
// string and a comma, and in path_hex "null" or its bytes in hexadecimal
// and a comma; the keys.
constexpr std::size_t kItemRoom =
    128 + 8 * kPathBytes + 8 * kPathLayers + text_room(kTextBytes);
constexpr std::size_t kRecordRoom = 1024 + json_text::string_room(kHostPathBytes) +
                                    json_text::hex_room(kHostPathBytes) +
                                    text_room(decltype(run.current_archive)::capacity) +
                                    text_room(kEngineBytes) + 2 * kMaxItems * kItemRoom;

dos::TextFile g_report;
bool g_after_cr = false;   // the last byte read was a CR
bool g_data_end = false;   // the report's data has ended
Line g_lines[2];
Layers g_layers;
char g_text[3 * kEngineBytes];  // a signature, reason or engine as UTF-8
char g_record[kRecordRoom];

// ------------------------------------------------------------- the report

// Opens this turn's report. There is none to read when the scanner has
// not ended in this turn, when the report was not emptied before the scan
// (what it holds may be an earlier scan's), or when it is empty (the
// scanner wrote none).
bool open_report() {
  if (run.scanner_status == RunState::kNoStatus || !run.report_emptied) return false;
  const char* name = run.in_work_dir ? report_file::kFromWorkDir : run.report_path;
  dos::Error e = dos::open_read(g_report, name);
  if (e == dos::kFileNotFound || e == dos::kPathNotFound || e == dos::kAccessDenied) return false;
  check(e, kPlace);
  bool empty = false;
  check(dos::at_eof(g_report, empty), kPlace);
  if (empty) {
    check(dos::close(g_report), kPlace);
    return false;
  }
  g_after_cr = false;
  g_data_end = false;
  return true;
}

void keep(Line& line, char c) {
  if (!line.cut && line.len < sizeof line.bytes) {
    line.bytes[line.len++] = c;
    return;
  }
  line.cut = true;
  line.bytes[kLineHead + line.ring] = c;
  line.ring = (line.ring + 1) % kLineTail;
}

// Reads the next line (ended by CR, an LF right after the CR belonging to
// the line end, as the report's lines end in CR LF); false at the end of
// the data when no line is left.
bool read_line(Line& line) {
  line.len = 0;
  line.cut = false;
  line.ring = 0;
  if (g_data_end) return false;
  bool any = false;
  for (;;) {
    char c;
    check(dos::read_char(g_report, c), kPlace);
    if (c == '\n' && g_after_cr) {
      g_after_cr = false;
      continue;
    }
    g_after_cr = false;
    if (c == '\x1A') {
      g_data_end = true;
      break;
    }
    any = true;
    if (c == '\r') {
      g_after_cr = true;
      break;
    }
    keep(line, c);
  }
  if (line.cut)
    std::rotate(line.bytes + kLineHead, line.bytes + kLineHead + line.ring,
                line.bytes + kLineHead + kLineTail);
  return any;
}

bool begins_with(const Line& line, const char* head, std::size_t n) {
  return line.len >= n && std::memcmp(line.bytes, head, n) == 0;
}

// A notice of SCAN.EXE's is neither. A finding is a line whose text after
// its last ": " is one word (a signature's name has no blank), whatever
// its path says; a part not examined one that holds ": not examined: "
// and is no finding, its path before the last such mark, since member
// names may hold it while SCAN.EXE's reasons do not. In a cut line the
// separators are looked for in its tail only.
Parsed classify(const Line& line) {
  Parsed p;
  if (begins_with(line, kNoticeHead, sizeof kNoticeHead - 1)) return p;  // SCAN.EXE's own, about its engine
  std::size_t low = line.cut ? kLineHead : 0;
  const char* b = line.bytes;
  std::size_t sep = line.len;
  for (std::size_t i = line.len; i-- > low + 1;) {
    if (b[i - 1] == ':' && b[i] == ' ') {
      sep = i - 1;
      break;
    }
  }
  if (sep == line.len) return p;
  std::size_t tail = sep + 2;
  bool one_word = tail < line.len && std::memchr(b + tail, ' ', line.len - tail) == nullptr;
  std::size_t mark = line.len;
  if (!one_word && line.len >= kNotExaminedLen) {
    for (std::size_t i = line.len - std::min(line.len, kNotExaminedLen) + 1; i-- > low;) {
      if (std::memcmp(b + i, kNotExamined, kNotExaminedLen) == 0) {
        mark = i;
        break;
      }
    }
  }
  if (!one_word && mark == line.len) return p;
  p.kind = one_word ? Kind::kFinding : Kind::kPart;
  std::size_t path_end = one_word ? sep : mark;
  p.path_len = line.cut ? kLineHead : path_end;
  p.text_at = one_word ? tail : mark + kNotExaminedLen;
  p.text_len = std::min(line.len - p.text_at, kTextBytes);
  return p;
}

// ------------------------------------------------------------- member paths

bool add_byte(Layers& l, char c) {
  if (l.len == kPathBytes) {
    l.cut = true;
    return false;
  }
  l.bytes[l.len++] = c;
  return true;
}

// A code page 437 character as UTF-8.
bool add_char(Layers& l, char c) {
  if (static_cast<unsigned char>(c) < 0x80) return add_byte(l, c);
  char utf8[4];
  std::size_t n = dos::host_text(&c, 1, utf8, sizeof utf8);
  if (n > kPathBytes - l.len) {
    l.cut = true;
    return false;
  }
  std::memcpy(l.bytes + l.len, utf8, n);
  l.len += n;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One layer from its report text s[0..n): "\xNN" is the byte NN. In the
// file path of the first layer a "\" that starts no escape separates
// directories and becomes "/".
bool add_layer(Layers& l, const char* s, std::size_t n, bool directories) {
  if (l.count == kPathLayers) {
    l.cut = true;
    return false;
  }
  l.start[l.count++] = l.len;
  for (std::size_t i = 0; i < n;) {
    constexpr std::size_t kHead = sizeof scan_report::kEscapeHead - 1;
    if (n - i >= scan_report::kEscapeLength && std::memcmp(s + i, scan_report::kEscapeHead, kHead) == 0 &&
        hex_digit(s[i + 2]) >= 0 && hex_digit(s[i + 3]) >= 0) {
      if (!add_byte(l, static_cast<char>(hex_digit(s[i + 2]) * 16 + hex_digit(s[i + 3])))) return false;
      i += scan_report::kEscapeLength;
      continue;
    }
    if (!add_char(l, s[i] == '\\' && directories ? '/' : s[i])) return false;
    ++i;
  }
  return true;
}

// The layers of a report path, from the file in the work directory down.
// The first layer is the member's path in the ARJ archive where the
// report gives it, "FILE (MEMBER)": the first " (" before the first "/"
// whose ")" ends the path or comes before a "/"; else the file's path.
// A running program's file, "[process PID] /usr/bin/prog", is one layer.
void decode_path(const char* s, std::size_t n, Layers& l) {
  l.len = 0;
  l.count = 0;
  l.cut = false;
  if (n >= kProcessHeadLen && std::memcmp(s, kProcessHead, kProcessHeadLen) == 0) {
    add_layer(l, s, n, false);
    return;
  }
  const char* first_slash = static_cast<const char*>(std::memchr(s, '/', n));
  std::size_t slash = first_slash ? static_cast<std::size_t>(first_slash - s) : n;
  std::size_t rest = slash;
  bool member = false;
  for (std::size_t open = 0; open + 1 < slash; ++open) {
    if (s[open] != ' ' || s[open + 1] != '(') continue;
    for (std::size_t close = open + 2; close < n; ++close) {
      if (s[close] == ')' && (close + 1 == n || s[close + 1] == '/')) {
        if (!add_layer(l, s + open + 2, close - open - 2, false)) return;
        rest = close + 1;
        member = true;
        break;
      }
    }
    break;
  }
  if (!member && !add_layer(l, s, slash, true)) return;
  while (rest < n) {
    std::size_t next = rest + 1;
    while (next < n && s[next] != '/') ++next;
    if (!add_layer(l, s + rest + 1, next - rest - 1, false)) return;
    rest = next;
  }
}

// ------------------------------------------------------------- the record

// Report text (code page 437, as the report has it) as a JSON string.
void put_text(Out& out, const char* s, std::size_t n) {
  std::size_t len = dos::host_text(s, n, g_text, sizeof g_text);
  json_text::put_string(out, g_text, len);
}

void put_layer_string(Out& out, const Layers& l, std::size_t i, bool& well_formed) {
  std::size_t end = i + 1 < l.count ? l.start[i + 1] : l.len;
  well_formed = json_text::put_string(out, l.bytes + l.start[i], end - l.start[i]);
}

// {"path":[...],"path_hex":...,"path_cut":...,"signature"|"reason":...}
void put_item(Out& out, const Line& line, const Parsed& p) {
  decode_path(line.bytes, p.path_len, g_layers);
  const Layers& l = g_layers;
  bool well_formed[kPathLayers];
  bool all_well_formed = true;
  out.put("{\"path\":[");
  for (std::size_t i = 0; i < l.count; ++i) {
    if (i > 0) out.put(',');
    put_layer_string(out, l, i, well_formed[i]);
    all_well_formed = all_well_formed && well_formed[i];
  }
  out.put("],\"path_hex\":");
  if (all_well_formed) {
    out.put("null");
  } else {
    out.put('[');
    for (std::size_t i = 0; i < l.count; ++i) {
      if (i > 0) out.put(',');
      std::size_t end = i + 1 < l.count ? l.start[i + 1] : l.len;
      if (well_formed[i])
        out.put("null");
      else
        json_text::put_hex(out, l.bytes + l.start[i], end - l.start[i]);
    }
    out.put(']');
  }
  out.put(",\"path_cut\":");
  out.put(line.cut || l.cut ? "true" : "false");
  out.put(p.kind == Kind::kFinding ? ",\"signature\":" : ",\"reason\":");
  put_text(out, line.bytes + p.text_at, p.text_len);
  out.put('}');
}

// The items of one kind in the report's body, as a JSON array and its
// count of those left out: every line but the summary, which is only the
// report's last line (a member's name may read like one), so each line is
// taken once the next has been read.
void put_items(Out& out, Kind wanted, const char* left_out_key) {
  std::size_t listed = 0, left_out = 0;
  auto take = [&](const Line& line) {
    Parsed p = classify(line);
    if (p.kind != wanted) return;
    if (listed == kMaxItems) {
      ++left_out;
      return;
    }
    if (listed++ > 0) out.put(',');
    put_item(out, line, p);
  };
  out.put('[');
  const Line* held = nullptr;
  int next = 0;
  while (read_line(g_lines[next])) {
    if (g_lines[next].len == 0) continue;
    if (held != nullptr) take(*held);
    held = &g_lines[next];
    next ^= 1;
  }
  if (held != nullptr && !begins_with(*held, kSummaryHead, kSummaryHeadLen)) take(*held);
  out.put(']');
  out.put(left_out_key);
  json_text::put_number(out, left_out);
}

// "engine" and the two lists from the report; null each without one.
void put_report(Out& out) {
  if (!open_report()) {
    out.put(",\"engine\":null,\"findings\":null,\"findings_left_out\":null"
            ",\"parts_not_examined\":null,\"parts_not_examined_left_out\":null");
    return;
  }
  // The header's second line names the engine.
  bool engine = false;
  for (int i = 0; i < report_file::kHeaderLines && read_line(g_lines[0]); ++i) {
    if (i != scan_report::kEngineLine - 1 || !begins_with(g_lines[0], kEngineHead, kEngineHeadLen)) continue;
    std::size_t n = std::min(g_lines[0].len - kEngineHeadLen, kEngineBytes);
    out.put(",\"engine\":");
    put_text(out, g_lines[0].bytes + kEngineHeadLen, n);
    engine = true;
  }
  if (!engine) out.put(",\"engine\":null");
  out.put(",\"findings\":");
  put_items(out, Kind::kFinding, ",\"findings_left_out\":");
  check(dos::close(g_report), kPlace);

  // Read once more for the parts not examined.
  bool reopened = open_report();
  for (int i = 0; reopened && i < report_file::kHeaderLines && read_line(g_lines[0]); ++i) {
  }
  out.put(",\"parts_not_examined\":");
  if (reopened) {
    put_items(out, Kind::kPart, ",\"parts_not_examined_left_out\":");
    check(dos::close(g_report), kPlace);
  } else {
    out.put("null,\"parts_not_examined_left_out\":null");
  }
}

// A tool's exit status word as its exit code and the signal that ended it.
void put_status(Out& out, const char* code_key, const char* signal_key, std::int32_t status) {
  out.put(code_key);
  if (status >= 0 && status <= 0xFF)
    json_text::put_number(out, static_cast<std::uint64_t>(status));
  else
    out.put("null");
  out.put(signal_key);
  int how = status >= 0 ? status >> 8 : 0;
  if (how == 1 || how == 2)
    json_text::put_number(out, static_cast<std::uint64_t>(status & 0xFF));
  else
    out.put("null");
}

constexpr const char* kWords[] = {"clean",        "infected",  "scan-aborted", "failed",
                                  "not-examined", "not-found", "in-set"};
static_assert(std::size(kWords) == static_cast<std::size_t>(Outcome::kInSet) + 1, "a word for every outcome");

}  // namespace

const char* record(const Turn& turn, std::size_t& len) {
  Out out{g_record, sizeof g_record};
  out.put("{\"schema_version\":");
  json_text::put_number(out, kSchemaVersion);
  out.put(",\"run_start\":\"");
  out.put(turn.started);
  out.put("\",\"archive\":");
  std::size_t path_len = std::min(turn.host_path_len, kHostPathBytes);
  bool path_well_formed = json_text::put_string(out, turn.host_path, path_len);
  out.put(",\"archive_hex\":");
  if (path_well_formed)
    out.put("null");
  else
    json_text::put_hex(out, turn.host_path, path_len);
  out.put(",\"dos_name\":");
  if (turn.archive_taken)
    put_text(out, run.current_archive.data(), run.current_archive.size());
  else
    out.put("null");
  out.put(",\"outcome\":\"");
  out.put(kWords[static_cast<int>(turn.outcome)]);
  out.put('"');
  std::int32_t none = RunState::kNoStatus;
  put_status(out, ",\"archiver_exit_code\":", ",\"archiver_signal\":",
             turn.archive_taken ? run.archiver_status : none);
  put_status(out, ",\"scanner_exit_code\":", ",\"scanner_signal\":",
             turn.archive_taken ? run.scanner_status : none);
  if (turn.archive_taken) {
    put_report(out);
  } else {
    out.put(",\"engine\":null,\"findings\":null,\"findings_left_out\":null"
            ",\"parts_not_examined\":null,\"parts_not_examined_left_out\":null");
  }
  out.put("}\n");
  len = out.len;
  return g_record;
}

}  // namespace results_json
