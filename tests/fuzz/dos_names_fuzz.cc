// DOS names of a directory (the listing rule, without the host): every
// entry gets a valid 8.3 name of its own; an exact host name whose upper
// case is a valid 8.3 name keeps it unless an earlier one in byte order
// took it; every other entry gets the alias with the smallest number that
// no plain name and no earlier alias holds.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/internal/names.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using dos::names::DosName;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: how many numbered copies of the first name to add (so that
  // alias numbers reach two and three digits).
  std::size_t copies = data[0] < 0xF0 ? 0 : std::size_t(data[0] - 0xF0) * 8;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // Host names: the parts between "/" or NUL, as a directory holds them.
  std::set<std::string> set;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '/' && rest[i] != '\0') continue;
    std::string name = rest.substr(start, std::min<std::size_t>(i - start, 255));
    start = i + 1;
    if (name.empty() || name == "." || name == "..") continue;
    set.insert(name);
    for (std::size_t k = 0; k < copies; ++k) set.insert(name + std::to_string(k));
    copies = 0;
  }
  std::vector<std::string> hosts(set.begin(), set.end());  // byte order
  std::size_t n = hosts.size();
  if (n == 0) return 0;

  std::vector<std::string> forms(n);
  std::vector<dos::names::HostName> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string buf(hosts[i].size(), '\0');
    bool exact = true;
    std::size_t len = dos::utf8_to_cp437(hosts[i].data(), hosts[i].size(), buf.data(), buf.size(),
                                         &exact);
    forms[i] = buf.substr(0, len);
    in[i] = {forms[i].data(), forms[i].size(), exact};
  }
  std::size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  std::vector<std::uint32_t> table(slots);
  std::vector<DosName> out(n);
  FUZZ_CHECK(dos::names::assign_dos_names(in.data(), n, out.data(), table.data(), slots));

  std::set<std::string> all;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t len = strnlen(out[i], sizeof(DosName));
    FUZZ_CHECK(len < sizeof(DosName));
    FUZZ_CHECK(dos::names::valid_83(out[i], len));
    if (!all.insert(out[i]).second) {
      fuzz::dump("repeated DOS name", out[i], len);
      FUZZ_CHECK(!"two entries share a DOS name");
    }
  }

  // Plain names: who keeps one, in byte order.
  std::set<std::string> plain;
  std::vector<bool> is_plain(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    std::string up = fuzz::upper(forms[i]);
    if (in[i].exact && dos::names::valid_83(up.data(), up.size()) && plain.insert(up).second) {
      is_plain[i] = true;
      if (up != out[i]) {
        fuzz::dump("host name", hosts[i]);
        fuzz::dump("DOS name", out[i], std::strlen(out[i]));
        FUZZ_CHECK(!"a valid plain name was not kept");
      }
    }
  }

  // Aliases: the smallest number free at their turn.
  std::set<std::string> taken = plain;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_plain[i]) continue;
    std::uint32_t k = 1;
    DosName candidate;
    for (;; ++k) {
      FUZZ_CHECK(dos::names::make_alias(forms[i].data(), forms[i].size(), k, candidate));
      if (!taken.count(candidate)) break;
    }
    if (std::strcmp(candidate, out[i]) != 0) {
      fuzz::dump("host name", hosts[i]);
      fuzz::dump("alias given", out[i], std::strlen(out[i]));
      fuzz::dump("smallest free alias", candidate, std::strlen(candidate));
      FUZZ_CHECK(!"an alias is not the smallest free one");
    }
    taken.insert(candidate);
  }
  return 0;
}
