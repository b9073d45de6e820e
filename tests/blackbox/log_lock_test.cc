// Runs of TELMOX that share one home directory: the log is held under a
// lock for the whole session, so eight runs started at once leave eight
// whole sessions, one after the other, and the Ctrl-Z cut of one run never
// cuts into another run's session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/telmox_world.h"
#include "tests/support/harness.h"

namespace {

namespace tt = telmox_test;

constexpr int kRuns = 8;

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// The session each run appends: two archives, both extracted and clean.
std::string one_session() {
  return tt::session_header() + tt::parameter_line("*.ARJ") + tt::heading("A.ARJ") +
         tt::extracted("A.ARJ") + tt::heading("B.ARJ") + tt::extracted("B.ARJ") + tt::kEndBlock;
}

TEST(LogLock, EightRunsAtOnceLeaveEightWholeSessions) {
  const std::string earlier = tt::session_header() + "an earlier run" + tt::kEndBlock;
  struct Case {
    const char* what;
    bool log_exists;
    std::string before;  // the log as the runs find it
    std::string kept;    // what of it stays
  };
  const Case cases[] = {
      {"no log yet", false, "", ""},
      {"a log ending in a Ctrl-Z", true, earlier + "\x1A", earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir tmp;
    const std::string home = tmp / "home", tools = tmp / "tools";
    make_dir(home);
    make_dir(tools);
    harness::copy_file(harness::bin_dir() + "/telmox", home + "/telmox");
    harness::write_file(home + "/TELMOX.INI", tools + "/SCAN.EXE\r\n" + tools +
                                                  "/ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
    if (c.log_exists) harness::write_file(home + "/TELMOX.LOG", c.before);
    // Tools that take a little while, so that the runs overlap.
    harness::install_fake_tool(tools, "ARJ.EXE", {"sleep=60 " + tt::put_file("@/F.TXT", "f")});
    harness::install_fake_tool(tools, "SCAN.EXE", {"sleep=60 exit=0"});

    std::vector<std::unique_ptr<harness::Session>> runs;
    for (int i = 0; i < kRuns; ++i) {
      std::string start = tmp / ("start" + std::to_string(i));
      make_dir(start);
      harness::write_file(start + "/A.ARJ", "ARJ data");
      harness::write_file(start + "/B.ARJ", "ARJ data");
      harness::Options o;
      o.argv = {home + "/telmox", "*.ARJ"};
      o.cwd = start;
      o.timeout_ms = 60000;
      runs.push_back(std::make_unique<harness::Session>(o));
    }
    for (auto& s : runs) {
      harness::Result r = s->finish();
      EXPECT_EQ(r.exit_code, 0) << harness::escape(r.out);
    }

    std::string expected = c.kept;
    for (int i = 0; i < kRuns; ++i) expected += one_session();
    EXPECT_EQ(harness::escape(tt::mask_stamps(harness::read_file(home + "/TELMOX.LOG"))),
              harness::escape(expected));
  }
}

}  // namespace
