// KALVORIN run as the user runs it: under a pseudo-terminal, keys typed,
// the whole screen and the TELMOX.INI it writes compared byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/small_disk.h"

namespace {

const std::string kClear = "\x1b[H\x1b[2J";
const std::string kTitle = "TELMOX KALVORIN" + std::string(53, ' ') + "1994-02-24";
const std::string kOwner = "Copyright (C) 1994 The TELMOX developers";
const std::string kHead = kClear + kTitle + "\r\n" + kOwner + "\r\n\r\n";

const std::string kMemoryQuestion = kHead +
    "Would you like to extend the verification to your computer's memory\r\n"
    "when using TELMOX [Y/N]: ";
const std::string kPauseQuestion = kHead +
    "TELMOX can put a short pause after each important information screen\r\n"
    "when a problem is encountered. Do you wish to put such a pause ?\r\n"
    "Enter your choice now [0..9 sec.]: ";
const std::string kYesNoError = "Out of range. Choice is limited to 'Y' or 'N'";
const std::string kPauseError = "Out of range. Choice must be within 0 to 9 seconds :";

std::string summary(const std::string& answer, const std::string& digit) {
  return kHead + "Here are your choices\r\n\r\n" +
         "Verification of the computer's memory upon use of TELMOX: " + answer + "\r\n" + digit +
         " seconds pause between each info screen by TELMOX\r\n\r\n" +
         "Continue with these values ? [Y/N]: ";
}

// The echo of a key: a blank, the key as the screen shows it, a line end.
std::string echo(const std::string& shown) { return " " + shown + "\r\n"; }

std::string not_found(const std::string& name) {
  return name + " was not found within your path.\r\n" +
         "You must add the path to it manually by editing\r\n" + "your TELMOX.INI file\r\n";
}

const std::string kArchiverPlaceholder = "----Insert path to ARJ.EXE here----";
const std::string kScannerPlaceholder = "----Insert path to SCAN.EXE here----";

std::string ini(const std::string& scanner, const std::string& archiver, const std::string& memory,
                const std::string& digit) {
  return scanner + "\r\n" + archiver + "\r\n" + "MEMCHECK:" + memory + "\r\n" + digit + "\r\n";
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A temporary directory whose host name is a valid DOS name as it stands
// (/tmp/kvAbC123), so that its DOS form is known: C:\TMP\KVABC123.
struct ShortDir : harness::TempDir {
  ShortDir() : harness::TempDir("/tmp/kv"), dos("C:\\TMP\\" + upper(path.substr(5))) {}
  std::string dos;
};

void make_dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// KALVORIN looks for the tools beside its own program file too, and
// build/bin holds the real ones: the runs take a copy of it from a
// directory of its own, unless a test places it.
const std::string& kalvorin() {
  static harness::TempDir dir("/tmp/kvprog.");
  static const std::string path = [] {
    harness::copy_file(harness::bin_dir() + "/kalvorin", dir / "kalvorin");
    return dir / "kalvorin";
  }();
  return path;
}

// The line on standard error at the end of a run that wrote `dir`/TELMOX.INI.
std::string wrote(const std::string& dir) { return "KALVORIN: wrote " + dir + "/TELMOX.INI\n"; }

// One exchange of a dialogue: what the screen shows from the previous key
// on, and the key then typed.
struct Exchange {
  std::string screen;
  std::string key;
};

// The answers Y, 7, Y, and what the screen shows for them.
std::vector<Exchange> usual_answers() {
  return {{kMemoryQuestion, "y"}, {echo("y") + kPauseQuestion, "7"},
          {echo("7") + summary("YES", "7"), "y"}};
}
const std::string kAfterUsualAnswers = echo("y") + kHead;

// Runs kalvorin (`program`, else the copy above) in `cwd` with PATH set to
// `path`, goes through `exchanges` (each screen awaited before its key is
// typed), and checks that the whole console is those screens followed by
// `tail`.
harness::Result converse(const std::string& cwd, const std::string& path,
                         const std::vector<Exchange>& exchanges, const std::string& tail,
                         const std::string& program = "") {
  harness::Options o;
  o.argv = {program.empty() ? kalvorin() : program};
  o.cwd = cwd;
  o.env = {{"PATH", path}};
  harness::Session s(o);
  std::string expected;
  for (const Exchange& x : exchanges) {
    expected += x.screen;
    if (!s.wait_for(x.screen)) break;
    s.send(x.key);
  }
  expected += tail;
  harness::Result r = s.finish();
  EXPECT_EQ(harness::escape(r.console), harness::escape(expected));
  return r;
}

TEST(KalvorinDialogue, RejectedKeysAndAFreshSecondPass) {
  ShortDir d;
  make_dir(d / "empty");
  const std::string up_rejected = echo(" ") + kYesNoError + echo("H") + kYesNoError;
  std::vector<Exchange> x = {
      {kMemoryQuestion, "x"},
      {echo("x") + kYesNoError, "\r"},  // Enter: the CR moves to the line start
      {echo("\r") + kYesNoError, "\x1b"},
      {echo("\xe2\x86\x90") + kYesNoError, " "},  // Escape shows as its glyph
      {echo(" ") + kYesNoError, "5"},
      {echo("5") + kYesNoError, "\x03"},  // Ctrl-C: code 3, shown as its glyph
      {echo("\xe2\x99\xa5") + kYesNoError, "\x1b[A"},  // Up: codes 0 and 72
      {up_rejected, "y"},
      {echo("y") + kPauseQuestion, "a"},
      {echo("a") + kPauseError, "Y"},
      {echo("Y") + kPauseError, "\r"},
      {echo("\r") + kPauseError, "\x1b[B"},  // Down: codes 0 and 80
      {echo(" ") + kPauseError + echo("P") + kPauseError, "3"},
      {echo("3") + summary("YES", "3"), " "},
      {echo(" ") + kYesNoError, "7"},
      {echo("7") + kYesNoError, "n"},
      // The second pass starts from nothing: the memory answer is NO again.
      {echo("n") + kMemoryQuestion, "N"},
      {echo("N") + kPauseQuestion, "0"},
      {echo("0") + summary("NO", "0"), "Y"},
  };
  harness::Result r = converse(d.path, d / "empty", x,
                               echo("Y") + kHead + not_found("ARJ.EXE") + not_found("SCAN.EXE"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(harness::read_file(d / "TELMOX.INI"),
            ini(kScannerPlaceholder, kArchiverPlaceholder, "NO", "0"));
}

TEST(KalvorinDialogue, NoMemoryCheckAndNineSeconds) {
  ShortDir d;
  std::vector<Exchange> x = {{kMemoryQuestion, "n"},
                             {echo("n") + kPauseQuestion, "9"},
                             {echo("9") + summary("NO", "9"), "Y"}};
  harness::Result r = converse(d.path, "", x,
                               echo("Y") + kHead + not_found("ARJ.EXE") + not_found("SCAN.EXE"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(harness::read_file(d / "TELMOX.INI"),
            ini(kScannerPlaceholder, kArchiverPlaceholder, "NO", "9"));
  EXPECT_EQ(r.err, wrote(d.path));  // the one line on standard error
}

TEST(KalvorinDialogue, EndOfInputWithoutATerminalEndsTheRun) {
  // With no terminal the keys come from standard input; when it runs out
  // the run ends instead of waiting for a key that cannot come.
  ShortDir d;
  harness::Options o;
  o.argv = {kalvorin()};
  o.cwd = d.path;
  o.pty = false;
  o.stdin_data = "y7";
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 100);
  const std::string ending = " 7\r\n" + summary("YES", "7").substr(kClear.size()) +
                             "Runtime error 100 at key input.\r\n";
  ASSERT_GE(r.out.size(), ending.size());
  EXPECT_EQ(harness::escape(r.out.substr(r.out.size() - ending.size())), harness::escape(ending));
  EXPECT_FALSE(harness::exists(d / "TELMOX.INI"));
}

// Where the two programs are, and what TELMOX.INI then says.
TEST(KalvorinToolLocation, SearchAlongPath) {
  enum Kind { kFile, kDirectory, kReadOnly, kFifo };
  struct Entry {
    const char* path;  // relative to the test directory
    Kind kind;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* cwd;  // relative to the test directory
    // PATH as the host has it, entries separated by ":"; "@" stands for the
    // test directory's host path, "%" for its DOS form from the root in
    // lower case ("\\tmp\\kvabc123": a relative host entry, so it reaches
    // the program as written).
    const char* path;
    const char* scanner;   // expected line 1 after the test directory's DOS form; "" = placeholder
    const char* archiver;  // expected line 2 likewise
  } cases[] = {
      {"lower-case entry without a trailing backslash",
       {{"bin/ARJ.EXE", kFile}, {"bin/SCAN.EXE", kFile}},
       "",
       "%\\bin",
       "\\BIN\\SCAN.EXE",
       "\\BIN\\ARJ.EXE"},
      {"host-form entry in lower case",
       {{"bin/arj.exe", kFile}, {"bin/scan.exe", kFile}},
       "",
       "@/bin",
       "\\BIN\\SCAN.EXE",
       "\\BIN\\ARJ.EXE"},
      {"entries ending in a backslash or a slash",
       {{"a/ARJ.EXE", kFile}, {"b/SCAN.EXE", kFile}},
       "",
       "%\\a\\:@/b/",
       "\\B\\SCAN.EXE",
       "\\A\\ARJ.EXE"},
      {"relative entries",
       {{"tools/ARJ.EXE", kFile}, {"work/sub/SCAN.EXE", kFile}},
       "work",
       "../tools/:sub",
       "\\WORK\\SUB\\SCAN.EXE",
       "\\TOOLS\\ARJ.EXE"},
      {"a directory called SCAN.EXE is passed over",
       {{"one/SCAN.EXE", kDirectory}, {"one/ARJ.EXE", kFile}, {"two/SCAN.EXE", kFile}},
       "",
       "@/one:@/two",
       "\\TWO\\SCAN.EXE",
       "\\ONE\\ARJ.EXE"},
      {"the current directory comes first",
       {{"work/ARJ.EXE", kFile}, {"bin/ARJ.EXE", kFile}, {"bin/SCAN.EXE", kFile}},
       "work",
       "@/bin",
       "\\BIN\\SCAN.EXE",
       "\\WORK\\ARJ.EXE"},
      {"read-only and system files count",
       {{"ro/SCAN.EXE", kReadOnly}, {"sys/ARJ.EXE", kFifo}},
       "",
       "@/ro:@/sys",
       "\\RO\\SCAN.EXE",
       "\\SYS\\ARJ.EXE"},
      {"empty PATH: the current directory only",
       {{"SCAN.EXE", kFile}, {"bin/ARJ.EXE", kFile}},
       "",
       "",
       "\\SCAN.EXE",
       ""},
      {"neither found",
       {{"empty/x", kFile}},
       "",
       "@/empty",
       "",
       ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortDir d;
    for (const Entry& e : c.entries) {
      std::string full = d / e.path;
      for (size_t at = full.find('/', d.path.size() + 1); at != std::string::npos;
           at = full.find('/', at + 1))
        mkdir(full.substr(0, at).c_str(), 0755);
      switch (e.kind) {
        case kFile: harness::write_file(full, "program"); break;
        case kReadOnly: harness::write_file(full, "program", 0444); break;
        case kDirectory: make_dir(full); break;
        case kFifo: ASSERT_EQ(mkfifo(full.c_str(), 0644), 0); break;
      }
    }
    std::string path;
    for (const char* p = c.path; *p; ++p) {
      if (*p == '@')
        path += d.path;
      else if (*p == '%')
        path += lower(d.dos.substr(2));
      else
        path += *p;
    }
    std::string scanner = *c.scanner ? d.dos + c.scanner : kScannerPlaceholder;
    std::string archiver = *c.archiver ? d.dos + c.archiver : kArchiverPlaceholder;
    std::string messages = (*c.archiver ? "" : not_found("ARJ.EXE")) +
                           (*c.scanner ? "" : not_found("SCAN.EXE"));
    std::string cwd = *c.cwd ? d / c.cwd : d.path;
    harness::Result r = converse(cwd, path, usual_answers(), kAfterUsualAnswers + messages);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(harness::escape(harness::read_file(cwd + "/TELMOX.INI")),
              harness::escape(ini(scanner, archiver, "YES", "7")));
  }
}

// After PATH, KALVORIN looks in the directory of its own program file,
// by its real path: where an installation puts ARJ.EXE and SCAN.EXE beside
// it, with a link to it on PATH.
TEST(KalvorinToolLocation, BesideItsOwnProgramFile) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // relative to the test directory
    const char* program;             // what is run: prog/kalvorin or a link to it
    const char* path;                // PATH; "@" stands for the test directory's host path
    const char* scanner;             // expected line 1 after the test directory's DOS form
    const char* archiver;
  } cases[] = {
      {"an empty PATH, run from another directory",
       {"prog/ARJ.EXE", "prog/SCAN.EXE"}, "prog/kalvorin", "", "\\PROG\\SCAN.EXE", "\\PROG\\ARJ.EXE"},
      {"through a link on PATH, as the package installs it",
       {"prog/ARJ.EXE", "prog/SCAN.EXE"}, "bin/kalvorin", "@/bin", "\\PROG\\SCAN.EXE", "\\PROG\\ARJ.EXE"},
      {"PATH comes first",
       {"prog/ARJ.EXE", "prog/SCAN.EXE", "bin/ARJ.EXE"}, "bin/kalvorin", "@/bin", "\\PROG\\SCAN.EXE",
       "\\BIN\\ARJ.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortDir d;
    for (const char* dir : {"prog", "bin", "etc"}) make_dir(d / dir);
    harness::copy_file(kalvorin(), d / "prog/kalvorin");
    ASSERT_EQ(symlink("../prog/kalvorin", (d / "bin/kalvorin").c_str()), 0);
    for (const char* file : c.files) harness::write_file(d / file, "program", 0755);
    std::string path = c.path;
    if (!path.empty() && path[0] == '@') path = d.path + path.substr(1);
    harness::Result r = converse(d / "etc", path, usual_answers(), kAfterUsualAnswers, d / c.program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(harness::escape(harness::read_file(d / "etc/TELMOX.INI")),
              harness::escape(ini(d.dos + c.scanner, d.dos + c.archiver, "YES", "7")));
    EXPECT_EQ(r.err, wrote(d / "etc"));
  }
}

// What the screen shows for a program found nowhere but in the TELMOX.INI
// being replaced, whose line is kept.
std::string kept(const std::string& name, const std::string& line) {
  return name + " was not found within your path; kept from your TELMOX.INI file:\r\n" + line + "\r\n";
}

// A TELMOX.INI whose paths work is never given a placeholder in their
// place: a program found nowhere else keeps the line the old file has for
// it, as written, when that names a program file that exists.
TEST(KalvorinSettingsFile, KeepsTheWorkingPathsOfTheFileItReplaces) {
  struct Case {
    const char* what;
    // The old file's lines 1 and 2; "%" stands for the test directory's
    // DOS form, "~" for it in lower case.
    const char* old_scanner;
    const char* old_archiver;
    const char* path;       // PATH; "@" stands for the test directory's host path
    const char* scanner;    // expected line 1: "" the placeholder, "=" the old line
    const char* archiver;   // expected line 2 likewise, or a path after the DOS form
  } cases[] = {
      {"both kept", "%\\TOOLS\\SCAN.EXE", "%\\TOOLS\\ARJ.EXE", "", "=", "="},
      {"kept as written", "~\\tools\\scan.exe", "~\\tools\\..\\tools\\arj.exe", "", "=", "="},
      {"a program that is gone, and a placeholder, are not kept", "%\\GONE\\SCAN.EXE",
       "----Insert path to ARJ.EXE here----", "", "", ""},
      {"a directory or a pattern names no program", "%\\TOOLS\\SUB", "%\\TOOLS\\*.EXE", "", "", ""},
      {"a program found on PATH replaces the old line", "%\\TOOLS\\SCAN.EXE", "%\\TOOLS\\ARJ.EXE", "@/bin",
       "=", "\\BIN\\ARJ.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortDir d;
    for (const char* dir : {"tools", "tools/sub", "bin", "etc"}) make_dir(d / dir);
    for (const char* file : {"tools/SCAN.EXE", "tools/ARJ.EXE", "bin/ARJ.EXE"})
      harness::write_file(d / file, "program", 0755);
    auto spell = [&d](std::string text) {
      std::string out;
      for (char ch : text) {
        if (ch == '%')
          out += d.dos;
        else if (ch == '~')
          out += lower(d.dos);
        else
          out += ch;
      }
      return out;
    };
    const std::string old_scanner = spell(c.old_scanner), old_archiver = spell(c.old_archiver);
    harness::write_file(d / "etc/TELMOX.INI", ini(old_scanner, old_archiver, "NO", "0"));
    std::string path = c.path;
    if (!path.empty() && path[0] == '@') path = d.path + path.substr(1);

    std::string scanner = *c.scanner == '\0' ? kScannerPlaceholder : old_scanner;
    std::string archiver = *c.archiver == '\0' ? kArchiverPlaceholder
                           : *c.archiver == '=' ? old_archiver
                                                : d.dos + c.archiver;
    std::string messages =
        (*c.archiver == '\0' ? not_found("ARJ.EXE") : *c.archiver == '=' ? kept("ARJ.EXE", archiver) : "") +
        (*c.scanner == '\0' ? not_found("SCAN.EXE") : kept("SCAN.EXE", scanner));
    harness::Result r = converse(d / "etc", path, usual_answers(), kAfterUsualAnswers + messages);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(harness::escape(harness::read_file(d / "etc/TELMOX.INI")),
              harness::escape(ini(scanner, archiver, "YES", "7")));
  }
}

// An old TELMOX.INI that is there but cannot be read is left as it is: its
// paths may work.
TEST(KalvorinSettingsFile, AnOldFileThatCannotBeReadStays) {
  ShortDir d;
  harness::Options o;
  const std::string old = "C:\\TOOLS\\SCAN.EXE\r\nC:\\TOOLS\\ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n";
  harness::write_file(d / "TELMOX.INI", old, 0200);  // the owner may write it, not read it
  if (geteuid() == 0) {
    // Root reads any file: the run is a plain user's, in a directory of its own.
    ASSERT_EQ(chown(d.path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((d / "TELMOX.INI").c_str(), 65534, 65534), 0);
    o.run_as = "nobody";
  }
  o.argv = {kalvorin()};
  o.cwd = d.path;
  o.env = {{"PATH", ""}};
  harness::Session s(o);
  std::string expected;
  for (const Exchange& x : usual_answers()) {
    expected += x.screen;
    ASSERT_TRUE(s.wait_for(x.screen));
    s.send(x.key);
  }
  harness::Result r = s.finish();
  EXPECT_EQ(harness::escape(r.console), harness::escape(expected + kAfterUsualAnswers));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, "Runtime error 005 at read TELMOX.INI.\r\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(chmod((d / "TELMOX.INI").c_str(), 0600), 0);
  EXPECT_EQ(harness::read_file(d / "TELMOX.INI"), old);
  EXPECT_FALSE(harness::exists(d / "TELMOX.$$$"));
}

const std::string kNeitherFound = kAfterUsualAnswers + not_found("ARJ.EXE") + not_found("SCAN.EXE");
const std::string kPlaceholderFile = ini(kScannerPlaceholder, kArchiverPlaceholder, "YES", "7");

TEST(KalvorinSettingsFile, ExistingFileIsReplacedWhole) {
  ShortDir d;
  harness::write_file(d / "TELMOX.INI", std::string(600, 'x') + "\r\nold\r\n\x1a");
  harness::Result r = converse(d.path, "", usual_answers(), kNeitherFound);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(harness::read_file(d / "TELMOX.INI"), kPlaceholderFile);
  EXPECT_FALSE(harness::exists(d / "TELMOX.$$$"));
}

// Where TELMOX.INI cannot be written, KALVORIN says so before the first
// question: the reason and what to do on standard error, the fatal I/O
// error on standard output, nothing on the screen, nothing written.
// The line's end: what was done, and what to do.
const std::string kNothingDone = ". Nothing was asked or written: ";
const std::string kMoveTheEntry = "make it writable or move it out of the way, and run kalvorin again.\n";
const std::string kWriteElsewhere =
    "run kalvorin as a user who may write there (sudo kalvorin), or in a directory of your own "
    "and move TELMOX.INI into TELMOX's home afterwards.\n";
const std::string kReadOnlySystem =
    "run kalvorin in a directory on a writable file system and move TELMOX.INI into TELMOX's "
    "home afterwards.\n";

void expect_refused(const harness::Result& r, int code, const std::string& file, const std::string& why) {
  EXPECT_EQ(r.exit_code, code);
  EXPECT_EQ(harness::escape(r.console), "");
  std::string number = std::to_string(code);
  number.insert(0, 3 - number.size(), '0');
  EXPECT_EQ(r.out, "Runtime error " + number + " at create TELMOX.INI.\r\n");
  EXPECT_EQ(r.err, "KALVORIN: cannot write " + file + ": " + why);
}

TEST(KalvorinSettingsFile, RefusedBeforeTheFirstQuestion) {
  enum Kind { kReadOnlyFile, kDirectoryOfThatName, kClosedDirectory };
  struct Case {
    const char* what;
    Kind kind;
    std::string why;
  } cases[] = {
      {"a read-only TELMOX.INI", kReadOnlyFile, "it is read-only" + kNothingDone + kMoveTheEntry},
      {"a directory called TELMOX.INI", kDirectoryOfThatName, "it is a directory" + kNothingDone + kMoveTheEntry},
      {"a directory the user may not write", kClosedDirectory, "Permission denied" + kNothingDone + kWriteElsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortDir d;
    harness::Options o;
    o.argv = {kalvorin()};
    o.cwd = d.path;
    o.timeout_ms = 10000;  // a run that asks instead waits for a key
    switch (c.kind) {
      case kReadOnlyFile: harness::write_file(d / "TELMOX.INI", "old\r\n", 0444); break;
      case kDirectoryOfThatName: make_dir(d / "TELMOX.INI"); break;
      case kClosedDirectory:
        harness::write_file(d / "TELMOX.INI", "old\r\n");
        // As root the run is a plain user's in root's directory; as a
        // plain user, in a directory of mode 0555.
        if (geteuid() == 0)
          o.run_as = "nobody";
        else
          ASSERT_EQ(chmod(d.path.c_str(), 0555), 0);
        break;
    }
    harness::Result r = harness::run(o);
    expect_refused(r, 5, d / "TELMOX.INI", c.why);
    if (c.kind == kDirectoryOfThatName) {
      struct stat st;
      ASSERT_EQ(stat((d / "TELMOX.INI").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(harness::read_file(d / "TELMOX.INI"), "old\r\n");
    }
    EXPECT_FALSE(harness::exists(d / "TELMOX.$$$"));
  }
}

TEST(KalvorinSettingsFile, RefusedOnAReadOnlyFileSystem) {
  ShortDir d;
  SmallDisk disk(d.path, "256k");
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  harness::write_file(d / "TELMOX.INI", "old\r\n");
  ASSERT_TRUE(disk.read_only());
  harness::Options o;
  o.argv = {kalvorin()};
  o.cwd = d.path;
  o.timeout_ms = 10000;
  harness::Result r = harness::run(o);
  expect_refused(r, 150, d / "TELMOX.INI", "Read-only file system" + kNothingDone + kReadOnlySystem);
  EXPECT_EQ(harness::read_file(d / "TELMOX.INI"), "old\r\n");
}

TEST(KalvorinDiskSpace, TooLittleFreeEndsBeforeAnyQuestion) {
  ShortDir d;
  SmallDisk disk(d.path, "40k");
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  harness::Options o;
  o.argv = {kalvorin()};
  o.cwd = d.path;
  harness::Result r = harness::run(o);
  EXPECT_EQ(r.exit_code, 1);
  // The first output, the screen not cleared.
  EXPECT_EQ(r.console, "-Error(1) Hard drive space too low! Free space: 40 Kbytes\r\n");
  EXPECT_FALSE(harness::exists(d / "TELMOX.INI"));
}

TEST(KalvorinDiskSpace, DiskFullWhileWritingKeepsTheOldFile) {
  ShortDir d;
  SmallDisk disk(d.path, "256k");
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  const std::string old = "C:\\OLD\\SCAN.EXE\r\nC:\\OLD\\ARJ.EXE\r\nMEMCHECK:NO\r\n5\r\n";
  harness::write_file(d / "TELMOX.INI", old);

  harness::Options o;
  o.argv = {kalvorin()};
  o.cwd = d.path;
  o.env = {{"PATH", ""}};
  harness::Session s(o);
  std::vector<Exchange> x = usual_answers();
  std::string expected;
  for (const Exchange& step : x) {
    expected += step.screen;
    ASSERT_TRUE(s.wait_for(step.screen));
    if (&step == &x.back()) {
      // The check has passed; now the disk fills up before the answer.
      int fd = open((d / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      std::string block(4096, 'f');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
    }
    s.send(step.key);
  }
  harness::Result r = s.finish();
  EXPECT_EQ(harness::escape(r.console), harness::escape(expected + kNeitherFound));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "Runtime error 101 at write TELMOX.INI.\r\n");
  EXPECT_EQ(r.err, "");  // nothing written, nothing named
  EXPECT_EQ(harness::read_file(d / "TELMOX.INI"), old);
  EXPECT_FALSE(harness::exists(d / "TELMOX.$$$"));
}

// KALVORIN run in TELMOX's home directory with the two tools on PATH; then
// TELMOX, reading the file so written, starts both tools by those paths,
// the scanner with the option text of the memory answer. A home deep in
// the host's tree gives path lines far longer than DOS's 79 characters,
// which TELMOX must take whole.
TEST(KalvorinRoundTrip, TelmoxStartsTheToolsThatKalvorinFound) {
  const std::string deep = "LEVELNO1/LEVELNO2/LEVELNO3/LEVELNO4/LEVELNO5/LEVELNO6/LEVELNO7/"
                           "LEVELNO8/LEVELNO9/LEVELN10/LEVELN11/LEVELN12/LEVELN13";
  struct Case {
    const char* key;
    const char* answer;
    const char* scan_options;
    std::string home;  // below the temporary directory, "/" separated
  } cases[] = {
      {"y", "YES", "/a/m/chkhi/nobreak/nopause/noexpire/report", ""},
      {"n", "NO", "/a/nobreak/nomem/nopause/noexpire/report", ""},
      {"y", "YES", "/a/m/chkhi/nobreak/nopause/noexpire/report", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + (" in " + c.home));
    ShortDir top;
    std::string home = top.path, home_dos = top.dos;
    for (std::size_t at = 0; at < c.home.size();) {
      std::size_t end = std::min(c.home.find('/', at), c.home.size());
      home += "/" + c.home.substr(at, end - at);
      home_dos += "\\" + c.home.substr(at, end - at);
      make_dir(home);
      at = end + 1;
    }
    auto d = [&home](const std::string& rel) { return home + "/" + rel; };
    harness::copy_file(harness::bin_dir() + "/telmox", d("telmox"));
    make_dir(d("tools"));
    make_dir(d("in"));
    harness::install_fake_tool(d("tools"), "ARJ.EXE", {"file=@/GAME.TXT:hello exit=0"});
    harness::install_fake_tool(d("tools"), "SCAN.EXE", {"exit=0"});
    harness::write_file(d("in/GAME.ARJ"), "archive");

    std::vector<Exchange> x = {{kMemoryQuestion, c.key},
                               {echo(c.key) + kPauseQuestion, "0"},
                               {echo("0") + summary(c.answer, "0"), "y"}};
    harness::Result r = converse(home, d("tools"), x, kAfterUsualAnswers);
    ASSERT_EQ(r.exit_code, 0);
    const std::string scanner = home_dos + "\\TOOLS\\SCAN.EXE";
    ASSERT_EQ(harness::read_file(d("TELMOX.INI")),
              ini(scanner, home_dos + "\\TOOLS\\ARJ.EXE", c.answer, "0"));
    if (!c.home.empty()) {
      ASSERT_GT(scanner.size(), 120u);
    }

    // TELMOX from another directory, PATH giving it nothing: only the file
    // tells it where the tools are.
    harness::Options o;
    o.argv = {d("telmox"), "IN\\GAME.ARJ"};
    o.cwd = home;
    o.env = {{"PATH", "/nonexistent"}};
    harness::Result t = harness::run(o);
    EXPECT_EQ(t.exit_code, 0) << harness::escape(t.console);

    std::vector<harness::FakeCall> arj = harness::fake_calls(d("tools"), "ARJ.EXE");
    std::vector<harness::FakeCall> scan = harness::fake_calls(d("tools"), "SCAN.EXE");
    ASSERT_EQ(arj.size(), 1u);
    ASSERT_EQ(scan.size(), 1u);
    ASSERT_GE(arj[0].args.size(), 3u);
    EXPECT_EQ(arj[0].args[0], "E");
    EXPECT_EQ(arj[0].args[2], "IN\\GAME.ARJ");
    EXPECT_EQ(scan[0].args, (std::vector<std::string>{".", c.scan_options, "..\\report.vir"}));
    EXPECT_EQ(scan[0].entries, std::vector<std::string>{"GAME.TXT"});
  }
}

}  // namespace
