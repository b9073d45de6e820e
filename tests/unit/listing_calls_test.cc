// What reading a listing costs in host calls, and what a failing stat of
// one of its entries gives: counted and injected on the fault build.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/host_paths.h"
#include "platform/internal/dir_cache.h"
#include "platform/internal/host_calls.h"
#include "tests/support/harness.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace dos;
namespace hc = dos::hostcall;

// The calls that `work` makes of those `counted` names; every listing is
// read afresh at its use, so the figure does not depend on what was cached.
int calls_of(const std::function<bool(const std::string&)>& counted, const std::function<void()>& work) {
  dos::fs::forget_listings();
  harness::TempDir trace_dir;
  const std::string trace = trace_dir / "trace";
  int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  hc::arm({0, 0, false, true, nullptr});
  hc::trace_to(fd);
  work();
  hc::trace_to(-1);
  hc::arm({});
  close(fd);
  int count = 0;
  std::FILE* in = std::fopen(trace.c_str(), "r");
  char name[64];
  unsigned long n;
  while (in != nullptr && std::fscanf(in, "%lu %63s", &n, name) == 2) {
    count += counted(name);
  }
  if (in != nullptr) std::fclose(in);
  return count;
}

int stat_calls(const std::function<void()>& work) {
  return calls_of([](const std::string& row) {
    return row == "stat" || row == "lstat" || row == "fstat" || row == "fstatat";
  }, work);
}

int listings_read(const std::function<void()>& work) {
  return calls_of([](const std::string& row) { return row == "getdents64"; }, work);
}

std::string dos_of(const std::string& host) {
  Text<255> out;
  EXPECT_EQ(dos_path_of_host(host.c_str(), out), kOk) << host;
  return out.c_str();
}

// Every result of a search (plain or fixed) as "NAME/SIZE ...", then its
// last error.
std::string results(const std::string& pattern, bool fixed) {
  SearchRec rec;
  std::string out;
  Error e = fixed ? find_first_fixed(pattern.c_str(), kAttrArchive, rec)
                  : find_first(pattern.c_str(), kAttrArchive, rec);
  for (; e == kOk; e = find_next(rec)) out += std::string(rec.name) + "/" + std::to_string(rec.size) + " ";
  return out + std::to_string(e);
}

// Resolving a path and giving DOS names read a directory's names only: a
// directory of thousands of entries costs the stats of a small one, and so
// does a search there whose pattern matches the same few entries.
TEST(ListingCost, StatCallsDoNotGrowWithTheDirectory) {
  TempTree t;
  for (const char* d : {"small", "large"}) {
    t.dir(d);
    // Lower-case host names: "A.ARJ" reaches a.arj only through the listing.
    t.file(std::string(d) + "/a.arj", "12345");
    t.file(std::string(d) + "/b.arj", "xy");
    t.dir(std::string(d) + "/sub");
    for (int i = 0; i < (d[0] == 'l' ? 5000 : 3); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%05d.dat", i);
      t.file(d + std::string(name));
    }
  }
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir, const std::string& dos)> work;
    const char* result;  // DIR for the directory, in host or DOS form
  } cases[] = {
      {"host path of a lower-case file",
       [](const std::string&, const std::string& dos) {
         char out[4096];
         return host_path((dos + "\\A.ARJ").c_str(), out, sizeof out) == kOk ? std::string(out) : "error";
       },
       "DIR/a.arj"},
      {"host path through a directory",
       [](const std::string&, const std::string& dos) {
         char out[4096];
         return host_path((dos + "\\SUB\\NEW.TXT").c_str(), out, sizeof out) == kOk ? std::string(out)
                                                                                : "error";
       },
       "DIR/sub/NEW.TXT"},
      {"DOS form", [](const std::string& dir, const std::string&) { return dos_of(dir + "/a.arj"); },
       "DIR\\A.ARJ"},
      {"plain name search",
       [](const std::string& dir, const std::string&) { return results(dir + "/B.ARJ", false); },
       "B.ARJ/2 18"},
      {"wildcard search",
       [](const std::string& dir, const std::string&) { return results(dir + "/*.ARJ", false); },
       "A.ARJ/5 B.ARJ/2 18"},
      {"fixed search",
       [](const std::string& dir, const std::string&) { return results(dir + "/?.ARJ", true); },
       "A.ARJ/5 B.ARJ/2 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls[2];
    for (int big = 0; big < 2; ++big) {
      std::string dir = t.path(big ? "large" : "small"), dos = dos_of(dir), got;
      calls[big] = stat_calls([&] { got = c.work(dir, dos); });
      for (const std::string& form : {dir, dos})
        if (std::size_t at = got.find(form); at != std::string::npos) got.replace(at, form.size(), "DIR");
      EXPECT_EQ(got, c.result) << (big ? "large" : "small");
    }
    EXPECT_EQ(calls[0], calls[1]) << "stat calls in a directory of 8 entries and in one of 5,005";
  }
}

