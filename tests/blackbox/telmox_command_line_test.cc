// How TELMOX takes what a host shell hands it: arguments beyond the first,
// long host names, and characters that code page 437 lacks.

#include <limits.h>
#include <stdlib.h>

#include "tests/support/telmox_world.h"

namespace telmox_test {
namespace {

// The DOS names that the fake ARJ.EXE was given, in order (the last part
// of its archive argument).
std::vector<std::string> extracted_names(const World& w) {
  std::vector<std::string> names;
  for (const harness::FakeCall& c : w.arj_calls()) names.push_back(c.args.at(2));
  return names;
}

TEST(TelmoxArguments, FurtherArgumentsAreIgnoredWithANote) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string hint = " Put the specification in single quotes, as in: telmox '*.ARJ'\n";
  const Case cases[] = {
      {{"GAME.ARJ"}, ""},
      {{"GAME.ARJ", "OTHER.ARJ"},
       "TELMOX: only the first argument is verified; 1 more argument was ignored." + hint},
      // What a shell makes of an unquoted *.ARJ.
      {{"GAME.ARJ", "OTHER.ARJ", "THIRD.ARJ"},
       "TELMOX: only the first argument is verified; 2 more arguments were ignored." + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    World w;
    for (const char* name : {"GAME.ARJ", "OTHER.ARJ", "THIRD.ARJ"}) w.archive(name);
    w.arj({"exit=9"});
    harness::Result r = w.run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    // Then the run's summary line.
    char home[PATH_MAX];
    ASSERT_NE(realpath(w.home.c_str(), home), nullptr);
    EXPECT_EQ(r.err, c.err + "TELMOX: 1 archive verified: 0 clean, 0 infected, 0 not examined in full, 1 failed; "
                             "the log is " + home + "/TELMOX.LOG\n");
    EXPECT_EQ(extracted_names(w), std::vector<std::string>{"GAME.ARJ"});
    EXPECT_EQ(r.console, kBanner + kNotArjScreen + kCrLf) << harness::escape(r.console);
  }
}

// A name part longer than 8 characters names its own archive when there is
// one; otherwise it is cut to 8, as before. A pattern is cut as before.
TEST(TelmoxArguments, LongNameTriedWholeBeforeItIsCut) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string arg;
    std::string spec;                   // the parameter line's text
    std::vector<std::string> archives;  // what the archiver is given, in order (a long
                                        // name as the host spells it)
  };
  const std::vector<std::string> both = {"upload-2.arj", "upload-2024.arj"};
  const Case cases[] = {
      {"both there", both, "upload-2024", "upload-2024.ARJ", {"upload-2024.arj"}},
      {"only the long one", {"upload-2024.arj"}, "upload-2024", "upload-2024.ARJ", {"upload-2024.arj"}},
      {"only the cut one", {"upload-2.arj"}, "upload-2024", "upload-2.ARJ", {"UPLOAD-2.ARJ"}},
      {"in a directory", {"in/upload-2.arj", "in/upload-2024.arj"}, "in/upload-2024",
       "in/upload-2024.ARJ", {"in/upload-2024.arj"}},
      {"neither", {"other.arj"}, "upload-2024", "upload-2.ARJ", {}},
      {"a pattern", both, "upload*-2024", "upload*-.ARJ", {"UPLOAD-2.ARJ", "upload-2024.arj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const std::string& f : c.files) {
      if (f.find('/') != std::string::npos) make_dirs(w.start + "/" + f.substr(0, f.find('/')));
      w.archive(f);
    }
    w.arj({"exit=9"});
    harness::Result r = w.run({c.arg});
    std::string log = w.masked_log();
    EXPECT_EQ(log.substr(0, session_header().size() + parameter_line(c.spec).size()),
              session_header() + parameter_line(c.spec));
    EXPECT_EQ(extracted_names(w), c.archives);
    EXPECT_EQ(r.exit_code, c.archives.empty() ? 10 : 0);
    if (c.archives.empty()) {
      EXPECT_EQ(r.console, kBanner + not_found_screen(c.spec));
    }
  }
}

// Characters that code page 437 lacks never act as wildcards: a name typed
// in full finds its own archive, a pattern matches the names that begin
// with those characters (under their aliases), and a name that could stand
// for two archives finds neither.
TEST(TelmoxArguments, CharactersOutsideCodePage437AreNoWildcards) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string arg;
    std::vector<std::string> archives;  // DOS names verified, in order
  };
  const std::vector<std::string> collection = {"\u0444\u0430\u0439\u043b1.arj",  // файл1
                                               "\u0444\u0430\u0439\u043b2.arj",  // файл2
                                               "game.arj", "other.arj"};
  std::vector<std::string> with_twin = collection;
  with_twin.push_back("\u0451\u0436\u0438\u043a1.arj");  // ёжик1: the same DOS spelling as файл1
  const Case cases[] = {
      {"typed in full", collection, "\u0444\u0430\u0439\u043b1", {"____1~1.ARJ"}},
      {"a pattern", collection, "\u0444\u0430\u0439\u043b*", {"____1~1.ARJ", "____2~1.ARJ"}},
      {"no such name", collection, "\u0444\u0430\u0439\u043b3", {}},
      {"two names read alike", with_twin, "\u0444\u0430\u0439\u043b1", {}},
      {"the alias", with_twin, "____1~2", {"____1~2.ARJ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const std::string& f : c.files) w.archive(f);
    w.arj({"exit=9"});
    harness::Result r = w.run({c.arg});
    EXPECT_EQ(r.exit_code, c.archives.empty() ? 10 : 0);
    EXPECT_EQ(extracted_names(w), c.archives);
  }
}

// A directory whose name holds such characters is entered by that name,
// and the archiver is given the same spelling, which resolves the same way.
TEST(TelmoxArguments, DirectoryOutsideCodePage437) {
  World w;
  const std::string dir = "\u043f\u0430\u043f\u043a\u0430";  // папка
  make_dir(w.start + "/" + dir);
  w.archive(dir + "/game.arj");
  w.archive("game.arj");
  w.arj({"exit=9"});
  harness::Result r = w.run({dir + "/*.arj"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(extracted_names(w), std::vector<std::string>{"_____/GAME.ARJ"});
  char host[4096];
  ASSERT_EQ(dos::host_path((w.start + "/_____/GAME.ARJ").c_str(), host, sizeof host), 0);
  EXPECT_EQ(std::string(host), w.start + "/" + dir + "/game.arj");
}

}  // namespace
}  // namespace telmox_test
