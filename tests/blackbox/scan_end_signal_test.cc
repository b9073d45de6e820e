// SCAN.EXE ended by SIGTERM or SIGHUP in the middle of a scan (TELMOX
// passes its own end signal on, and the system sends SIGTERM when TELMOX
// dies first) ends by that signal and leaves nothing in the temporary
// directory: no directory of its own, no unpacked member.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

using harness::entries;


TEST(ScanEndSignal, LeavesNothingInTheTemporaryDirectory) {
  const std::string scanner = harness::bin_dir() + "/SCAN.EXE";
  if (!harness::exists(scanner)) GTEST_SKIP() << "SCAN.EXE is not built";
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    harness::TempDir t;
    const std::string target = t / "work", tmp = t / "TMP";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    // Enough files that the scan is still under way when the signal comes.
    for (int i = 0; i < 3000; ++i)
      harness::write_file(target + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(target.c_str()) != 0) _exit(127);
      setenv("TMPDIR", tmp.c_str(), 1);
      setenv("SCAN_EXE_DATABASE", (harness::bin_dir() + "/signatures").c_str(), 1);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl(scanner.c_str(), scanner.c_str(), ".", "/a/nobreak/nomem/nopause/noexpire/report", "..\\report.vir",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The signal comes once the scanner has made its temporary directory.
    for (int i = 0; i < 20000 && entries(tmp).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_FALSE(entries(tmp).empty()) << "SCAN.EXE made no temporary directory";
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      // The scan was over before the signal: nothing shown either way.
      EXPECT_LE(WEXITSTATUS(status), 2);
    } else {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << "left behind in TMPDIR";
  }
}

}  // namespace
