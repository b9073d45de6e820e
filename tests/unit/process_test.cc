// Child programs: the exit status word, the arguments a child gets, the
// launch errors, and the Ctrl-C hand-over while a child runs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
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

// ---------------------------------------------------------------- programs side by side

// Runs the slots' programs to their ends, gathering what each wrote on
// its terminal; their exit status words and end errors by slot.
struct SlotEnds {
  std::vector<std::string> output;
  std::vector<std::uint16_t> words;
  std::vector<dos::Error> errors;
};
SlotEnds run_slots(std::size_t count) {
  SlotEnds ends;
  ends.output.resize(count);
  ends.words.assign(count, 0xFFFF);
  ends.errors.assign(count, dos::kOk);
  std::vector<bool> done(count, false);
  for (std::size_t left = count; left > 0;) {
    for (std::size_t k = 0; k < count; ++k) {
      if (done[k]) continue;
      char buf[256];
      std::size_t got = 0;
      while (dos::read_slot(k, buf, sizeof buf, got) == dos::kOk && got > 0) ends.output[k].append(buf, got);
      if (dos::slot_done(k, ends.words[k], ends.errors[k])) {
        done[k] = true;
        --left;
      }
    }
    if (left > 0) {
      EXPECT_EQ(dos::wait_for_slots(~std::uint64_t(0), 5000, true), dos::kOk);
    }
  }
  return ends;
}

// Three programs at once, each on a terminal of its own (its controlling
// terminal, its standard output and error), the bytes caught as written
// (a line end stays LF), each started in the directory given, each end
// told by its own word; the first to start ends last. Then, in one slot, a
// program that cannot be started leaves the terminal for the next, and a
// program stopped ends by SIGTERM. (One test: the start directory, that of
// the first held directory, is the process's for good.)
TEST_F(ChildTest, ProgramsInSlotsRunSideBySideEachOnATerminalOfItsOwn) {
  ASSERT_EQ(dos::start_side_by_side(), dos::kOk);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(dos::make_held_directory(3, "HELD", dos::kStartDirectory), dos::kOk);
  ASSERT_EQ(dos::make_held_directory(4, "HELD\\INNER", 3), dos::kOk);
  EXPECT_EQ(dos::make_held_directory(5, "ELSE\\INNER", 3), dos::kPathNotFound);
  harness::set_fake_plan(dir.path, "TOOL.EXE",
                         {"?one say=first%0Aline sleep=300 exit=3", "?two say=second sleep=100 signal=2",
                          "?three say=third exit=0"});
  const int dirs[] = {dos::kStartDirectory, 3, 4};
  const char* keys[] = {"one", "two", "three"};
  dos::Program program;
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(dos::open_slot_terminal(k), dos::kOk);
    const char* words[] = {keys[k]};
    ASSERT_EQ(dos::start_in_slot(k, program, tool().c_str(), words, 1, dirs[k]), dos::kOk);
    EXPECT_TRUE(dos::slot_busy(k));
  }
  SlotEnds ends = run_slots(3);
  EXPECT_EQ(ends.output, (std::vector<std::string>{"first\nline", "second", "third"}));
  EXPECT_EQ(ends.words, (std::vector<std::uint16_t>{0x0003, 0x0102, 0x0000}));
  EXPECT_EQ(ends.errors, (std::vector<dos::Error>{dos::kOk, dos::kOk, dos::kOk}));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_FALSE(dos::slot_busy(k));
  std::vector<harness::FakeCall> calls = harness::fake_calls(dir.path, "TOOL.EXE");
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> cwds;
  for (const harness::FakeCall& c : calls) cwds.push_back(c.cwd);
  std::sort(cwds.begin(), cwds.end());
  char real[4096];
  ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
  EXPECT_EQ(cwds, (std::vector<std::string>{real, std::string(real) + "/HELD", std::string(real) + "/HELD/INNER"}));

  dos::Program missing, kept;
  ASSERT_EQ(dos::open_slot_terminal(0), dos::kOk);
  const std::string nowhere = dir / "MISSING.EXE";
  EXPECT_EQ(dos::start_in_slot(0, missing, nowhere.c_str(), nullptr, 0, 4), dos::kFileNotFound);
  EXPECT_EQ(dos::start_in_slot(0, missing, tool().c_str(), nullptr, 0, 6), dos::kBadHandle) << "not held";
  EXPECT_FALSE(dos::slot_busy(0));
  EXPECT_EQ(dos::open_slot_terminal(0), dos::kOk) << "the terminal is still there";
  harness::set_fake_plan(dir.path, "TOOL.EXE", {"say=waiting sleep=20000 exit=0"});
  ASSERT_EQ(dos::start_in_slot(0, kept, tool().c_str(), nullptr, 0, 4), dos::kOk);
  EXPECT_EQ(dos::open_slot_terminal(0), dos::kAccessDenied);
  EXPECT_EQ(dos::start_in_slot(0, kept, tool().c_str(), nullptr, 0, 4), dos::kAccessDenied);
  std::string said;
  for (int i = 0; i < 100 && said.empty(); ++i) {
    char buf[64];
    std::size_t got = 0;
    ASSERT_EQ(dos::read_slot(0, buf, sizeof buf, got), dos::kOk);
    said.append(buf, got);
    if (said.empty()) {
      ASSERT_EQ(dos::wait_for_slots(1, 100, true), dos::kOk);
    }
  }
  EXPECT_EQ(said, "waiting");
  dos::stop_slot(0);
  SlotEnds stopped = run_slots(1);
  EXPECT_EQ(stopped.words[0], 0x020F);

  EXPECT_EQ(dos::remove_held_directory(3), dos::kAccessDenied) << "removed before the one inside it";
  EXPECT_EQ(dos::remove_held_directory(4), dos::kOk);
  EXPECT_EQ(dos::remove_held_directory(3), dos::kOk);
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace
