// SCAN.EXE's look service over a real clamd: the first launch starts it and
// the later ones use it with the same results as a look in process; it
// ends when idle or when its socket goes; and a service that stops
// answering, dies in the middle of a look or is not SCAN.EXE's leaves the
// look to the launch, which still reports everything.
#include <gtest/gtest.h>
#include <glob.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clamd_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/scan_world.h"

namespace {

using clamd_fixture::Clamd;
using harness::exists;
using harness::read_file;
using harness::write_file;
using scan_world::kNoMemory;
using scan_world::sh;

class LookService : public ::testing::Test {
 protected:
  void SetUp() override {
    start = tmp / "START";
    work = start + "/WORK";
    cache = tmp / "CACHE";
    sh("mkdir -p " + work + " " + cache);
    // What only the look finds: clamd cannot open a RAR.
    harness::TempDir src;
    write_file(src / "eicar.com", harness::eicar());
    write_file(src / "clean.txt", "clean text\r\n");
    sh("cd " + src.path + " && " + scan_world::maker() + " rar5 " + work + "/E.RAR eicar.com=eicar.com");
    sh("cd " + src.path + " && " + scan_world::maker() + " rar5 " + work + "/C.RAR clean.txt=clean.txt");
    write_file(work + "/PLAIN.TXT", "plain\r\n");
  }
  void TearDown() override {
    // No service outlives its test.
    pid_t pid = service_pid();
    if (pid > 0) ::kill(pid, SIGKILL);
  }

  harness::Options options(const std::vector<std::pair<std::string, std::string>>& env) {
    harness::Options o;
    o.argv = {scan_world::scanner(), ".", kNoMemory, "..\\report.vir"};
    o.cwd = work;
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", scan_world::bundled()}, {"SCAN_EXE_CLAMD", clamd.local},
             {"XDG_CACHE_HOME", cache}};
    for (auto& e : env) o.env.push_back(e);
    return o;
  }
  // The report's findings and summary after one launch.
  std::vector<std::string> scan(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    harness::Result r = harness::run(options(env));
    EXPECT_EQ(r.exit_code, 1) << r.console;
    return scan_world::body(read_file(start + "/REPORT.VIR"));
  }
  // The service's socket (the first in name order), "" when there is none.
  std::string socket_path() {
    glob_t g;
    std::string found;
    if (::glob((cache + "/scan.exe/look-*").c_str(), 0, nullptr, &g) == 0)
      for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        struct stat st;
        if (found.empty() && ::lstat(g.gl_pathv[i], &st) == 0 && S_ISSOCK(st.st_mode)) found = g.gl_pathv[i];
      }
    ::globfree(&g);
    return found;
  }
  // The process that listens on the service's socket, 0 when none does.
  pid_t service_pid() { return service_pid(socket_path()); }
  pid_t service_pid(const std::string& path) {
    if (path.empty()) return 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    }
    ::close(fd);
    return pid;
  }
  // A process that runs (an ended one may wait as a zombie for its reaper).
  static bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t paren = stat.rfind(')');
    return ::kill(pid, 0) == 0 && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }
  // The look services of this test's private directory that run.
  int services_running() {
    int count = 0;
    glob_t g;
    if (::glob("/proc/[0-9]*/cmdline", 0, nullptr, &g) == 0)
      for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        std::ifstream in(g.gl_pathv[i]);
        std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (command.rfind("SCAN.EXE look service", 0) == 0 && command.find(cache + "/") != std::string::npos)
          ++count;
      }
    ::globfree(&g);
    return count;
  }
  // Waits up to `seconds` for `done`.
  static bool within(double seconds, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  harness::TempDir tmp;
  std::string start, work, cache;
  Clamd clamd;
  const std::vector<std::string> expected = {
      "E.RAR/eicar.com: Eicar-Test-Signature.UNOFFICIAL",
      "Summary: 3 files scanned, 1 infected, 0 not examined in full, 0 other entries skipped",
  };
};

TEST_F(LookService, TheFirstLaunchStartsItAndLaterOnesUseIt) {
  REQUIRE_CLAMD(clamd);
  EXPECT_EQ(scan({{"SCAN_EXE_LOOK_IDLE", "0"}}), expected);
  EXPECT_EQ(socket_path(), "") << "a service although it is turned off";

  EXPECT_EQ(scan(), expected);
  std::string path = socket_path();
  pid_t first = service_pid(path);
  ASSERT_GT(first, 0) << "no service after the first launch";
  EXPECT_TRUE(alive(first));
  std::string command = read_file("/proc/" + std::to_string(first) + "/cmdline");
  EXPECT_EQ(command.substr(0, command.find('\0')), "SCAN.EXE look service");
  EXPECT_EQ(scan(), expected);
  EXPECT_EQ(service_pid(path), first) << "the second launch started a service of its own";

  // A service of another temporary directory is not asked.
  harness::TempDir other_tmp;
  EXPECT_EQ(scan({{"TMPDIR", other_tmp.path}}), expected);
  EXPECT_EQ(service_pid(path), first);
  glob_t g;
  ASSERT_EQ(::glob((cache + "/scan.exe/look-*[0-9a-f]").c_str(), 0, nullptr, &g), 0);
  EXPECT_EQ(g.gl_pathc, 2u) << "one service for each temporary directory";
  for (std::size_t i = 0; i < g.gl_pathc; ++i)
    if (std::string(g.gl_pathv[i]) != path) ::unlink(g.gl_pathv[i]);  // its service ends
  ::globfree(&g);
}