// In a large directory (a collection) a DOS name whose host entry is
// spelt in another case is found by looking up its spellings in byte
// order, not by reading all the names: the first that exists is the one
// the listing gives that name. A search's result gets its DOS name so too.
TEST(ListingCost, NamesInAnotherCaseAreFoundWithoutReadingALargeDirectory) {
  TempTree t;
  t.dir("in");
  t.file("in/b00001.arj", "1");
  t.file("in/Game.arj", "22");
  t.file("in/game.arj", "333");
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/f%05d.dat", i);
    t.file(name);
  }
  std::string dir = t.path("in");
  t.enter("in");  // names relative to it: the directories above may need listings of their own
  struct Case {
    const char* dos_name;
    const char* host;
  } cases[] = {
      {"B00001.ARJ", "/b00001.arj"},
      {"b00001.arj", "/b00001.arj"},
      {"GAME.ARJ", "/Game.arj"},  // the first in byte order of the two
      {"game.arj", "/Game.arj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    char out[4096];
    Error e = kOk;
    EXPECT_EQ(listings_read([&] { e = host_path(c.dos_name, out, sizeof out); }), 0);
    ASSERT_EQ(e, kOk);
    EXPECT_EQ(std::string(out), dir + c.host);
  }
  // The listing's own answer is the same.
  EXPECT_EQ(results("B00001.ARJ", false), "B00001.ARJ/1 18");
  EXPECT_EQ(results("GAME.ARJ", false), "GAME.ARJ/2 18");

  SearchRec rec;
  ASSERT_EQ(find_first_fixed("*.ARJ", kAttrArchive, rec), kOk);
  std::string names;
  do {
    Text<255> name;
    int read = listings_read([&] { EXPECT_EQ(found_entry_name(rec, 126, name), kOk); });
    names += std::string(name.c_str()) + (read > 0 ? "(listed) " : " ");
  } while (find_next(rec) == kOk);
  // Only an alias needs the names: game.arj has a spelling before it.
  EXPECT_EQ(names, "B00001.ARJ GAME.ARJ GAME~1.ARJ(listed) ");
}

// A stat of an entry that fails means what it meant when the listing made
// it: an entry gone since the names were read is no result, any other
// failure is the search's error (at the start of a fixed search, which
// reads all its matches at once; at the result it falls on in a plain one).
TEST(ListingCost, AFailingEntryStatIsGoneOrTheSearchsError) {
  TempTree t;
  t.file("A.ARJ", "1");
  t.file("B.ARJ", "22");
  t.file("C.ARJ", "333");
  t.file("OTHER.TXT");
  t.enter();
  struct Case {
    const char* pattern;
    std::uint64_t lstat;  // the entry stat that fails (a relative pattern: no other lstat)
    int error;
    const char* plain;
    const char* fixed;
  } cases[] = {
      {"*.ARJ", 0, 0, "A.ARJ/1 B.ARJ/2 C.ARJ/3 18", "A.ARJ/1 B.ARJ/2 C.ARJ/3 18"},
      {"*.ARJ", 1, ENOENT, "B.ARJ/2 C.ARJ/3 18", "B.ARJ/2 C.ARJ/3 18"},
      {"*.ARJ", 2, ENOENT, "A.ARJ/1 C.ARJ/3 18", "A.ARJ/1 C.ARJ/3 18"},
      {"*.ARJ", 1, EIO, "162", "162"},
      {"*.ARJ", 2, EIO, "A.ARJ/1 162", "162"},
      {"*.ARJ", 3, EACCES, "A.ARJ/1 B.ARJ/2 5", "5"},
      {"B.ARJ", 1, ENOENT, "18", "18"},
      {"B.ARJ", 1, EIO, "162", "162"},
  };
  for (const Case& c : cases) {
    for (bool fixed : {false, true}) {
      SCOPED_TRACE(std::string(c.pattern) + " lstat " + std::to_string(c.lstat) + " errno " +
                   std::to_string(c.error) + (fixed ? " fixed" : " plain"));
      hc::arm({c.lstat, c.error, false, false, "lstat"});
      std::string got = results(c.pattern, fixed);
      bool fired = hc::fault_fired();
      hc::arm({});
      EXPECT_EQ(fired, c.lstat != 0);
      EXPECT_EQ(got, fixed ? c.fixed : c.plain);
    }
  }
}

}  // namespace
