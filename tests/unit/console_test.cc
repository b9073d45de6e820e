// The console: output conversion under a terminal and without one, key
// reading in raw mode, and the terminal put back on every way out.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

std::string probe() { return harness::test_bin_dir() + "/dos_probe"; }

harness::Options probe_run(std::vector<std::string> args, bool pty = true) {
  harness::Options o;
  o.argv = {probe()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.pty = pty;
  return o;
}

// "A", smiley 0x01, CR LF, e acute 0x82, ESC "[2J", DEL 0x7F, NUL, LF.
const char kBytesHex[] = "41010d0a821b5b324a7f000a";
const char kShown[] = "A\u263a\r\n\u00e9\u2190[2J\u2302 \n";

TEST(Console, WritesUtf8GlyphsAndLineEndsUnderATerminal) {
  harness::Result r = harness::run(probe_run({"write", kBytesHex}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, std::string(kShown) + "\x1b[H\x1b[2J") << harness::escape(r.console);
  EXPECT_EQ(r.out, "write=0 clear=0") << "the console is not standard output";
}

TEST(Console, WithoutATerminalWritesToStandardOutputAndNeverClears) {
  harness::Result r = harness::run(probe_run({"write", kBytesHex}, false));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(kShown) + "write=0 clear=0") << harness::escape(r.out);
}

TEST(Console, ReadsKeysRawWithoutEchoAndPutsTheTerminalBack) {
  harness::Session s(probe_run({"keys"}));
  ASSERT_TRUE(s.wait_for("ready\r\n"));
  // Ctrl-C is a key here; a lone ESC is Escape once nothing follows it.
  const struct {
    const char* keys;
    const char* shown;
  } steps[] = {
      {"\x1b[A", "[0][72]"}, {"\x1bOP", "[0][59]"}, {"\x1b[24~", "[0][134]"},
      {"\x1b", "[27]"},      {"\x03", "[3]"},       {"\r", "[13]"},
      {"\x7f", "[8]"},       {"\xc3\xa9", "[130]"}, {"x\x1b[6~", "[120][0][81]"},
  };
  for (const auto& step : steps) {
    s.send(step.keys);
    ASSERT_TRUE(s.wait_for(step.shown)) << harness::escape(step.keys);
  }
  s.send("q");
  harness::Result r = s.finish(5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("icanon=1 echo=1 isig=1"), std::string::npos) << r.out;
  EXPECT_EQ(r.console.find("x"), std::string::npos) << "keys were echoed: " << harness::escape(r.console);
}

TEST(Console, KeysFromStandardInputWithoutATerminalThenEndOfInput) {
  harness::Options o = probe_run({"keys"}, false);
  o.stdin_data = "ab\n\x1b[B";
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("[97][98][13][0][80]end=100\n"), std::string::npos) << r.out;
}

TEST(Console, TerminalPutBackWhenEndedBySignalWhileReadingAKey) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    harness::Options o;
    o.argv = {"/bin/sh", "-c",
              "before=$(stty -g); \"$0\" keys; after=$(stty -g); "
              "[ \"$before\" = \"$after\" ] && echo same || echo changed",
              probe()};
    harness::Session s(o);
    ASSERT_TRUE(s.wait_for("ready"));
    s.send("");  // waits until the terminal is in raw mode
    size_t at = s.console().find("pid=");
    ASSERT_NE(at, std::string::npos);
    ::kill(std::stoi(s.console().substr(at + 4)), sig);
    harness::Result r = s.finish(5000);
    EXPECT_NE(r.out.find("same"), std::string::npos) << r.out;
  }
}

// The allocation counter's figure for one run of the probe reading `keys`.
unsigned long allocations_reading(const std::string& keys) {
  harness::TempDir dir;
  harness::Options o = probe_run({"keys"});
  harness::preload_counter(o, harness::Counted::kAllocations, dir / "count");
  harness::Session s(o);
  EXPECT_TRUE(s.wait_for("ready"));
  for (char c : keys) s.send(std::string(1, c));
  s.send("q");
  EXPECT_EQ(s.finish(5000).exit_code, 0);
  return std::stoul(harness::read_file(dir / "count"));
}

TEST(Console, ReadingKeysAllocatesNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocation counter cannot be preloaded into a sanitizer build";
#endif
  EXPECT_EQ(allocations_reading("abc\x1b[A\x1bOP\xc3\xa9\r\x7f\x1b"), allocations_reading(""));
}

TEST(Console, ArgumentsInCodePage437) {
  harness::Result r = harness::run(probe_run({"args", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "a b"}));
  // The euro sign has no code page 437 form: it is spelt "_", never "?".
  EXPECT_EQ(r.out, "4 [61726773] [827482] [5f] [612062] []");
}

}  // namespace
