// The DOS wildcard matcher: any pattern against any name without a fault;
// for valid 8.3 names "*.*" and "????????.???" match every one, a name
// matches itself and its lower-case spelling, "*" matches exactly the
// names without an extension, and a pattern without wildcards matches
// only the names equal to it without case.
#include <cstring>
#include <string>

#include "platform/internal/names.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool match(const std::string& pattern, const std::string& name) {
  // Private copies, so a read past either end is seen by the sanitizer.
  char* p = new char[pattern.size() + 1];
  char* n = new char[name.size() + 1];
  std::memcpy(p, pattern.data(), pattern.size());
  std::memcpy(n, name.data(), name.size());
  bool m = dos::names::wild_match(p, pattern.size(), n, name.size());
  delete[] p;
  delete[] n;
  return m;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pattern and name, separated by the first NUL byte.
  const char* s = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(s, '\0', size);
  std::size_t pn = nul ? std::size_t(static_cast<const char*>(nul) - s) : size;
  std::string pattern(s, pn);
  std::string name = nul ? std::string(s + pn + 1, size - pn - 1) : std::string();

  bool m = match(pattern, name);
  bool wild = dos::names::has_wildcards(pattern.data(), pattern.size());
  FUZZ_CHECK(wild == (pattern.find_first_of("*?") != std::string::npos));

  for (const std::string& n : {name, pattern}) {
    if (!dos::names::valid_83(n.data(), n.size())) continue;
    FUZZ_CHECK(match("*.*", n));
    FUZZ_CHECK(match("????????.???", n));
    FUZZ_CHECK(match(n, n));
    FUZZ_CHECK(match(fuzz::lower(n), n));
    FUZZ_CHECK(match(n, fuzz::lower(n)));
    FUZZ_CHECK(match("*", n) == (n.find('.') == std::string::npos));
  }
  if (dos::names::valid_83(name.data(), name.size()) &&
      dos::names::valid_83(pattern.data(), pattern.size())) {
    bool same = dos::names::equal_nocase(pattern.data(), pattern.size(), name.data(), name.size());
    if (m != same) {
      fuzz::dump("pattern", pattern);
      fuzz::dump("name", name);
      FUZZ_CHECK(m == same);
    }
  }
  return 0;
}
