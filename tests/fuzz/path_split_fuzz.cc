// Splitting a path into its directory, name and extension parts: the three
// parts put together give the path back; the directory part is empty or
// ends in the last "\", "/" or ":"; the name part holds no separator and
// no dot; the extension part is empty or starts with the first dot after
// the directory part.
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "verifier/path_split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // A private copy, so a read past the end is seen by the sanitizer.
  char* s = new char[size ? size : 1];
  std::memcpy(s, bytes, size);
  path_split::Parts p = path_split::split(s, size);
  std::string path(s, size);
  delete[] s;

  FUZZ_CHECK(p.dir_len + p.name_len + p.ext_len == size);
  std::string dir = path.substr(0, p.dir_len);
  std::string name = path.substr(p.dir_len, p.name_len);
  std::string ext = path.substr(p.dir_len + p.name_len);
  std::size_t last_sep = path.find_last_of("\\/:");
  FUZZ_CHECK(p.dir_len == (last_sep == std::string::npos ? 0 : last_sep + 1));
  FUZZ_CHECK(name.find_first_of("\\/:.") == std::string::npos);
  FUZZ_CHECK(ext.empty() || ext[0] == '.');
  FUZZ_CHECK(ext.find_first_of("\\/:") == std::string::npos);
  return 0;
}
