// ARJ.EXE over the host's arj: archives are made at test time with the real
// arj in a temporary directory, then extracted the way TELMOX asks for it.
#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/arj_writer.h"
#include "tests/support/harness.h"
#include "tests/support/small_disk.h"

namespace {

using harness::TempDir;

// The work directory's name as TELMOX makes it (UTF-8 on the host).
const std::string kWork = "\u2551\u2502\u2502\u2551\u2551\u2551\u2502\u2551.\u2591\u2592\u2593";

std::string adapter() { return harness::bin_dir() + "/ARJ.EXE"; }

// `count` bytes that arj cannot compress: the top byte of each step of the
// sequence x = x * mul + add from `seed`.
std::string noise(int count, std::uint32_t seed, std::uint32_t mul, std::uint32_t add) {
  std::string data;
  for (std::uint32_t x = seed; count-- > 0;) {
    x = x * mul + add;
    data += char(x >> 24);
  }
  return data;
}

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string operator/(const std::string& a, const std::string& b) { return a + "/" + b; }

// The word quoted for /bin/sh.
std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the host's arj in `dir` with the given words (already quoted).
void arj_add(const std::string& dir, const std::string& words) {
  ASSERT_EQ(sh("cd " + shq(dir) + " && arj a -+ -y " + words + " </dev/null >/dev/null 2>&1"), 0)
      << "arj a " << words;
}

std::vector<std::string> entries(const std::string& dir) {
  std::string list;
  std::vector<std::string> out;
  FILE* p = popen(("ls -A " + shq(dir) + " 2>/dev/null").c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  if (p) pclose(p);
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st = {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// ARJ headers: just enough to rename or drop entries of an archive that the
// real arj made, for names and shapes arj will not store itself.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

unsigned get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t get32(const std::string& s, std::size_t at) {
  return get16(s, at) | static_cast<std::uint32_t>(get16(s, at + 2)) << 16;
}
void put16(std::string& s, unsigned v) {
  s += char(v & 0xFF);
  s += char(v >> 8 & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Edit {
  int entry;             // 1 = the first file entry
  std::string new_name;  // empty: drop the entry
};

std::string edit_archive(const std::string& archive, const std::vector<Edit>& edits) {
  std::string in = archive, out;
  std::size_t p = 0;
  for (int index = 0; p + 4 <= in.size(); ++index) {
    EXPECT_EQ(get16(in, p), 0xEA60u) << "no header at " << p;
    unsigned size = get16(in, p + 2);
    if (size == 0) {
      out += in.substr(p);
      break;
    }
    std::string basic = in.substr(p + 4, size);
    std::size_t q = p + 4 + size + 4;
    std::size_t ext_start = q;
    while (unsigned ext = get16(in, q)) q += 2 + ext + 4;
    q += 2;
    std::string ext = in.substr(ext_start, q - ext_start);
    std::uint32_t compressed = index == 0 ? 0 : get32(basic, 12);
    std::string body = in.substr(q, compressed);
    p = q + compressed;
    const Edit* edit = nullptr;
    for (const Edit& e : edits) {
      if (e.entry == index) edit = &e;
    }
    if (edit && edit->new_name.empty()) continue;
    if (edit) {
      std::size_t fixed = static_cast<unsigned char>(basic[0]);
      std::size_t name_end = basic.find('\0', fixed);
      basic = basic.substr(0, fixed) + edit->new_name + basic.substr(name_end);
    }
    out += "\x60\xEA";
    put16(out, static_cast<unsigned>(basic.size()));
    out += basic;
    put32(out, crc32(basic));
    out += ext + body;
  }
  return out;
}

// A member of `packed` incompressible bytes of method 1 claiming `claim`
// bytes: a claim that such data could give, so no damage.
hostile::Member claiming(const std::string& name, std::uint32_t claim, int packed) {
  hostile::Member m = hostile::stored_file(name, noise(packed, claim, 1103515245u, 12345u));
  m.method = 1;
  m.original_size = claim;
  return m;
}

struct Outcome {
  int exit_code;
  int signal;
  std::string console;
};

class ArjAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sh("command -v arj >/dev/null"), 0) << "the host's arj is needed";
    ASSERT_EQ(sh("mkdir -p " + shq(t / "src") + " " + shq(t / kWork)), 0);
  }

  Outcome extract(const std::string& archive_dos, bool pty = true,
                  std::vector<std::pair<std::string, std::string>> env = {},
                  const std::string& run_as = "") {
    harness::Options o;
    o.argv = {adapter(), "E", "-y", archive_dos, kWork};
    o.cwd = t.path;
    o.pty = pty;
    o.env = std::move(env);
    o.run_as = run_as;
    harness::Result r = harness::run(o);
    return {r.exit_code, r.signal, r.console};
  }

  std::vector<std::string> work() { return entries(t / kWork); }

  TempDir t;
};

TEST_F(ArjAdapter, ExtractsWithoutPathsFromEveryFormOfTheArchivePath) {
  harness::write_file(t / "src/a.txt", "alpha\n");
  harness::write_file(t / "src/b.txt", std::string(5000, 'b'));
  ASSERT_EQ(sh("mkdir -p " + shq(t / "src/deep/er")), 0);
  harness::write_file(t / "src/deep/er/c.txt", "gamma");
  ASSERT_EQ(sh("mkdir -p " + shq(t / "IN")), 0);
  arj_add(t / "src", "-r ../IN/game.arj '*'");
  for (const char* name : {"-DASH.ARJ", "NOEXT", "we*rd.arj"}) {
    harness::copy_file(t / "IN/game.arj", t / ("IN/" + std::string(name)));
  }
  harness::copy_file(t / "IN/game.arj", t / "IN/we1rd.arj");  // must not be taken too

  struct Case {
    std::string dos_path;
    bool pty;
  } cases[] = {
      {"IN\\GAME.ARJ", true},    // relative, "\" and upper case as TELMOX spells it
      {"in/Game.Arj", false},    // no terminal; "/" and mixed case
      {"C:" + t.path + "/IN/game.arj", true},
      {"IN\\-DASH.ARJ", true},   // a name that arj would otherwise read as a switch
      {"IN\\NOEXT", true},       // arj would add ".arj" to it
      {"IN\\WE*RD.ARJ", true},   // arj would expand the wildcard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    Outcome r = extract(c.dos_path, c.pty);
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
    EXPECT_EQ(work(), (std::vector<std::string>{"ARCHIVE.ARJ", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(harness::read_file(t / kWork / "b.txt"), std::string(5000, 'b'));
    EXPECT_NE(r.console.find("Extracting"), std::string::npos) << harness::escape(r.console);
  }
}

TEST_F(ArjAdapter, ExitCodesOfFailedArchives) {
  harness::write_file(t / "src/a.txt", "hello\n");
  std::string big;
  for (int i = 0; i < 4000; ++i) big += std::to_string(i * 7919 % 10007) + "\n";
  harness::write_file(t / "src/b.txt", big);
  arj_add(t / "src", "../clean.arj a.txt b.txt");
  arj_add(t / "src", "-gsecret ../garbled.arj a.txt b.txt");
  harness::write_file(t / "notes.txt", "just some text, no archive at all\r\n");

  std::string clean = harness::read_file(t / "clean.arj");
  std::string damaged = clean;
  std::size_t b = damaged.find(std::string("b.txt\0", 6));
  ASSERT_NE(b, std::string::npos);
  damaged[b + 80] ^= 0x5A;  // inside b.txt's compressed data
  harness::write_file(t / "damaged.arj", damaged);
  std::string bad_header = clean;
  bad_header[b] ^= 0x01;  // the name, under the header's CRC
  harness::write_file(t / "badhdr.arj", bad_header);
  std::string bad_main = clean;
  bad_main[10] ^= 0x55;
  harness::write_file(t / "badmain.arj", bad_main);
  // A main header whose "last chapter" (byte 29 of its basic header) is
  // 251, its CRC put right: arj ends with a code of its own, 12.
  std::string chapters = clean;
  chapters[4 + 29] = char(251);
  std::string main_basic = chapters.substr(4, get16(chapters, 2));
  std::string main_crc;
  put32(main_crc, crc32(main_basic));
  chapters.replace(4 + main_basic.size(), 4, main_crc);
  harness::write_file(t / "chapters.arj", chapters);
  // Cannot be opened: for root, who reads any file, by running as nobody;
  // for any other user the file's mode is enough.
  const bool root = getuid() == 0;
  harness::write_file(t / "locked.arj", clean, root ? 0600 : 0);

  struct Case {
    const char* name;
    int code;
    std::string run_as;
  } cases[] = {
      {"GARBLED.ARJ", 1, ""},  // every member skipped: no password is ever asked for
      {"MISSING.ARJ", 1, ""},
      {"NODIR\\X.ARJ", 1, ""},
      {"DAMAGED.ARJ", 3, ""},
      {"BADHDR.ARJ", 3, ""},
      {"BADMAIN.ARJ", 2, ""},
      {"CHAPTERS.ARJ", 2, ""},  // arj's own 12 is no code TELMOX knows
      {"NOTES.TXT", 9, ""},
      {"LOCKED.ARJ", 6, root ? "nobody" : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir -m 777 " + shq(t / kWork)), 0);
    if (!c.run_as.empty()) {
      ASSERT_EQ(sh("chmod 755 " + shq(t.path)), 0);
    }
    Outcome r = extract(c.name, true, {}, c.run_as);
    EXPECT_EQ(r.exit_code, c.code) << harness::escape(r.console);
    // Good members before the failure may stay; the archive's copy never.
    for (const std::string& e : work()) {
      EXPECT_TRUE(e == "a.txt" || e == "b.txt") << "left behind: " << e;
    }
  }
  harness::remove_tree(t / kWork);
  ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
  Outcome chapter_run = extract("CHAPTERS.ARJ");
  EXPECT_EQ(chapter_run.exit_code, 2);
  EXPECT_NE(chapter_run.console.find("ARJ.EXE: arj ended with its code 12: CHAPTERS.ARJ was not extracted\n"),
            std::string::npos)
      << harness::escape(chapter_run.console);
  EXPECT_EQ(work(), std::vector<std::string>{});
  // The damaged member is never left: arj deletes what failed its test.
  harness::remove_tree(t / kWork);
  ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
  extract("DAMAGED.ARJ");
  EXPECT_EQ(work(), (std::vector<std::string>{"a.txt"}));
  // An archive whose headers stop holding together is only tested: nothing
  // comes out of it, not even the members before the damage.
  harness::remove_tree(t / kWork);
  ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
  EXPECT_EQ(extract("BADHDR.ARJ").exit_code, 3);
  EXPECT_EQ(work(), std::vector<std::string>{});
}

TEST_F(ArjAdapter, WrongWordsGiveTheUsageLine) {
  harness::Options o;
  o.cwd = t.path;
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {}, {"E", "-y", "X.ARJ"}, {"X", "-y", "X.ARJ", "W"}, {"E", "-n", "X.ARJ", "W"},
           {"E", "-y", "X.ARJ", "W", "MORE"}}) {
    o.argv = {adapter()};
    o.argv.insert(o.argv.end(), words.begin(), words.end());
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.console.find("ARJ.EXE: usage: ARJ.EXE E -y ARCHIVE DIRECTORY"), std::string::npos)
        << harness::escape(r.console);
  }
}

TEST_F(ArjAdapter, ArjSwIsIgnoredAndSameNamedEntriesAreBothKept) {
  ASSERT_EQ(sh("mkdir -p " + shq(t / "src/d1") + " " + shq(t / "src/d2")), 0);
  harness::write_file(t / "src/d1/f.txt", "first, clean\n");
  harness::write_file(t / "src/d2/f.txt", "second, hidden behind the first\n");
  arj_add(t / "src", "-e ../dup.arj d1/f.txt d2/f.txt");
  Outcome r = extract("DUP.ARJ", true,
                      {{"ARJ_SW", "-ht" + t.path + "/ELSEWHERE -jyn -n"}});
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_FALSE(harness::exists(t / "ELSEWHERE"));
  EXPECT_EQ(work(), (std::vector<std::string>{"ARCHIVE.ARJ", "f.000", "f.txt"}));
  EXPECT_EQ(harness::read_file(t / kWork / "f.txt"), "first, clean\n");
  EXPECT_EQ(harness::read_file(t / kWork / "f.000"), "second, hidden behind the first\n");
}

// Names and comments reach the console as text: code page 437 where a
// line is not UTF-8 (box drawing as DOS archives carry it), UTF-8 as it
// is, and control bytes as their glyphs, never as themselves.
TEST_F(ArjAdapter, ArchiveTextReachesTheConsoleAsGlyphs) {
  harness::write_file(t / "src/esc\x1b[2Jred", "x");
  harness::write_file(t / "src/bell\x07\x9b" "31m", "y");
  harness::write_file(t / "src/cr\rhidden", "z");
  harness::write_file(t / "src/\xc3\xbc" "ber.txt", "u");
  harness::write_file(t / "comment.txt", "\xc9\xcd\xcd\xbb\r\n\xba BBS \xba\r\n");
  arj_add(t / "src", "-z../comment.txt ../names.arj '*'");
  for (bool pty : {true, false}) {
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    Outcome r = extract("NAMES.ARJ", pty);
    EXPECT_EQ(r.exit_code, 0);
    // The four members, the archive's comment (a file of its own) and the
    // archive's copy.
    EXPECT_EQ(work().size(), 6u);
    EXPECT_EQ(harness::read_file(t / kWork / "COMMENT.000"), "\xc9\xcd\xcd\xbb\r\n\xba BBS \xba\r\n");
    for (const char* text : {"esc\u2190[2Jred", "bell\u2022\u00a231m", "cr\u266ahidden",
                             "\xc3\xbc" "ber.txt", "\u2554\u2550\u2550\u2557", "\u2551 BBS \u2551"}) {
      EXPECT_NE(r.console.find(text), std::string::npos) << text << " in " << harness::escape(r.console);
    }
    std::string rest = r.console;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(rest[i]);
      bool line_end = c == '\n' || (c == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n');
      EXPECT_FALSE((c < 0x20 && !line_end) || c == 0x7F)
          << "raw control byte " << int(c) << " in " << harness::escape(rest);
    }
  }
}

TEST_F(ArjAdapter, OnlyRegularFilesReachTheWorkDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "device nodes and FIFOs in an archive need root to make";
  std::string s = t / "src";
  harness::write_file(s + "/plain.txt", "plain\n");
  harness::write_file(s + "/suid", "s", 04755);
  harness::write_file(s + "/sgid", "g", 02755);
  harness::write_file(s + "/sticky", "t", 01644);
  harness::write_file(s + "/readonly", "r", 0444);
  harness::write_file(s + "/nothing", "0", 0);
  ASSERT_EQ(sh("cd " + shq(s) + " && chmod 4755 suid && chmod 2755 sgid && chmod 1644 sticky"
               " && chmod 0 nothing && mkfifo fifo && mknod null c 1 3 && ln -s /etc/passwd abs"
               " && ln -s plain.txt rel && ln plain.txt hard && mkdir emptydir"),
            0);
  arj_add(s, "-a1 -r ../special.arj '*'");
  Outcome r = extract("SPECIAL.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  std::vector<std::string> got = work();
  // "hard" is the same file as "plain.txt" in the archive (a link entry
  // without data of its own): one of the two names comes out. The five
  // special entries' extended headers (link targets, device numbers) come
  // out as files of their own, for the scanner, and so does the archive's
  // copy.
  EXPECT_EQ(got.size(), 12u) << ::testing::PrintToString(got);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& n) { return n.rfind("EXTHDR.00", 0) == 0; }),
            5);
  for (const std::string& name : got) {
    mode_t m = mode_of(t / kWork / name);
    EXPECT_TRUE(S_ISREG(m)) << name;
    EXPECT_EQ(m & 07000, 0u) << name;
  }
  // Read-only files are made writable (and readable) so that TELMOX can
  // delete them, each with a line.
  EXPECT_EQ(mode_of(t / kWork / "readonly") & 0777, 0644u);
  EXPECT_EQ(mode_of(t / kWork / "nothing") & 0777, 0600u);
  EXPECT_EQ(mode_of(t / kWork / "suid") & 0777, 0755u);
  for (const char* line : {"ARJ.EXE: readonly: mode 0444 changed to 0644 (read-only bit cleared)",
                           "ARJ.EXE: nothing: mode 0000 changed to 0600 (read-only bit cleared)"}) {
    EXPECT_NE(r.console.find(line), std::string::npos) << line << " in " << harness::escape(r.console);
  }
}

// A link "d" to ".", a link "e" to "d/.." (the directory above), then a
// hard link "b" through "e" to a file out there, with a setuid mode that
// arj would set on it: the file outside must stay as it was.
TEST_F(ArjAdapter, NothingOutsideTheWorkDirectoryChanges) {
  std::string s = t / "src";
  ASSERT_EQ(sh("mkdir -p " + shq(s + "/links") + " " + shq(s + "/e") +
               " && cd " + shq(s + "/links") + " && ln -s . d && ln -s d/.. e"),
            0);
  harness::write_file(s + "/e/VICTIM", "victim\n");
  ASSERT_EQ(sh("cd " + shq(s) + " && ln e/VICTIM b"), 0);
  harness::write_file(s + "/x", "through the link\n");
  harness::write_file(s + "/y", "absolute\n");
  harness::write_file(s + "/z", "up\n");
  arj_add(s + "/links", "-a1 ../../hostile.arj d e");
  arj_add(s, "-a1 ../hostile.arj e/VICTIM b x y z");
  std::string archive = harness::read_file(t / "hostile.arj");
  // Entries: 1 d, 2 e, 3 e/VICTIM, 4 b (link to e/VICTIM), 5 x, 6 y, 7 z.
  harness::write_file(t / "hostile.arj",
                      edit_archive(archive, {{3, ""},
                                             {5, "d/../x"},
                                             {6, t.path + "/ABSOLUTE"},
                                             {7, "../../UP"}}));
  harness::write_file(t / "VICTIM", "original\n", 0644);
  Outcome r = extract("HOSTILE.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_EQ(harness::read_file(t / "VICTIM"), "original\n");
  EXPECT_EQ(mode_of(t / "VICTIM") & 07777, 0644u);
  // The links' extended headers (their targets) are files of their own.
  EXPECT_EQ(work(), (std::vector<std::string>{"ABSOLUTE", "ARCHIVE.ARJ", "EXTHDR.000", "EXTHDR.001", "EXTHDR.002",
                                              "UP", "x"}));
  EXPECT_FALSE(harness::exists(t / "ABSOLUTE"));
  EXPECT_FALSE(harness::exists(t.path + "/../UP"));
  EXPECT_FALSE(harness::exists(t / "UP"));
}

// An arj that dies by a signal: a fake "arj" earlier on the PATH that,
// asked to extract, writes a file and kills itself.
TEST_F(ArjAdapter, ArjEndedBySignal) {
  ASSERT_EQ(sh("mkdir " + shq(t / "fakebin")), 0);
  harness::write_file(t / "src/a.txt", "a\n");
  arj_add(t / "src", "../x.arj a.txt");
  struct Case {
    const char* extract_action;
    int signal, code;
  } cases[] = {
      {"kill -INT $$", SIGINT, -1},
      {"exit 11", SIGINT, -1},  // arj's own code after it caught a Ctrl-C
      {"kill -SEGV $$", 0, 2},
      {"kill -ABRT $$", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extract_action);
    harness::write_file(t / "fakebin/arj",
                        "#!/bin/sh\n"
                        "case \"$1\" in\n"
                        "l) printf '%s\\n' '------------ ---------- ---------- -----'"
                        " '     1 files          5          5 1.000'; exit 0;;\n"
                        "e) echo partial > part.txt; " +
                            std::string(c.extract_action) +
                            ";;\n"
                            "esac\n",
                        0755);
    Outcome r = extract("X.ARJ", true, {{"PATH", t.path + "/fakebin:/usr/bin:/bin"}});
    EXPECT_EQ(r.signal, c.signal) << harness::escape(r.console);
    if (c.code >= 0) {
      EXPECT_EQ(r.exit_code, c.code);
    }
    EXPECT_EQ(entries(t.path + "/" + kWork).size(), 1u);  // moved up, no private directory left
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
  }
}

// What arj leaves behind is checked entry by entry: a fake "arj" that
// runs the real one and then plants everything the real one is told not to
// make.
TEST_F(ArjAdapter, WhatArjLeavesIsCheckedEntryByEntry) {
  ASSERT_EQ(sh("mkdir " + shq(t / "fakebin")), 0);
  harness::write_file(t / "src/a.txt", "alpha\n");
  harness::write_file(t / "src/b.txt", "beta\n");
  arj_add(t / "src", "../x.arj a.txt b.txt");
  harness::write_file(t / "OUTSIDE", "outside\n", 0644);
  const std::string real_arj = "arj=$(PATH=/usr/bin:/bin command -v arj); \"$arj\" \"$@\" >/dev/null; ";
  harness::write_file(t / "fakebin/arj",
                      "#!/bin/sh\n" + real_arj +
                          "echo data > reg; chmod 6755 reg; mkfifo fifo; ln -s ../../OUTSIDE sl;"
                          " ln ../../OUTSIDE hl; chmod 4777 hl; mkdir -p dir/sub; echo in > dir/sub/inner;"
                          " echo dot > .dot; exit 0\n",
                      0755);
  Outcome r = extract("X.ARJ", true, {{"PATH", t.path + "/fakebin:/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_EQ(work(), (std::vector<std::string>{"ARCHIVE.ARJ", "a.txt", "b.txt", "dot", "inner", "reg"}));
  EXPECT_EQ(mode_of(t / kWork / "reg") & 07777, 0755u);
  EXPECT_EQ(harness::read_file(t / "OUTSIDE"), "outside\n");
  for (const char* line : {"ARJ.EXE: removed fifo (a FIFO)", "ARJ.EXE: removed sl (a link)",
                           "ARJ.EXE: removed hl (a hard link)"}) {
    EXPECT_NE(r.console.find(line), std::string::npos) << line << " in " << harness::escape(r.console);
  }
  // The same, with the members' files cut short: not extracted.
  harness::write_file(t / "fakebin/arj",
                      "#!/bin/sh\n" + real_arj + "for f in *; do [ -f \"$f\" ] && : > \"$f\"; done; exit 0\n",
                      0755);
  harness::remove_tree(t / kWork);
  ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
  r = extract("X.ARJ", true, {{"PATH", t.path + "/fakebin:/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
  EXPECT_NE(r.console.find("was not extracted in full: 0 of 2 files, 0 of 11 bytes"), std::string::npos)
      << harness::escape(r.console);
}

// An arj that loops for ever (arj 3.10 does on some damaged archives) is
// stopped when its processor time runs out; the archive counts as failed.
TEST_F(ArjAdapter, AnArjThatLoopsIsStopped) {
  ASSERT_EQ(sh("mkdir " + shq(t / "fakebin")), 0);
  harness::write_file(t / "src/a.txt", "a\n");
  arj_add(t / "src", "../loop.arj a.txt");
  harness::write_file(t / "fakebin/arj", "#!/bin/sh\necho partial > part; while :; do :; done\n", 0755);
  Outcome r = extract("LOOP.ARJ", true, {{"PATH", t.path + "/fakebin:/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
  EXPECT_NE(r.console.find("ARJ.EXE: arj was stopped: it used up its processor time"), std::string::npos)
      << harness::escape(r.console);
  for (const std::string& e : work()) EXPECT_EQ(e, "part");  // no private directory left
}

// arj 3.10 hangs for ever extracting a member whose name begins with a
// dot; such members come out under visible names, each with a line.
TEST_F(ArjAdapter, MembersNamedWithLeadingDotsComeOutUnderVisibleNames) {
  ASSERT_EQ(sh("mkdir -p " + shq(t / "src/sub")), 0);
  harness::write_file(t / "src/sub/.htaccess", "deny from all\n");
  harness::write_file(t / "src/sub/..x", "two dots\n");
  harness::write_file(t / "src/sub/...", "only dots\n");
  harness::write_file(t / "src/htaccess", "visible\n");
  arj_add(t / "src", "-r ../dots0.arj sub");
  arj_add(t / "src", "../dots0.arj htaccess");
  // Entries: 1 sub/..x, 2 sub/.htaccess, 3 sub/..., 4 htaccess; the last
  // renamed to ".htaccess" at the top, as a Unix archiver stores it.
  harness::write_file(t / "dots.arj", edit_archive(harness::read_file(t / "dots0.arj"), {{4, ".htaccess"}}));
  Outcome r = extract("DOTS.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_EQ(work(), (std::vector<std::string>{"ARCHIVE.ARJ", "NONAME", "htaccess", "htaccess.000", "x"}));
  EXPECT_EQ(harness::read_file(t / kWork / "htaccess"), "deny from all\n");
  EXPECT_EQ(harness::read_file(t / kWork / "htaccess.000"), "visible\n");
  EXPECT_EQ(harness::read_file(t / kWork / "NONAME"), "only dots\n");
  for (const char* line :
       {"ARJ.EXE: sub/.htaccess extracted as htaccess (a name beginning with a dot is hidden)",
        "ARJ.EXE: sub/..x extracted as x (a name beginning with a dot is hidden)",
        "ARJ.EXE: sub/... extracted as NONAME (a name beginning with a dot is hidden)",
        "ARJ.EXE: .htaccess extracted as htaccess.000 (a name beginning with a dot is hidden)"}) {
    EXPECT_NE(r.console.find(line), std::string::npos) << line << " in " << harness::escape(r.console);
  }
}

// Every byte of the archive's file reaches the destination: what lies
// before the first header (a self-extractor's program) and after the end
// marker (an appended ZIP) as files of their own, and the whole file as
// ARCHIVE.ARJ.
TEST_F(ArjAdapter, BytesBeforeAndAfterTheArchiveBecomeFilesOfTheirOwn) {
  harness::write_file(t / "src/a.txt", "alpha\n");
  harness::write_file(t / "src/LEADING.BIN", "a member of that name keeps it\n");
  arj_add(t / "src", "../plain.arj a.txt LEADING.BIN");
  std::string lead = "MZ program\x60\xEA and more";
  std::string trail = "PK\x03\x04 what follows the end marker";
  std::string plain = harness::read_file(t / "plain.arj");
  struct Case {
    std::string bytes;
    std::vector<std::string> entries;
  } cases[] = {
      {lead + plain + trail, {"ARCHIVE.ARJ", "LEADING.000", "LEADING.BIN", "TRAILING.BIN", "a.txt"}},
      {plain + trail, {"ARCHIVE.ARJ", "LEADING.BIN", "TRAILING.BIN", "a.txt"}},
      {plain, {"ARCHIVE.ARJ", "LEADING.BIN", "a.txt"}},
      // No member at all, and a ZIP after the end marker: arj would call
      // the archive an error and the ZIP would go unscanned.
      {edit_archive(plain, {{1, ""}, {2, ""}}) + trail, {"ARCHIVE.ARJ", "TRAILING.BIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(harness::escape(c.bytes.substr(0, 12)));
    harness::write_file(t / "sfx.arj", c.bytes);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    Outcome r = extract("SFX.ARJ");
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
    std::vector<std::string> got = work();
    EXPECT_EQ(got, c.entries);
    auto has = [&](const char* name) { return std::find(got.begin(), got.end(), name) != got.end(); };
    if (has("LEADING.BIN") && has("a.txt")) {
      EXPECT_EQ(harness::read_file(t / kWork / "LEADING.BIN"), "a member of that name keeps it\n");
    }
    if (has("LEADING.000")) {
      EXPECT_EQ(harness::read_file(t / kWork / "LEADING.000"), lead);
    }
    if (has("TRAILING.BIN")) {
      EXPECT_EQ(harness::read_file(t / kWork / "TRAILING.BIN"), trail);
    }
    EXPECT_TRUE(harness::read_file(t / kWork / "ARCHIVE.ARJ") == c.bytes);
  }
}

// The copy of the whole archive's file: byte for byte, a plain file like
// LEADING.BIN, named with the .000 rule when a member took ARCHIVE.ARJ,
// and marked as the whole archive where the file system takes user
// attributes.
TEST_F(ArjAdapter, TheWholeArchiveIsLeftAsACopyOfItsOwn) {
  harness::write_file(t / "src/ARCHIVE.ARJ", "a member of that name keeps it\n");
  harness::write_file(t / "src/data.bin", noise(70000, 7, 22695477u, 1u));
  arj_add(t / "src", "../whole.arj ARCHIVE.ARJ data.bin");
  const std::string bytes = "MZ stub" + harness::read_file(t / "whole.arj") + "PK\x05\x06 central directory";
  harness::write_file(t / "whole.arj", bytes);
  Outcome r = extract("WHOLE.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_EQ(work(),
            (std::vector<std::string>{"ARCHIVE.000", "ARCHIVE.ARJ", "LEADING.BIN", "TRAILING.BIN", "data.bin"}));
  EXPECT_EQ(harness::read_file(t / kWork / "ARCHIVE.ARJ"), "a member of that name keeps it\n");
  EXPECT_TRUE(harness::read_file(t / kWork / "ARCHIVE.000") == bytes);
  struct stat copy = {}, leading = {};
  ASSERT_EQ(lstat((t / kWork / "ARCHIVE.000").c_str(), &copy), 0);
  ASSERT_EQ(lstat((t / kWork / "LEADING.BIN").c_str(), &leading), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_mode, leading.st_mode);
  EXPECT_EQ(copy.st_nlink, 1u);

  std::string probe = t / "probe";
  harness::write_file(probe, "");
  if (setxattr(probe.c_str(), "user.telmox.probe", "x", 1, 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes, so the copy's mark is not checked: "
                 << std::strerror(errno);
  char value[16];
  ssize_t n = lgetxattr((t / kWork / "ARCHIVE.000").c_str(), "user.telmox.whole", value, sizeof value);
  EXPECT_EQ(std::string(value, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "1");
  for (const char* other : {"ARCHIVE.ARJ", "LEADING.BIN", "data.bin"}) {
    EXPECT_LT(lgetxattr((t / kWork / other).c_str(), "user.telmox.whole", value, sizeof value), 0) << other;
  }
}

// Comments, the archive's first and then the members' in order, come out
// as files of their own; a member named like one keeps its name.
TEST_F(ArjAdapter, CommentsBecomeFilesOfTheirOwn) {
  harness::write_file(t / "src/a.txt", "alpha\n");
  harness::write_file(t / "src/COMMENT.000", "a member of that name keeps it\n");
  harness::write_file(t / "archive.txt", "archive note\r\n");
  harness::write_file(t / "member.txt", "member note\r\n");
  arj_add(t / "src", "-z../archive.txt ../notes.arj a.txt COMMENT.000");
  ASSERT_EQ(sh("cd " + shq(t / "src") + " && arj c ../notes.arj COMMENT.000 -jz../member.txt"
               " </dev/null >/dev/null 2>&1"),
            0);
  Outcome r = extract("NOTES.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_EQ(work(),
            (std::vector<std::string>{"ARCHIVE.ARJ", "COMMENT.000", "COMMENT.001", "COMMENT.002", "a.txt"}));
  EXPECT_EQ(harness::read_file(t / kWork / "COMMENT.000"), "a member of that name keeps it\n");
  EXPECT_EQ(harness::read_file(t / kWork / "COMMENT.001"), "archive note\r\n");
  EXPECT_EQ(harness::read_file(t / kWork / "COMMENT.002"), "member note\r\n");
}

// Each file that came from a member records the member's path.
TEST_F(ArjAdapter, EachFileRecordsItsMembersPath) {
  std::string probe = t / "probe";
  harness::write_file(probe, "");
  if (setxattr(probe.c_str(), "user.telmox.probe", "x", 1, 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes: " << std::strerror(errno);
  ASSERT_EQ(sh("mkdir -p " + shq(t / "src/b") + " " + shq(t / "src/c")), 0);
  harness::write_file(t / "src/b/setup.exe", "b\n");
  harness::write_file(t / "src/c/setup.exe", "c\n");
  harness::write_file(t / "src/top.txt", "top\n");
  arj_add(t / "src", "../paths.arj b/setup.exe c/setup.exe top.txt");
  harness::write_file(t / "paths.arj", harness::read_file(t / "paths.arj") + "trailing");
  Outcome r = extract("PATHS.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  auto member = [&](const std::string& name) {
    char buf[256];
    ssize_t n = lgetxattr((t / kWork / name).c_str(), "user.telmox.member", buf, sizeof buf);
    return n < 0 ? std::string("(none)") : std::string(buf, static_cast<std::size_t>(n));
  };
  EXPECT_EQ(member("setup.exe"), "b/setup.exe");
  EXPECT_EQ(member("setup.000"), "c/setup.exe");
  EXPECT_EQ(member("top.txt"), "top.txt");
  EXPECT_EQ(member("TRAILING.BIN"), "(none)");
}

// The destination is held from the start: a link is refused, and a
// destination replaced by a link while arj extracts (here by a fake arj
// that does the replacing after the real one has run) gets nothing, nor
// does the directory the link leads to.
TEST_F(ArjAdapter, TheDestinationCannotBeSwapped) {
  harness::write_file(t / "src/a.txt", "alpha\n");
  harness::write_file(t / "src/b.txt", "beta\n");
  arj_add(t / "src", "../x.arj a.txt b.txt");
  ASSERT_EQ(sh("mkdir -p " + shq(t / "SENTINEL/deep") + " && echo keep > " + shq(t / "SENTINEL/deep/file") +
               " && echo keep > " + shq(t / "SENTINEL/a.txt")),
            0);
  auto sentinel = [&] {
    FILE* p = popen(("cd " + shq(t / "SENTINEL") + " && find . -printf '%p %y %s %m %T@\\n' | sort").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  };
  const std::string before = sentinel();

  harness::remove_tree(t / kWork);
  ASSERT_EQ(symlink("SENTINEL", (t / kWork).c_str()), 0);
  for (const std::string& target : {kWork, kWork + "\\"}) {  // a trailing "\" follows no link either
    harness::Options o;
    o.argv = {adapter(), "E", "-y", "X.ARJ", target};
    o.cwd = t.path;
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
    EXPECT_NE(r.console.find("ARJ.EXE: refused"), std::string::npos) << harness::escape(r.console);
    EXPECT_NE(r.console.find("it is a link"), std::string::npos) << harness::escape(r.console);
    EXPECT_EQ(sentinel(), before);
  }

  ASSERT_EQ(unlink((t / kWork).c_str()), 0);
  ASSERT_EQ(sh("mkdir " + shq(t / kWork) + " " + shq(t / "fakebin")), 0);
  harness::write_file(t / "fakebin/arj",
                      "#!/bin/sh\narj=$(PATH=/usr/bin:/bin command -v arj); \"$arj\" \"$@\" || exit\n"
                      "cd " + shq(t.path) + " && mv " + shq(kWork) + " HELD && ln -s SENTINEL " + shq(kWork) + "\n",
                      0755);
  Outcome r = extract("X.ARJ", true, {{"PATH", t.path + "/fakebin:/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
  EXPECT_NE(r.console.find("it was replaced while the archive was extracted"), std::string::npos)
      << harness::escape(r.console);
  EXPECT_EQ(sentinel(), before);
  EXPECT_EQ(entries(t / "HELD"), std::vector<std::string>{});  // taken out again, no private directory
}

// A Ctrl-C typed while the real arj extracts ends the adapter by SIGINT.
TEST_F(ArjAdapter, CtrlCDuringTheExtractionEndsTheAdapterBySigint) {
  // A sparse file of zeros: takes no disk space, packs into a few KB, and
  // takes arj a few seconds to write out again.
  ASSERT_EQ(sh("truncate -s 100000000 " + shq(t / "src/zero.bin")), 0);  // within the scanner's limit
  arj_add(t / "src", "-m4 ../zero.arj zero.bin");
  harness::remove_tree(t / "src");
  harness::Options o;
  o.argv = {adapter(), "E", "-y", "ZERO.ARJ", kWork};
  o.cwd = t.path;
  harness::Session session(o);
  // arj prints the member's line only when it is done with it: wait until
  // the file is being written in the adapter's private directory instead.
  bool writing = false;
  for (int i = 0; i < 1000 && !writing; ++i) {
    usleep(10000);
    for (const std::string& e : work()) {
      if (e.rfind(".arj-", 0) == 0 && !entries(t / kWork / e).empty()) writing = true;
    }
  }
  ASSERT_TRUE(writing) << harness::escape(session.console());
  session.interrupt();
  harness::Result r = session.finish();
  EXPECT_EQ(r.signal, SIGINT) << harness::escape(r.console) << " exit " << r.exit_code;
  EXPECT_EQ(work(), std::vector<std::string>{});
}

// A multi-volume set made by arj is extracted whole from its first volume:
// each file as it was, a file split over volumes included, and the whole
// copy of every volume in order (ARCHIVE.ARJ, ARCHIVE.000, ...). Stored and
// compressed parts alike, and a set of more than 100 volumes, whose names
// go on from .A99 to .100.
TEST_F(ArjAdapter, MultiVolumeSetsAreExtractedWhole) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  harness::write_file(t / "src/big.bin", noise(150000, 12345, 1103515245u, 12345u));
  harness::write_file(t / "src/text.txt", text);
  harness::write_file(t / "src/huge.bin", noise(1050000, 7, 1664525u, 1013904223u));
  harness::write_file(t / "src/small.txt", "small\n");
  arj_add(t / "src", "-v50K ../multi.arj big.bin small.txt");
  arj_add(t / "src", "-v20K ../packed.arj text.txt");
  arj_add(t / "src", "-v10K ../many.arj huge.bin");
  struct Case {
    const char* dos;
    const char* base;
    std::vector<std::string> files;
  } cases[] = {
      {"MULTI.ARJ", "multi", {"big.bin", "small.txt"}},
      {"PACKED.ARJ", "packed", {"text.txt"}},
      {"MANY.ARJ", "many", {"huge.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    // The volumes as arj named them: NAME.arj, NAME.a01, ... NAME.a99, NAME.100, ...
    std::vector<std::string> volumes = {std::string(c.base) + ".arj"};
    for (int k = 1; harness::exists(t / (std::string(c.base) + "." + (k < 100 ? "a" : "") +
                                         (k < 10 ? "0" : "") + std::to_string(k)));
         ++k)
      volumes.push_back(std::string(c.base) + "." + (k < 100 ? "a" : "") + (k < 10 ? "0" : "") + std::to_string(k));
    ASSERT_GE(volumes.size(), 3u);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    Outcome r = extract(c.dos, false);
    ASSERT_EQ(r.exit_code, 0) << harness::escape(r.console);
    std::vector<std::string> expected = c.files;
    std::vector<std::string> copies = {"ARCHIVE.ARJ"};
    for (std::size_t k = 1; k < volumes.size(); ++k) {
      std::string number = std::to_string(k - 1);
      copies.push_back("ARCHIVE." + std::string(3 - number.size(), '0') + number);
    }
    expected.insert(expected.end(), copies.begin(), copies.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work(), expected);
    for (const std::string& f : c.files)
      EXPECT_TRUE(harness::read_file(t / kWork / f) == harness::read_file(t / "src" / f)) << f;
    for (std::size_t k = 0; k < volumes.size(); ++k)
      EXPECT_TRUE(harness::read_file(t / kWork / copies[k]) == harness::read_file(t / volumes[k])) << copies[k];
    // arj's lines name the volumes, not their copies.
    EXPECT_NE(r.console.find("Processing archive: " + volumes[1] + "\n"), std::string::npos)
        << harness::escape(r.console);
    EXPECT_EQ(r.console.find("V.A01"), std::string::npos) << harness::escape(r.console);
  }
}

// A set fails when a volume is missing, is no regular file (a FIFO, which
// is never opened, or a link), is damaged or belongs to another set: the
// adapter's line names the volume, and nothing is left.
TEST_F(ArjAdapter, ASetWithAVolumeMissingOrWrongFailsNamingIt) {
  harness::write_file(t / "src/big.bin", noise(150000, 12345, 1103515245u, 12345u));
  harness::write_file(t / "src/other.bin", noise(150000, 99, 1664525u, 1013904223u));
  arj_add(t / "src", "-v50K ../multi.arj big.bin");
  ASSERT_EQ(sh("mkdir " + shq(t / "other")), 0);
  arj_add(t / "src", "-v50K ../other/multi.arj other.bin");
  const std::string a01 = harness::read_file(t / "multi.a01");
  const std::string a02 = harness::read_file(t / "multi.a02");
  std::string damaged = a01;
  damaged[a01.find("big.bin")] ^= 0x01;  // under its header's CRC
  struct Case {
    const char* what;
    std::string setup;  // shell words in the archive's directory
    std::string line;
  } cases[] = {
      {"missing", "rm multi.a02", "ARJ.EXE: multi.a02, the third volume of multi.arj, is missing"},
      {"a FIFO", "rm multi.a02 && mkfifo multi.a02",
       "ARJ.EXE: multi.a02, the third volume of multi.arj, is not a regular file (a FIFO): it is not read"},
      {"a link", "mv multi.a02 elsewhere && ln -s elsewhere multi.a02",
       "ARJ.EXE: multi.a02, the third volume of multi.arj, is not a regular file (a link): it is not read"},
      {"damaged", "cp damaged multi.a01",
       "ARJ.EXE: multi.a01, the second volume of multi.arj, is damaged: a header that fails its CRC test"},
      {"of another set", "cp other/multi.a01 multi.a01",
       "ARJ.EXE: multi.a01, the second volume of multi.arj, is damaged: it begins with the rest of other.bin, "
       "not of big.bin"},
  };
  harness::write_file(t / "damaged", damaged);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sh("cd " + shq(t.path) + " && rm -f multi.a02 elsewhere opened"), 0);
    harness::write_file(t / "multi.a01", a01);
    harness::write_file(t / "multi.a02", a02);
    ASSERT_EQ(sh("cd " + shq(t.path) + " && " + c.setup), 0);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    // Whoever opens the FIFO for reading lets this writer go on.
    bool fifo = std::string(c.what) == "a FIFO";
    if (fifo) {
      ASSERT_EQ(sh("cd " + shq(t.path) + " && (echo x >multi.a02; touch opened) & "), 0);
    }
    Outcome r = extract("MULTI.ARJ", false);
    EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
    EXPECT_NE(r.console.find(c.line + "\n"), std::string::npos) << harness::escape(r.console);
    EXPECT_EQ(work(), std::vector<std::string>{});
    if (fifo) {
      usleep(100000);
      EXPECT_FALSE(harness::exists(t / "opened")) << "the FIFO was opened";
      ASSERT_EQ(sh("cd " + shq(t.path) + " && cat multi.a02 >/dev/null"), 0);  // lets the writer end
    }
  }
}

// A later volume is never extracted alone: with its first volume beside it,
// it names that volume (its DOS name) in the destination and ends with 20;
// without one, or with two that could begin its set, it fails.
TEST_F(ArjAdapter, ALaterVolumeNamesItsFirstVolume) {
  harness::write_file(t / "src/big.bin", noise(150000, 12345, 1103515245u, 12345u));
  harness::write_file(t / "src/small.txt", "small\n");
  arj_add(t / "src", "-v50K ../multi.arj big.bin small.txt");
  for (const char* later : {"MULTI.A01", "MULTI.A02"}) {
    SCOPED_TRACE(later);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    Outcome r = extract(later, false);
    EXPECT_EQ(r.exit_code, 20) << harness::escape(r.console);
    std::string lower = later;
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(r.console.find("ARJ.EXE: " + lower + " is the " + (later[8] == '1' ? "second" : "third") +
                             " volume of multi.arj, which begins its set: it is not extracted alone\n"),
              std::string::npos)
        << harness::escape(r.console);
    EXPECT_EQ(work(), std::vector<std::string>{"FIRSTVOL.TXT"});
    EXPECT_EQ(harness::read_file(t / kWork / "FIRSTVOL.TXT"), "MULTI.ARJ\r\n");
  }
  struct Case {
    const char* what;
    std::string setup;
    std::string line;
  } cases[] = {
      {"two first volumes", "cp multi.arj multi.a0z",
       "ARJ.EXE: multi.a02 is a later volume of more than one multi-volume archive beside it (multi.a0z, "
       "multi.arj): it is not extracted"},
      {"no first volume", "rm multi.arj multi.a0z",
       "ARJ.EXE: multi.a02 is a later volume of a multi-volume archive (it begins with the rest of big.bin): "
       "its first volume is not beside it, or a volume between them is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sh("cd " + shq(t.path) + " && " + c.setup), 0);
    harness::remove_tree(t / kWork);
    ASSERT_EQ(sh("mkdir " + shq(t / kWork)), 0);
    Outcome r = extract("MULTI.A02", false);
    EXPECT_EQ(r.exit_code, 2) << harness::escape(r.console);
    EXPECT_NE(r.console.find(c.line + "\n"), std::string::npos) << harness::escape(r.console);
    EXPECT_EQ(work(), std::vector<std::string>{});
  }
}

// A chapter archive comes out with the files of every chapter, not those
// of its last chapter only: a file changed between chapters once for each
// version (the later one as NAME.000), one kept unchanged once.
TEST_F(ArjAdapter, ChapterArchivesComeOutWithEveryChapter) {
  const std::string q = " </dev/null >/dev/null 2>&1";
  harness::write_file(t / "src/one.txt", "first version\n");
  harness::write_file(t / "src/two.txt", "kept in two chapters\n");
  ASSERT_EQ(sh("cd " + shq(t / "src") + " && arj ac ../chap.arj one.txt" + q), 0);
  ASSERT_EQ(sh("cd " + shq(t / "src") + " && arj ac ../chap.arj two.txt" + q), 0);
  harness::write_file(t / "src/one.txt", "second version, longer\n");
  ASSERT_EQ(sh("cd " + shq(t / "src") + " && arj ac ../chap.arj one.txt two.txt" + q), 0);
  Outcome r = extract("CHAP.ARJ", false);
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
  EXPECT_EQ(work(), (std::vector<std::string>{"ARCHIVE.ARJ", "one.000", "one.txt", "two.txt"}));
  EXPECT_EQ(harness::read_file(t / kWork / "one.txt"), "first version\n");
  EXPECT_EQ(harness::read_file(t / kWork / "one.000"), "second version, longer\n");
  EXPECT_EQ(harness::read_file(t / kWork / "two.txt"), "kept in two chapters\n");
}

TEST_F(ArjAdapter, AFullOrWriteProtectedDiskEndsWith5BeforeAnythingIsWritten) {
  if (sh("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace (unshare -m) here";
  harness::write_file(t / "src/big.bin", noise(300000, 99, 1664525u, 1013904223u));
  arj_add(t / "src", "../big.arj big.bin");
  harness::write_file(t / "src/tiny.txt", "tiny\n");
  arj_add(t / "src", "../tiny.arj tiny.txt");
  ASSERT_EQ(sh("mkdir " + shq(t / "small")), 0);
  std::string script =
      "mount -t tmpfs -o size=1m tmpfs small && mkdir small/W && head -c 800000 /dev/zero >small/fill && "
      "cd small && "
      "\"$0\" E -y ..\\\\BIG.ARJ W; echo big=$? >&2; ls -A W >&2; "
      "\"$0\" E -y ..\\\\TINY.ARJ W; echo tiny=$? >&2; ls -A W >&2; "
      "rm fill && cd .. && mount -o remount,size=256k small && cd small && "
      "\"$0\" E -y ..\\\\BIG.ARJ W; echo whole=$? >&2; "
      "cd .. && mount -o remount,ro small && cd small && "
      "\"$0\" E -y ..\\\\TINY.ARJ W; echo readonly=$? >&2";
  harness::Options o;
  o.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, adapter()};
  o.cwd = t.path;
  o.pty = false;
  harness::Result r = harness::run(o);
  // A write-protected disk is 5 as well (arj alone would say 1). An
  // archive that could never fit a disk of this size is the archive's
  // fault, not a full disk: 2.
  EXPECT_EQ(r.err, "big=5\ntiny=0\nARCHIVE.ARJ\ntiny.txt\nwhole=2\nreadonly=5\n") << harness::escape(r.console);
  EXPECT_NE(r.console.find("needs"), std::string::npos) << harness::escape(r.console);
  EXPECT_NE(r.console.find("claims more room than the whole disk has"), std::string::npos)
      << harness::escape(r.console);
}

// Members that claim more than the scanner examines in one file are not
// written out, nor are any when those within that limit together claim
// more than it examines in one archive: the archive still ends with 0, its
// copy left for the scanner (which reports them as not examined), so that
// such claims can never stop the run as a full disk does. A real full disk
// still does.
TEST_F(ArjAdapter, ClaimsBeyondTheScannersLimitsAreNotExtracted) {
  // On a small disk where one can be made (each archive claims more than
  // it holds), else on the disk the work directory is on.
  SmallDisk disk(t / kWork, "8m");
  auto beyond_file = [](const std::string& name, std::uint32_t claim) {
    return "ARJ.EXE: " + name + " claims " + std::to_string(claim) +
           " bytes, more than the scanner examines in one file (104857600): it is not extracted";
  };
  hostile::Archive upload;  // 23 KB claiming 80 GiB
  std::vector<std::string> upload_lines;
  for (int i = 10; i < 30; ++i) {
    upload.members.push_back(claiming("big" + std::to_string(i) + ".bin", 0xFFFFFFFFu, 1100));
    upload_lines.push_back(beyond_file("big" + std::to_string(i) + ".bin", 0xFFFFFFFFu));
  }
  hostile::Archive mix;
  mix.members = {hostile::stored_file("small.txt", "small\n"), claiming("big.bin", 200u << 20, 2000)};
  hostile::Archive sum;  // 450 MiB in five members of 90 MiB
  for (int i = 1; i <= 5; ++i)
    sum.members.push_back(claiming("part" + std::to_string(i) + ".bin", 90u << 20, 100));
  struct Case {
    const char* name;
    hostile::Archive archive;
    std::vector<std::string> entries;
    std::vector<std::string> lines;  // all of the adapter's own
  } cases[] = {
      {"UPLOAD.ARJ", upload, {"ARCHIVE.ARJ"}, upload_lines},
      {"MIX.ARJ", mix, {"ARCHIVE.ARJ", "small.txt"}, {beyond_file("big.bin", 200u << 20)}},
      {"SUM.ARJ", sum, {"ARCHIVE.ARJ"},
       {"ARJ.EXE: the members of SUM.ARJ claim 471859200 bytes together, more than the scanner examines in"
        " one archive (419430400): none of them is extracted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = hostile::write_archive(c.archive);
    std::string file = c.name;
    for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    harness::write_file(t / file, bytes);
    ASSERT_EQ(sh("find " + shq(t / kWork) + " -mindepth 1 -delete"), 0);
    Outcome r = extract(c.name);
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);
    EXPECT_EQ(work(), c.entries);
    EXPECT_TRUE(harness::read_file(t / kWork / "ARCHIVE.ARJ") == bytes);
    for (const std::string& line : c.lines)
      EXPECT_NE(r.console.find(line + "\n"), std::string::npos) << line << " in " << harness::escape(r.console);
    std::size_t own = 0;
    for (std::size_t at = 0; (at = r.console.find("ARJ.EXE: ", at)) != std::string::npos; ++at) ++own;
    EXPECT_EQ(own, c.lines.size()) << harness::escape(r.console);
    if (harness::exists(t / kWork / "small.txt")) {
      EXPECT_EQ(harness::read_file(t / kWork / "small.txt"), "small\n");
    }
  }

  // A genuine full disk, with an archive within the limits: 5.
  if (!disk.ready()) GTEST_SKIP() << "no small disk to fill, the full disk is not checked: " << disk.why();
  ASSERT_EQ(sh("find " + shq(t / kWork) + " -mindepth 1 -delete"), 0);
  disk.fill();
  hostile::Archive fits;
  fits.members = {hostile::stored_file("small.txt", "small\n")};
  harness::write_file(t / "fits.arj", hostile::write_archive(fits));
  Outcome full = extract("FITS.ARJ");
  EXPECT_EQ(full.exit_code, 5) << harness::escape(full.console);
  EXPECT_NE(full.console.find("ARJ.EXE: FITS.ARJ needs "), std::string::npos) << harness::escape(full.console);
  EXPECT_EQ(work(), std::vector<std::string>{"FILLER"});
}

// The archive's copy is written after arj has run: a disk that fills up
// meanwhile (here a fake arj fills it after the real one has extracted) is
// a full disk, 5, and no part of the copy is left. (The archive's member
// beyond the limits keeps its 20 KB out of the copy arj reads, whose room
// is free again by then.)
TEST_F(ArjAdapter, ADiskThatFillsBeforeTheCopyIsWrittenEndsWith5) {
  SmallDisk disk(t / kWork, "1m");
  if (!disk.ready()) GTEST_SKIP() << "no small disk for the work directory: " << disk.why();
  hostile::Archive a;
  a.members = {hostile::stored_file("a.txt", "alpha\n"), claiming("big.bin", 200u << 20, 20000)};
  harness::write_file(t / "x.arj", hostile::write_archive(a));
  ASSERT_EQ(sh("mkdir " + shq(t / "fakebin")), 0);
  // Files of one byte each, as arj may write none larger than its member.
  harness::write_file(t / "fakebin/arj",
                      "#!/bin/sh\narj=$(PATH=/usr/bin:/bin command -v arj); \"$arj\" \"$@\" || exit\n"
                      "mkdir ../fill && i=0\n"
                      "while head -c 1 /dev/zero >../fill/$i 2>/dev/null; do i=$((i+1)); done\n",
                      0755);
  Outcome r = extract("X.ARJ", true, {{"PATH", t.path + "/fakebin:/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 5) << harness::escape(r.console);
  EXPECT_NE(r.console.find("ARJ.EXE: cannot write ARCHIVE.ARJ: No space left on device\n"), std::string::npos)
      << harness::escape(r.console);
  EXPECT_EQ(work(), (std::vector<std::string>{"a.txt", "fill"}));
}

// TELMOX with the real ARJ.EXE and SCAN.EXE: archives that used to stop
// the run or go unscanned.
class ArjThroughTelmox : public ::testing::Test {
 protected:
  void SetUp() override {
    home = t / "HOME";
    start = t / "IN";
    ASSERT_EQ(sh("mkdir -p " + shq(home + "/signatures") + " " + shq(start) + " " + shq(t / "src")), 0);
    for (const char* p : {"telmox", "ARJ.EXE", "SCAN.EXE"}) {
      ASSERT_TRUE(harness::exists(harness::bin_dir() + "/" + p)) << p << " not built";
      harness::copy_file(harness::bin_dir() + "/" + p, home + "/" + p);
    }
    ASSERT_EQ(sh("cp " + shq(harness::bin_dir()) + "/signatures/* " + shq(home + "/signatures/")), 0);
    std::string dos_home = "C:" + home;
    for (char& c : dos_home) if (c == '/') c = '\\';
    harness::write_file(home + "/TELMOX.INI", dos_home + "\\SCAN.EXE\r\n" + dos_home +
                                                  "\\ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n");
  }

  harness::Result run(const std::string& spec) {
    harness::Options o;
    o.argv = {home + "/telmox", spec};
    o.cwd = start;
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", home + "/signatures"}};
    return harness::run(o);
  }

  // The log's part about one archive.
  std::string entry(const std::string& archive) {
    std::string log = harness::read_file(home + "/TELMOX.LOG");
    std::size_t at = log.find("]] Verification of file: " + archive);
    if (at == std::string::npos) return "";
    std::size_t next = log.find("]] Verification of file: ", at + 1);
    return log.substr(at, next == std::string::npos ? std::string::npos : next - at);
  }

  TempDir t;
  std::string home, start;
};

TEST_F(ArjThroughTelmox, ReadOnlyAndDotNamedMembersNeitherStopTheRunNorGoUnscanned) {
  harness::write_file(t / "src/ro.txt", "read-only\n", 0444);
  harness::write_file(t / "src/own.txt", "read-only, for its owner only\n", 0400);
  ASSERT_EQ(sh("chmod 0400 " + shq(t / "src/own.txt")), 0);
  arj_add(t / "src", "../IN/A_RO.ARJ ro.txt own.txt");
  ASSERT_EQ(sh("mkdir -p " + shq(t / "src/www")), 0);
  harness::write_file(t / "src/www/.htaccess", harness::eicar());
  arj_add(t / "src", "-r ../IN/B_DOT.ARJ www");
  harness::write_file(t / "src/eicar.com", harness::eicar());
  arj_add(t / "src", "../IN/C_NEXT.ARJ eicar.com");

  harness::Result r = run("*.ARJ");
  EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console) << harness::escape(r.err);
  EXPECT_EQ(r.console.find("Runtime error"), std::string::npos) << harness::escape(r.console);
  EXPECT_NE(entry("A_RO.ARJ").find("[\xFB]"), std::string::npos) << harness::escape(entry("A_RO.ARJ"));
  EXPECT_EQ(entry("A_RO.ARJ").find("Eicar"), std::string::npos);
  EXPECT_NE(entry("B_DOT.ARJ").find("htaccess"), std::string::npos) << harness::escape(entry("B_DOT.ARJ"));
  EXPECT_NE(entry("B_DOT.ARJ").find("Eicar-Test-Signature"), std::string::npos);
  EXPECT_NE(entry("C_NEXT.ARJ").find("eicar.com: Eicar-Test-Signature"), std::string::npos)
      << harness::escape(entry("C_NEXT.ARJ"));
  EXPECT_EQ(entries(start), (std::vector<std::string>{"A_RO.ARJ", "B_DOT.ARJ", "C_NEXT.ARJ"}));
}

}  // namespace
