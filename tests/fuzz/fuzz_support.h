// Shared pieces of the fuzz targets: the invariant check and a private
// scratch directory for the targets that run file code.
//
// Every target defines LLVMFuzzerTestOneInput. Built with libFuzzer it is
// fuzzed; built with seed_driver.cc it runs once over each seed file, so the
// normal test run replays the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

// Prints bytes as a C string literal, for the reports of broken invariants.
inline void dump(const char* label, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::fprintf(stderr, "%s (%zu bytes): \"", label, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\')
      std::fputc(p[i], stderr);
    else
      std::fprintf(stderr, "\\x%02X", p[i]);
  }
  std::fprintf(stderr, "\"\n");
}

inline void dump(const char* label, const std::string& s) { dump(label, s.data(), s.size()); }

// Whether `got` is what the reference model gives (`want`); when not, the
// input, `got` and `want` are shown.
inline bool matches_model(const char* input_label, const std::string& input, const char* got_label,
                          const std::string& got, const std::string& want) {
  if (got == want) return true;
  dump(input_label, input);
  dump(got_label, got);
  dump("expected", want);
  return false;
}

// ASCII letters in one case; every other byte as it is.
inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}
inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The reference model of DOS text: the data is what stands before the
// first Ctrl-Z; a line ends at CR, and an LF right after the CR belongs to
// that line end; a lone LF is an ordinary byte.
inline std::string text_data(const std::string& file) { return file.substr(0, file.find('\x1A')); }

inline std::vector<std::string> text_lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t cr = data.find('\r', i);
    if (cr == std::string::npos) {
      lines.push_back(data.substr(i));
      break;
    }
    lines.push_back(data.substr(i, cr - i));
    i = cr + 1;
    if (i < data.size() && data[i] == '\n') ++i;
  }
  return lines;
}

// A directory of this process alone, made once under $TMPDIR (or /tmp),
// made the current directory (so give the fuzzer absolute paths), and
// removed when the process ends normally.
// The targets work in it with relative DOS paths, so no alias of the
// directories above it plays a part.
const std::string& private_dir();

// Writes bytes to a file of the private directory (relative name).
void write_file(const char* name, const void* data, std::size_t n);
// Reads a whole file of the private directory.
std::string read_file(const char* name);

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                 \
  do {                                                   \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)
