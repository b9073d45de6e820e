// Child programs: the exit status word, the arguments a child gets, the
// launch errors, and the Ctrl-C hand-over while a child runs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/internal/exit_status.h"
#include "tests/support/harness.h"

namespace {

TEST(ExitWord, FromTheHostWaitStatus) {
  struct {
    int status;
    std::uint16_t word;
  } cases[] = {
      {W_EXITCODE(0, 0), 0x0000},   {W_EXITCODE(1, 0), 0x0001},
      {W_EXITCODE(255, 0), 0x00FF}, {W_EXITCODE(0, SIGINT), 0x0102},
      {W_EXITCODE(0, SIGSEGV), 0x020B}, {W_EXITCODE(0, SIGTERM), 0x020F},
      {W_EXITCODE(0, SIGSEGV) | 0x80, 0x020B},  // with a core dump
      {W_EXITCODE(0, SIGKILL), 0x0209},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::exit_word(c.status), c.word) << c.status;
}

class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override { harness::install_fake_tool(dir.path, "TOOL.EXE", {"exit=0"}); }
  std::string tool() const { return dir / "TOOL.EXE"; }
  dos::Error run(const std::string& path, std::vector<const char*> words = {}) {
    return dos::exec_program(path.c_str(), words.data(), words.size());
  }
  harness::TempDir dir;
};

TEST_F(ChildTest, ExitStatusWordOfARealChild) {
  harness::set_fake_plan(dir.path, "TOOL.EXE", {"exit=0", "exit=7", "signal=2", "signal=11"});
  const std::uint16_t words[] = {0x0000, 0x0007, 0x0102, 0x020B};
  for (std::uint16_t w : words) {
    ASSERT_EQ(run(tool()), dos::kOk);
    EXPECT_EQ(dos::exit_status(), w);
    EXPECT_EQ(dos::exit_status(), 0) << "a second reading";
  }
}

std::size_t open_descriptors() { return harness::entries("/proc/self/fd").size(); }

// Standard output caught: converted to code page 437, cut at the room
// given while the child writes on to its end, standard error left alone;
// no descriptor of the catch stays open, started or not.
TEST_F(ChildTest, StandardOutputCaughtUpToItsRoom) {
  std::size_t before = open_descriptors();
  struct Case {
    const char* script;
    std::size_t cap;
    std::string caught;
    std::uint16_t status;
  } cases[] = {
      // "gone" goes to the test's own standard error.
      {"printf 'caf\\303\\251\\n'; echo gone >&2; exit 3", 64, "caf\x82\n", 3},
      // Far more than the pipe holds: the child is not left waiting.
      {"printf abc; head -c 1000000 /dev/zero | tr '\\0' x", 4, "abcx", 0},
      {"exec >&-; sleep 0", 64, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const char* words[] = {"-c", c.script};
    char out[64];
    std::size_t len = 99;
    ASSERT_EQ(dos::exec_program_output("/bin/sh", words, 2, out, c.cap, len), dos::kOk);
    EXPECT_EQ(std::string(out, len), c.caught);
    EXPECT_EQ(dos::exit_status(), c.status);
  }
  char out[8];
  std::size_t len = 99;
  EXPECT_EQ(dos::exec_program_output((dir / "NONE.EXE").c_str(), nullptr, 0, out, sizeof out, len),
            dos::kFileNotFound);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ChildTest, EachWordIsOneArgumentInUtf8) {
  // "a b" stays one argument, "*" is not expanded, 0x82 is e acute.
  ASSERT_EQ(run(tool(), {"E", "-y", "a b", "*", "\x82t\xe9", ""}), dos::kOk);
  std::vector<harness::FakeCall> calls = harness::fake_calls(dir.path, "TOOL.EXE");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"E", "-y", "a b", "*", "\xc3\xa9t\xce\x98", ""}));
}

TEST_F(ChildTest, CommandTailOf126CharactersAtMost) {
  std::string word125(125, 'x'), word126(126, 'x');
  EXPECT_EQ(run(tool(), {word125.c_str()}), dos::kOk);  // " " + 125 = 126
  EXPECT_EQ(run(tool(), {word126.c_str()}), dos::kBadFormat);
  std::string half(62, 'y');
  EXPECT_EQ(run(tool(), {half.c_str(), half.c_str()}), dos::kOk);  // 2 * 63
  EXPECT_EQ(run(tool(), {half.c_str(), half.c_str(), ""}), dos::kBadFormat);
  EXPECT_EQ(harness::fake_calls(dir.path, "TOOL.EXE").size(), 2u) << "a refused call starts nothing";
}

