// Directory listings and DOS path resolution over real host entries.
// A directory gets the fuzzed host names; its listing must show every
// entry once, by a valid 8.3 name of its own, the same whichever order the
// entries were made in; each DOS name, in upper or lower case, must
// resolve back to its own host entry, whatever other host names are spelt
// so; a search over "*.*" gives them all in DOS-name order, and a search
// for a name without wildcards the entry it names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/internal/dir_cache.h"
#include "platform/host_paths.h"
#include "platform/internal/names.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Makes directory `dir` in the current one holding `names` (made in the
// order given) and returns host name -> DOS name from its listing.
std::map<std::string, std::string> listing_of(const std::string& dir,
                                              const std::vector<std::string>& names) {
  FUZZ_CHECK(mkdir(dir.c_str(), 0700) == 0);
  for (const std::string& n : names) {
    int fd = open((dir + "/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    close(fd);
  }
  char cwd[dos::fs::kHostPathMax];
  FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr);
  std::string host_dir = std::string(cwd) + "/" + dir;
  dos::fs::Listing* l = nullptr;
  FUZZ_CHECK(dos::fs::list_directory(host_dir.data(), host_dir.size(), true, l) == dos::kOk);
  FUZZ_CHECK(l->count == names.size());
  std::map<std::string, std::string> out;
  for (std::uint32_t i = 0; i < l->count; ++i) {
    const dos::fs::Entry& e = l->entries[i];
    out[std::string(dos::fs::host_name(*l, e), e.name_len)] = e.dos;
  }
  FUZZ_CHECK(out.size() == names.size());
  return out;
}

void remove_tree(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& n : names) FUZZ_CHECK(unlink((dir + "/" + n).c_str()) == 0);
  FUZZ_CHECK(rmdir(dir.c_str()) == 0);
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::private_dir();
  static unsigned long run = 0;
  ++run;

  // Host names: the parts between "/" or NUL, at most 12 of at most 255 bytes.
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::string in(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size() && names.size() < 12; ++i) {
    if (i < in.size() && in[i] != '/' && in[i] != '\0') continue;
    std::string name = in.substr(start, std::min<std::size_t>(i - start, 255));
    start = i + 1;
    if (name.empty() || name == "." || name == ".." || !seen.insert(name).second) continue;
    names.push_back(name);
  }

  std::string a = "A" + std::to_string(run), b = "B" + std::to_string(run);
  std::map<std::string, std::string> first = listing_of(a, names);
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::map<std::string, std::string> second = listing_of(b, reversed);
  if (first != second) {
    for (const auto& [host, dos_name] : first) {
      fuzz::dump("host name", host);
      fuzz::dump("  DOS name, made in input order", dos_name);
      fuzz::dump("  DOS name, made in reverse order", second[host]);
    }
    FUZZ_CHECK(!"the DOS names depend on the order the entries were made in");
  }

  char cwd[dos::fs::kHostPathMax];
  FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr);
  std::set<std::string> dos_names;
  for (const auto& [host, dos_name] : first) {
    FUZZ_CHECK(dos::names::valid_83(dos_name.data(), dos_name.size()));
    FUZZ_CHECK(dos_names.insert(dos_name).second);
    for (const std::string& spelling : {dos_name, fuzz::lower(dos_name)}) {
      std::string want = std::string(cwd) + "/" + a + "/" + host;
      std::string path = a + "\\" + spelling;
      char got[dos::fs::kHostPathMax];
      dos::Error e = dos::host_path(path.c_str(), got, sizeof got);
      if (e != dos::kOk || want != got) {
        fuzz::dump("host name", host);
        fuzz::dump("DOS path", path);
        fuzz::dump("resolved to", e == dos::kOk ? std::string(got) : "error " + std::to_string(e));
        FUZZ_CHECK(!"a DOS name does not lead back to its host entry");
      }
    }
  }

  // File searches in the same directory: "*.*" finds every entry once, in
  // ascending order of DOS name; a name without wildcards finds itself.
  static dos::SearchRec rec;
  const std::uint8_t all_kinds = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                                 dos::kAttrDirectory | dos::kAttrArchive;
  std::vector<std::string> found;
  std::string pattern = a + "\\*.*";
  for (dos::Error e = dos::find_first(pattern.c_str(), all_kinds, rec); e == dos::kOk;
       e = dos::find_next(rec))
    found.emplace_back(rec.name);
  std::vector<std::string> sorted(dos_names.begin(), dos_names.end());
  if (found != sorted) {
    for (const std::string& f : found) fuzz::dump("found", f);
    for (const std::string& d : sorted) fuzz::dump("listed", d);
    FUZZ_CHECK(!"a search over *.* does not give the listing in DOS-name order");
  }
  // A name without wildcards finds the one entry it names.
  for (const auto& [host, dos_name] : first) {
    for (const std::string& spelling : {dos_name, fuzz::lower(dos_name)}) {
      const std::string& want = dos_name;
      std::string literal = a + "\\" + spelling;
      FUZZ_CHECK(dos::find_first(literal.c_str(), all_kinds, rec) == dos::kOk);
      FUZZ_CHECK(want == rec.name);
      FUZZ_CHECK(dos::find_next(rec) == dos::kNoMoreFiles);
    }
  }

  remove_tree(a, names);
  remove_tree(b, names);
  return 0;
}