// Launches that find no service at the same moment start one between them.
TEST_F(LookService, LaunchesAtOnceStartOneService) {
  REQUIRE_CLAMD(clamd);
  std::vector<std::unique_ptr<harness::Session>> launches;
  std::vector<std::string> starts;
  std::string go = tmp / "GO";
  for (int k = 0; k < 6; ++k) {
    // Each launch in a start directory of its own, with the same files,
    // held until all are there.
    std::string own = tmp / ("S" + std::to_string(k));
    sh("mkdir -p " + own + "/WORK && cp " + work + "/* " + own + "/WORK/");
    harness::Options o = options({});
    o.cwd = own + "/WORK";
    o.argv.insert(o.argv.begin(), {"/bin/sh", "-c", "while [ ! -e " + go + " ]; do :; done; exec \"$0\" \"$@\""});
    starts.push_back(own);
    launches.push_back(std::make_unique<harness::Session>(o));
  }
  write_file(go, "");
  for (std::size_t k = 0; k < launches.size(); ++k) {
    harness::Result r = launches[k]->finish(60000);
    EXPECT_EQ(r.exit_code, 1) << r.console;
    EXPECT_EQ(scan_world::body(read_file(starts[k] + "/REPORT.VIR")), expected) << k;
  }
  // A second service would be running still: one whose socket is replaced
  // ends only at its next look at it.
  EXPECT_EQ(services_running(), 1);
  EXPECT_GT(service_pid(), 0);
}

TEST_F(LookService, EndsWhenIdleOrWhenItsSocketIsGone) {
  REQUIRE_CLAMD(clamd);
  EXPECT_EQ(scan({{"SCAN_EXE_LOOK_IDLE", "1"}}), expected);
  pid_t pid = service_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(within(10, [&] { return !alive(pid) && socket_path().empty(); }))
      << "the service did not end after a second of idleness";

  EXPECT_EQ(scan(), expected);
  pid = service_pid();
  ASSERT_GT(pid, 0);
  ::unlink(socket_path().c_str());
  EXPECT_TRUE(within(10, [&] { return !alive(pid); })) << "the service outlived its socket";
}

TEST_F(LookService, NoServiceWhereTheDirectoryIsNotPrivate) {
  REQUIRE_CLAMD(clamd);
  sh("mkdir -p " + cache + "/scan.exe && chmod 0777 " + cache + "/scan.exe");
  EXPECT_EQ(scan(), expected);
  EXPECT_EQ(socket_path(), "");
}

// Each way a service can fail a launch: the launch looks in process and
// reports all there is.
TEST_F(LookService, AServiceThatFailsLeavesTheLookToTheLaunch) {
  REQUIRE_CLAMD(clamd);
  struct Case {
    const char* name;
    std::function<void(pid_t service, harness::Session& launch)> fail;  // while the launch waits
  };
  const std::vector<Case> cases = {
      {"keeps silent beyond the time-out", [](pid_t, harness::Session&) {}},
      {"dies during the look", [](pid_t service, harness::Session& launch) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         EXPECT_TRUE(launch.running());
         ::kill(service, SIGKILL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(), expected);
    pid_t service = service_pid();
    ASSERT_GT(service, 0);
    ::kill(service, SIGSTOP);
    auto began = std::chrono::steady_clock::now();
    harness::Session launch(options({{"SCAN_EXE_CLAMD_TIMEOUT", "2"}}));
    c.fail(service, launch);
    harness::Result r = launch.finish(60000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(r.exit_code, 1) << r.console;
    EXPECT_EQ(scan_world::body(read_file(start + "/REPORT.VIR")), expected);
    EXPECT_LT(took, 30.0);
    ::kill(service, SIGKILL);
    ::kill(service, SIGCONT);
    EXPECT_TRUE(within(10, [&] { return !alive(service); }));
  }

  // A listener in the service's place that is not the service.
  EXPECT_EQ(scan(), expected);
  std::string path = socket_path();
  ASSERT_NE(path, "");
  ::unlink(path.c_str());
  int fake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fake, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fake, 8), 0);
  std::thread greeter([fake] {
    for (int k = 0; k < 8; ++k) {
      int conn = ::accept(fake, nullptr, nullptr);
      if (conn < 0) return;
      const char hello[] = "H\x05\0\0\0other";
      (void)!::write(conn, hello, sizeof hello - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::close(conn);
    }
  });
  harness::Result r = harness::run(options({}));
  EXPECT_EQ(r.exit_code, 1) << r.console;
  EXPECT_EQ(scan_world::body(read_file(start + "/REPORT.VIR")), expected);
  ::shutdown(fake, SHUT_RDWR);
  ::close(fake);
  ::unlink(path.c_str());
  greeter.join();
}

}  // namespace