TEST_F(ChildTest, LaunchErrors) {
  harness::write_file(dir / "DATA.EXE", "just text, not a program\n", 0755);
  harness::write_file(dir / "PLAIN.EXE", "#!/bin/sh\nexit 0\n", 0644);
  mkdir((dir / "SUB").c_str(), 0755);
  struct {
    std::string path;
    dos::Error error;
  } cases[] = {
      {dir / "MISSING.EXE", dos::kFileNotFound},
      {dir / "NODIR/TOOL.EXE", dos::kPathNotFound},
      {dir / "TOOL.EXE/X.EXE", dos::kPathNotFound},
      {dir / "PLAIN.EXE", dos::kAccessDenied},
      {dir / "SUB", dos::kAccessDenied},
      {dir / "DATA.EXE", dos::kBadFormat},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.path), c.error) << c.path;
}

// A program kept across starts is looked up once: the file found at its
// first start is the one started from then on, and once it is gone the
// start fails as for a missing file, while a fresh lookup of the same DOS
// path finds what the path names now.
TEST_F(ChildTest, AKeptProgramIsTheFileFoundAtItsFirstStart) {
  mkdir((dir / "one").c_str(), 0755);
  harness::install_fake_tool(dir / "one", "TOOL.EXE", {"exit=3"});
  const std::string path = dir / "ONE/TOOL.EXE";
  dos::Program kept;
  ASSERT_EQ(dos::exec_program(kept, path.c_str(), nullptr, 0), dos::kOk);
  EXPECT_EQ(dos::exit_status(), 3);

  ASSERT_EQ(rename((dir / "one").c_str(), (dir / "gone").c_str()), 0);
  mkdir((dir / "One").c_str(), 0755);
  harness::install_fake_tool(dir / "One", "TOOL.EXE", {"exit=4"});
  EXPECT_EQ(dos::exec_program(kept, path.c_str(), nullptr, 0), dos::kFileNotFound);
  ASSERT_EQ(run(path), dos::kOk);
  EXPECT_EQ(dos::exit_status(), 4);
  EXPECT_EQ(harness::fake_calls(dir / "gone", "TOOL.EXE").size(), 1u);
}

// The child starts with nothing blocked, the signals this program catches
// at their defaults (exec does that) and Ctrl-C and Ctrl-\ at their
// defaults although they are ignored here meanwhile; a signal that whoever
// started this program ignored stays ignored.
TEST_F(ChildTest, SignalDispositionsOfTheChild) {
  harness::write_file(dir / "SIGS.EXE",
                      // Read by the shell's own builtins: a shell blocks every
                      // signal for a moment while it forks a command, so a
                      // forked grep could see that mask instead of the one
                      // the program started with.
                      "#!/bin/sh\nwhile read -r k v; do case $k in Sig*) echo \"$k $v\";; esac; "
                      "done < /proc/$$/status > \"$1\"\n",
                      0755);
  struct sigaction ignore = {}, caught = {}, old_usr1, old_usr2;
  ignore.sa_handler = SIG_IGN;
  caught.sa_handler = [](int) {};
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigaction(SIGUSR2, &caught, &old_usr2);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigprocmask(SIG_BLOCK, &block, &old_mask);
  const std::string out = dir / "sigs.txt";
  EXPECT_EQ(run(dir / "SIGS.EXE", {out.c_str()}), dos::kOk);
  EXPECT_EQ(dos::exit_status(), 0);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);

  std::string text = harness::read_file(out);
  auto mask = [&](const std::string& key) {
    std::size_t at = text.find(key + ":");
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? 0ull : std::stoull(text.substr(at + key.size() + 1), nullptr, 16);
  };
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  EXPECT_EQ(mask("SigBlk"), 0ull);
  unsigned long long ignored = mask("SigIgn");
  EXPECT_TRUE(ignored & bit(SIGUSR1));
  for (int sig : {SIGUSR2, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) EXPECT_FALSE(ignored & bit(sig)) << sig;
}

// The probe program runs a child under a terminal; Ctrl-C typed meanwhile
// ends the child only, whichever Ctrl-C mode the parent has.
TEST_F(ChildTest, CtrlCDuringAChildEndsTheChildOnly) {
  harness::set_fake_plan(dir.path, "TOOL.EXE", {"say=child%20waiting sleep=20000 exit=0"});
  for (const char* mode : {"end", "ignore"}) {
    SCOPED_TRACE(mode);
    harness::Options o;
    o.argv = {harness::test_bin_dir() + "/dos_probe", "run", mode, tool()};
    harness::Session s(o);
    ASSERT_TRUE(s.wait_for("child waiting"));
    s.interrupt();
    harness::Result r = s.finish(10000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "launch=0 word=258");
    EXPECT_NE(r.console.find("after\r\n"), std::string::npos) << harness::escape(r.console);
  }
}

}  // namespace
