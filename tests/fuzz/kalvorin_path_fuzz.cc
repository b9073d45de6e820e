// KALVORIN's PATH search and full-path expansion.
//
// The search tries the bare name, then each ";"-separated PATH entry as
// written with a backslash (unless the entry ends in "\", "/" or ":") and
// the name, in order, and stops at the first that exists.
//
// The expansion, with the field sizes KALVORIN uses, gives "X:\" and then
// components in capitals separated by single backslashes, none of them "."
// or ".."; expanding its result again changes nothing; a relative path
// expands as the current directory followed by it; a cut result is a
// prefix of the uncut one.
#include <string>
#include <vector>

#include "platform/base/fixed_text.h"
#include "settings_maker/full_path.h"
#include "settings_maker/path_search.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The candidates as a simple model lists them.
std::vector<std::string> candidates(const std::string& name, const std::string& path) {
  std::vector<std::string> out{name};
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t semi = path.find(';', i);
    std::string entry = path.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
    char last = entry.empty() ? '\0' : entry.back();
    if (last != '\\' && last != '/' && last != ':') entry += '\\';
    out.push_back(entry + name);
    if (semi == std::string::npos) break;
    i = semi + 1;
  }
  return out;
}

template <std::size_t N>
std::string str(const Text<N>& t) {
  return std::string(t.data(), t.size());
}

// Checks the form of an expanded path; `cut` allows the last component to
// be a piece of a longer one.
void check_full_form(const std::string& p, bool cut) {
  FUZZ_CHECK(p.size() >= 3);
  FUZZ_CHECK(p[0] >= 'A' && p[0] <= 'Z' && p[1] == ':' && p[2] == '\\');
  for (char c : p) FUZZ_CHECK(!(c >= 'a' && c <= 'z') && c != '/');
  if (p.size() == 3) return;
  std::size_t i = 3;
  while (i <= p.size()) {
    std::size_t end = p.find('\\', i);
    if (end == std::string::npos) end = p.size();
    std::string comp = p.substr(i, end - i);
    bool last = end == p.size();
    if (!(cut && last)) {
      if (comp.empty() || comp == "." || comp == "..") {
        fuzz::dump("expanded", p);
        FUZZ_CHECK(!"an empty, \".\" or \"..\" component in an expanded path");
      }
    }
    i = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Four parts separated by NUL: the program name, PATH, the current
  // directory (made a DOS form "X:\..."), the path to expand.
  std::string in(reinterpret_cast<const char*>(bytes), size);
  std::string part[4];
  for (std::size_t i = 0, k = 0; i < in.size(); ++i) {
    if (in[i] == '\0' && k < 3)
      ++k;
    else
      part[k] += in[i];
  }

  // The search, with no candidate existing, and with the k-th one existing.
  Text<12> name(part[0].substr(0, 12).c_str());
  Text<255> path_value;
  path_value.assign(part[1].data(), part[1].size());
  std::vector<std::string> want = candidates(str(name), str(path_value));
  std::vector<std::string> tried;
  kalvorin::Candidate found;
  bool ok = kalvorin::search_path(name.c_str(), path_value,
                                  [&](const kalvorin::Candidate& c) {
                                    tried.push_back(str(c));
                                    return false;
                                  },
                                  found);
  FUZZ_CHECK(!ok && found.empty());
  if (tried != want) {
    fuzz::dump("PATH", str(path_value));
    for (const std::string& t : tried) fuzz::dump("  tried", t);
    for (const std::string& w : want) fuzz::dump("  model", w);
    FUZZ_CHECK(!"the PATH candidates differ from the model");
  }
  std::size_t hit = part[0].empty() ? 0 : static_cast<unsigned char>(part[0][0]) % want.size();
  std::size_t calls = 0;
  ok = kalvorin::search_path(name.c_str(), path_value,
                             [&](const kalvorin::Candidate&) { return calls++ == hit; }, found);
  FUZZ_CHECK(ok && calls == hit + 1 && str(found) == want[hit]);

  // The expansion.
  std::string cur = part[2];
  if (cur.size() < 3 || !kalvorin::is_letter(cur[0]) || cur[1] != ':' || cur[2] != '\\')
    cur = "C:\\" + cur;
  Text<255> current_dir;
  current_dir.assign(cur.data(), cur.size());
  Text<255> path;  // KALVORIN's search result field
  path.assign(part[3].data(), part[3].size());

  Text<255> out;  // KALVORIN's field
  kalvorin::expand_full_path(path, current_dir, out);
  Text<1024> whole;  // room for any result
  kalvorin::expand_full_path(path, current_dir, whole);
  check_full_form(str(whole), false);
  FUZZ_CHECK(str(whole).compare(0, out.size(), str(out)) == 0);
  FUZZ_CHECK(out.size() == whole.size() || out.size() == out.capacity);
  check_full_form(str(out), out.size() < whole.size());

  // Expanding again changes nothing, wherever one stands.
  Text<1024> again;
  kalvorin::expand_full_path(whole, current_dir, again);
  FUZZ_CHECK(again == whole);
  kalvorin::expand_full_path(whole, Text<8>("D:\\X"), again);
  FUZZ_CHECK(again == whole);

  // A path on the current drive that is not from the root: the current
  // directory, then the path.
  bool has_drive = path.size() >= 2 && kalvorin::is_letter(path[0]) && path[1] == ':';
  std::string rest = has_drive ? str(path).substr(2) : str(path);
  char cur_drive = kalvorin::upper_letter(current_dir[0]);
  bool same_drive = !has_drive || kalvorin::upper_letter(path[0]) == cur_drive;
  if (same_drive && (rest.empty() || !paths::is_dos_separator(rest[0]))) {
    Text<1024> joined;
    joined.assign(current_dir.data(), current_dir.size());
    joined.append('\\');
    joined.append(rest.data(), rest.size());
    Text<1024> via_join;
    kalvorin::expand_full_path(joined, Text<3>("Q:\\"), via_join);
    if (!(via_join == whole)) {
      fuzz::dump("current directory", str(current_dir));
      fuzz::dump("path", str(path));
      fuzz::dump("expanded", str(whole));
      fuzz::dump("expanded after joining", str(via_join));
      FUZZ_CHECK(!"a relative path does not expand as the current directory and the path");
    }
  }
  return 0;
}
