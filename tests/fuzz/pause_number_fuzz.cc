// The pause number of TELMOX.INI's line 4 against a model that reads the
// text with arbitrary precision: blanks, an optional sign, then decimal
// digits (a value that fits 32 signed bits) or "$" and hexadecimal digits
// (a value that fits 32 bits, a negative sign taking its two's complement),
// and nothing else; the pause is the low 16 bits as a signed number, 0 for
// any other text.
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "verifier/pause_number.h"

namespace {

bool model(const std::string& s, std::int32_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  if (i == s.size()) return false;
  // Leading zeros do not count against the limit.
  std::string digits;
  for (; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= '0' && c <= '9') ||
              (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
    if (digits.empty() && c == '0') continue;
    digits += c;
  }
  if (digits.size() > (hex ? 8u : 10u)) return false;
  unsigned long long m = digits.empty() ? 0 : std::stoull(digits, nullptr, hex ? 16 : 10);
  if (hex) {
    std::uint32_t bits = std::uint32_t(m);
    if (negative) bits = 0u - bits;
    value = std::int32_t(bits);
    return true;
  }
  if (m > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  value = std::int32_t(negative ? 0u - std::uint32_t(m) : std::uint32_t(m));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // The field holds at most 255 characters.
  std::string text(reinterpret_cast<const char*>(bytes), size < 255 ? size : 255);
  std::int32_t got = 12345, want = 0;
  bool ok = pause_number::parse(text.data(), text.size(), got);
  bool want_ok = model(text, want);
  if (ok != want_ok || got != want) {
    fuzz::dump("text", text);
    std::fprintf(stderr, "parsed %d (%s), model %d (%s)\n", got, ok ? "number" : "no number", want,
                 want_ok ? "number" : "no number");
    FUZZ_CHECK(!"the pause number differs from the model");
  }
  std::int16_t seconds = pause_number::seconds(text.data(), text.size());
  FUZZ_CHECK(seconds == std::int16_t(std::uint16_t(std::uint32_t(want) & 0xFFFF)));
  return 0;
}
