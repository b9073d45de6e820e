// The coverage table: archives whose every byte a run has not examined
// must never read "clean". Each row is an ARJ archive made at test time
// holding the EICAR test file or the marker (a fixed text that a body
// signature of the test's own database names) where the adapters may not
// reach it: in header slack, behind ZIP64 records and data descriptors, in
// a second ZIP or bzip2 stream, around the ARJ archive itself, beyond the
// engine's size limit, inside containers that other readers call damaged.
// telmox runs once over all rows with the real ARJ.EXE and SCAN.EXE, in
// process and through a private clamd (local socket and TCP), and every
// row's word in the results file must be what the row expects; the clean
// controls, the same containers with a plain text file and no damage,
// must stay clean.
//
// The damaged rows are damaged for other readers too, which the test
// checks (at least one must end with an error). What they say (7z t of
// p7zip 16.02, bsdtar -tf of libarchive 3.6.2, unzip -t of UnZip 6.00):
//   ENCCD13, a ZIP whose central directory entry carries flag bit 13 (the
//     central directory encrypted): 7z "Headers Error"; bsdtar and unzip
//     list and test it without a word.
//   ENCCD6, flag bits 0 and 6 (strong encryption): 7z "Headers Error";
//     unzip "skipping: eicar.com unable to get password"; bsdtar lists it.
//   PPMDCUT, a PPMd ZIP with 20 bytes cut out of its middle: 7z "Headers
//     Error", "Data Error : eicar.com"; unzip "missing 20 bytes in
//     zipfile", "start of central directory not found"; bsdtar, which
//     reads the local headers only, lists it.
//   SEVENZB, a 7z with three bytes of its end header changed, and
//     SEVENZF, the same with the end header's CRC and the start header's
//     put right: 7z "Headers Error", "Can't open as archive"; bsdtar
//     "Damaged 7-Zip archive".
//   TARNEG, a tar whose second header gives a negative size (base-256):
//     7z "Headers Error"; bsdtar lists clean.txt, then "Tar entry has
//     negative size".
//   ISONAME, an ISO 9660 image (xorriso, Rock Ridge) whose record for
//     EICAR.COM claims a name longer than the record: 7z "Can't open as
//     archive"; bsdtar "Invalid length of file identifier".
//   ZIPCRC, a ZIP whose member's CRC-32 is wrong in both its headers:
//     7z "CRC Failed"; unzip "bad CRC"; bsdtar "ZIP bad CRC".
//   CABBAD, a CAB (gcab, MSZIP) with one byte of its compressed data
//     changed: 7z "Data Error : other.txt", "Data Error : eicar.com";
//     bsdtar lists both without a word (it does not read the data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/arj_writer.h"
#include "tests/support/clamd_fixture.h"
#include "tests/support/harness.h"
#include "tests/support/scan_world.h"
#include "tests/support/telmox_world.h"

namespace {

namespace tt = telmox_test;
using harness::exists;
using harness::read_file;
using harness::write_file;
using scan_world::sh;

// The marker: found by a body signature anywhere in a file, so also inside
// a larger member, where the hash signature of EICAR cannot match.
const char kMarker[] = "TELMOX coverage marker 5b8e1f: a scan must reach these bytes";
const char kMarkerName[] = "Telmox.Coverage.Marker";

std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Plain text that packs well, with `middle` as one line halfway through.
std::string text_with(const std::string& middle) {
  std::string s;
  char line[80];
  for (int i = 0; i < 400; ++i) {
    if (i == 200) s += middle + "\n";
    std::snprintf(line, sizeof line, "line %04d of plain text that repeats itself\n", i);
    s += line;
  }
  return s;
}

uint32_t le(const std::string& s, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
  return v;
}
void put_le(std::string& s, std::size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) s.at(at + i) = static_cast<char>(v & 0xFF);
}

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// What a row's word must be.
enum class Want {
  kNotClean,  // infected or scan-aborted
  kFailed,    // ARJ.EXE refuses it
  kInfected,  // a control: the undamaged container, the test file inside
  kClean,     // a control: clean content, no damage
};

bool wanted(Want want, const std::string& word) {
  switch (want) {
    case Want::kNotClean: return word == "infected" || word == "scan-aborted";
    case Want::kFailed: return word == "failed";
    case Want::kInfected: return word == "infected";
    case Want::kClean: return word == "clean";
  }
  return false;
}

const char* describe(Want want) {
  switch (want) {
    case Want::kNotClean: return "infected or scan-aborted";
    case Want::kFailed: return "failed";
    case Want::kInfected: return "infected";
    case Want::kClean: return "clean";
  }
  return "?";
}

// The world of the table: telmox in a home of its own, the real ARJ.EXE,
// and the real SCAN.EXE behind a small script that keeps each report, the
// names the scan was shown and the number of results lines written before
// it (which says whose turn it was); a source directory for the makers;
// the database: the bundled signatures and the marker's.
class ScanCoverage : public ::testing::Test {
 protected:
  struct Row {
    std::string name;  // the ARJ archive's name in the start directory
    std::function<void(const std::string& arj)> make;
    Want want;
  };

  static bool tools_here(std::string& why) {
    for (const char* p : {"telmox", "ARJ.EXE", "SCAN.EXE"})
      if (!exists(harness::bin_dir() + "/" + p)) {
        why = std::string(p) + " is not built";
        return false;
      }
    for (const char* p : {"arj", "zip", "unzip", "7z", "bzip2", "python3"})
      if (!installed(p)) {
        why = std::string(p) + " is not installed";
        return false;
      }
    return true;
  }

  void SetUp() override {
    std::string why;
    if (!tools_here(why)) GTEST_SKIP() << why;
    src = world.tmp / "src";
    db = world.tmp / "db";
    cache = world.tmp / "cache";
    sh("mkdir -p " + src + " " + db + " " + cache + " " + world.tmp / "t");
    sh("cp " + harness::bin_dir() + "/signatures/* " + db + "/");
    write_file(db + "/marker.ndb", std::string(kMarkerName) + ":0:*:" + hex(kMarker) + "\n");
    harness::copy_file(harness::bin_dir() + "/ARJ.EXE", world.archiver());
    harness::copy_file(harness::bin_dir() + "/SCAN.EXE", world.tools + "/SCAN.REAL");
    write_file(world.scanner(),
               "#!/bin/sh\n"
               "\"$(dirname \"$0\")/SCAN.REAL\" \"$@\"\n"
               "rc=$?\n"
               "{ echo \"=== after $(wc -l < \"$TELMOX_RESULTS\") exit $rc files:\" $(ls -A); cat ../REPORT.VIR; }"
               " >> \"$(dirname \"$0\")/reports.txt\"\n"
               "exit $rc\n",
               0755);
    write_file(src + "/eicar.com", harness::eicar());
    write_file(src + "/marker.txt", text_with(kMarker));
    write_file(src + "/clean.txt", text_with("nothing to find here"));
    write_file(src + "/other.txt", "another plain text file\r\n");
    // The same time and mode on every run, so that every container made
    // from them has the same bytes.
    sh("cd " + src + " && chmod 644 * && touch -d '2000-01-01 00:00:00 UTC' *");
  }

  // ---------------------------------------------------------------- makers

  // A shell command in the source directory, its output thrown away.
  void in_src(const std::string& cmd) { sh("cd " + src + " && (" + cmd + ") >/dev/null 2>&1"); }
  std::string at(const std::string& name) const { return src + "/" + name; }

  // X.ARJ made by arj from files of the source directory. Neither the
  // files nor the archive show the marker in their raw bytes: a raw match
  // would hide what the row is about, the unpacking.
  void arj_of(const std::string& arj, const std::vector<std::string>& files) {
    std::string names;
    for (const std::string& f : files) {
      names += " " + f;
      EXPECT_EQ(read_file(at(f)).find(kMarker), std::string::npos) << f << " shows the marker";
    }
    in_src("rm -f " + arj + " && arj a -y " + arj + names + " </dev/null");
    ASSERT_TRUE(exists(arj)) << arj;
    EXPECT_EQ(read_file(arj).find(kMarker), std::string::npos) << arj << " shows the marker";
  }

  // A ZIP written to a pipe: zip cannot go back to the local header, so the
  // member "-" gets a data descriptor (and ZIP64 sizes).
  void pipe_zip(const std::string& out, const std::string& file) {
    in_src("rm -f " + out + " && zip -q - - < " + file + " | cat > " + out);
    std::string z = read_file(at(out));
    ASSERT_GE(z.size(), 30u);
    ASSERT_EQ(le(z, 6, 2) & 0x8, 0x8u) << out << ": no data descriptor";
  }

  // The container holds what the row says: `command`, run in the source
  // directory, writes `content` (whatever its exit status: unzip warns of
  // bytes before a ZIP).
  void expect_extracts(const std::string& command, const std::string& content) {
    if (std::system(("cd " + src + " && (" + command + ") >extracted 2>/dev/null").c_str()) == -1) ADD_FAILURE();
    EXPECT_TRUE(read_file(at("extracted")) == content) << command << " does not give the content";
  }

  // A Python 3 script run in the source directory with `args`.
  void python(const std::string& script, const std::string& args) {
    write_file(at("make.py"), script);
    in_src("python3 make.py " + args);
  }

  // A ZIP of `mb` megabytes of zeros followed by `tail`, deflated.
  void zeros_then(const std::string& out, int mb, const std::string& tail) {
    python("import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "  with z.open('big.bin', 'w') as m:\n"
           "    block = bytes(1 << 20)\n"
           "    for _ in range(int(sys.argv[2])): m.write(block)\n"
           "    m.write(open(sys.argv[3], 'rb').read())\n",
           out + " " + std::to_string(mb) + " " + tail);
    const std::string content = read_file(at(tail));
    expect_extracts("unzip -p " + out + " | tail -c " + std::to_string(content.size()), content);
  }

  // What the other readers make of `file` (7z t, bsdtar -tf when
  // installed, unzip -t for a ZIP): for each that ends with a non-zero
  // status, its command and the lines of its output that name the damage.
  std::vector<std::string> damage_reported(const std::string& file) {
    std::vector<std::string> readers;
    std::vector<std::string> commands = {"7z t -bd " + file};
    if (installed("bsdtar")) commands.push_back("bsdtar -tf " + file);
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0) commands.push_back("unzip -tqq " + file);
    for (const std::string& c : commands) {
      const std::string said = world.tmp / "said";
      if (std::system(("cd " + src + " && " + c + " </dev/null >" + said + " 2>&1").c_str()) == 0) continue;
      std::string gist, output = read_file(said);
      for (std::size_t at = 0; at < output.size();) {
        std::size_t end = std::min(output.find('\n', at), output.size());
        std::string line = output.substr(at, end - at);
        at = end + 1;
        bool names_damage = line.find("rror") != std::string::npos || line.find("an't open") != std::string::npos ||
                            line.find("bsdtar:") != std::string::npos || c[0] == 'u';
        if (names_damage && gist.find(line) == std::string::npos) gist += (gist.empty() ? "" : " / ") + line;
      }
      readers.push_back(c + ": " + gist);
    }
    return readers;
  }
  void expect_damage_reported(const std::string& file) {
    EXPECT_FALSE(damage_reported(file).empty()) << file << ": no other reader reports damage; the row is not fair";
  }

  // The basic header of the ARJ archive's main header: byte `at` set to
  // `value`, the header CRC put right.
  void patch_main_header(const std::string& arj, std::size_t at, uint8_t value) {
    std::string a = read_file(arj);
    ASSERT_EQ(le(a, 0, 2), 0xEA60u) << arj;
    std::size_t size = le(a, 2, 2);
    ASSERT_LT(at, size);
    a[4 + at] = static_cast<char>(value);
    put_le(a, 4 + size, hostile::crc32(a.substr(4, size)), 4);
    write_file(arj, a);
  }

  // The ZIP's end record (no comment, no ZIP64 end record).
  std::size_t end_record(const std::string& zip) {
    std::size_t e = zip.size() - 22;
    EXPECT_EQ(zip.compare(e, 4, "PK\x05\x06"), 0) << "no plain end record";
    EXPECT_EQ(zip.find("PK\x06\x06"), std::string::npos) << "a ZIP64 end record";
    return e;
  }

  // The one-member ZIP that Python's zipfile wrote with force_zip64 in the
  // form that Python 3.11.7 writes, whichever Python ran: version 4.5 in
  // both headers, the local header's sizes 0xFFFFFFFF and the real ones in
  // its ZIP64 field only. Debian's 3.11.2 asks for version 2.0 and keeps
  // the sizes in the local header as well, a ZIP the engine reads alike.
  void zip64_form(const std::string& file) {
    std::string z = read_file(at(file));
    ASSERT_EQ(z.compare(0, 4, "PK\x03\x04"), 0);
    ASSERT_EQ(le(z, 30 + le(z, 26, 2), 2), 1u) << "no ZIP64 field in the local header";
    put_le(z, 4, 45, 2);
    put_le(z, 18, 0xFFFFFFFFFFFFFFFFull, 8);
    std::size_t cd = le(z, end_record(z) + 16, 4);
    ASSERT_EQ(z.compare(cd, 4, "PK\x01\x02"), 0);
    z[cd + 4] = 45;
    put_le(z, cd + 6, 45, 2);
    write_file(at(file), z);
  }

  // The ZIP `file` with `bits` set in the flags of its central directory
  // entries (the local headers as they were).
  void flag_central_directory(const std::string& file, uint16_t bits) {
    std::string z = read_file(at(file));
    std::size_t cd = le(z, end_record(z) + 16, 4);
    ASSERT_EQ(z.compare(cd, 4, "PK\x01\x02"), 0);
    put_le(z, cd + 8, le(z, cd + 8, 2) | bits, 2);
    write_file(at(file), z);
  }

  // The first entry's CRC-32 changed, in its local header and in the
  // central directory alike, so that the two still agree.
  void wrong_crc(const std::string& file) {
    std::string z = read_file(at(file));
    std::size_t cd = le(z, end_record(z) + 16, 4);
    ASSERT_EQ(z.compare(cd, 4, "PK\x01\x02"), 0);
    ASSERT_EQ(z.compare(0, 4, "PK\x03\x04"), 0);
    put_le(z, 14, le(z, 14, 4) ^ 0x5A5A5A5A, 4);
    put_le(z, cd + 16, le(z, cd + 16, 4) ^ 0x5A5A5A5A, 4);
    write_file(at(file), z);
  }

  // The ZIP written to a pipe, split around the ARJ archive: its local part
  // before the ARJ main header, its central directory and end record after
  // the end marker, the directory's offset counted from the start of the
  // whole file, so that unzip on X.ARJ extracts the member.
  void split_around(const std::string& arj, const std::string& file) {
    pipe_zip("split.zip", file);
    arj_of(at("mid.arj"), {"other.txt"});
    std::string z = read_file(at("split.zip")), middle = read_file(at("mid.arj"));
    std::size_t e = end_record(z), cd = le(z, e + 16, 4);
    std::string tail = z.substr(cd);
    put_le(tail, e - cd + 16, cd + middle.size(), 4);
    write_file(arj, z.substr(0, cd) + middle + tail);
    expect_extracts("unzip -p " + arj, read_file(at(file)));
  }

  // The 7z `file` with three bytes in the middle of its end header changed;
  // with `fix_crc`, the end header's CRC and the start header's put right.
  void damage_7z(const std::string& file, bool fix_crc) {
    std::string s = read_file(at(file));
    ASSERT_EQ(s.compare(0, 6, "7z\xBC\xAF\x27\x1C"), 0);
    std::size_t next = 32 + le(s, 12, 4), size = le(s, 20, 4);
    ASSERT_LE(next + size, s.size());
    ASSERT_GE(size, 6u);
    for (std::size_t i = 0; i < 3; ++i) s[next + size / 2 + i] = static_cast<char>(s[next + size / 2 + i] ^ 0x5A);
    if (fix_crc) {
      put_le(s, 28, hostile::crc32(s.substr(next, size)), 4);
      put_le(s, 8, hostile::crc32(s.substr(12, 20)), 4);
    }
    write_file(at(file), s);
  }

  // A tar of clean.txt, filler.txt and `last`; with `negative`, the
  // header of filler.txt gives its size as -512 in base-256, its checksum
  // put right.
  void tar_of(const std::string& out, const std::string& last, bool negative) {
    write_file(at("filler.txt"), std::string(1000, 'f'));
    python("import sys, tarfile\n"
           "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
           "  for name in sys.argv[2:]: t.add(name)\n",
           out + " clean.txt filler.txt " + last);
    if (!negative) return;
    std::string t = read_file(at(out));
    std::size_t header = 512 + (read_file(at("clean.txt")).size() + 511) / 512 * 512;
    ASSERT_EQ(t.compare(header, 10, "filler.txt"), 0);
    std::string size(12, '\xFF');
    size[10] = '\xFE';
    size[11] = '\x00';
    t.replace(header + 124, 12, size);
    t.replace(header + 148, 8, 8, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(t[header + i]);
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum);
    t.replace(header + 148, 7, std::string(field, 6) + '\0');
    write_file(at(out), t);
  }

  // An ISO 9660 image holding `file`; with `overflow`, the directory
  // record of the file claims a name longer than the record itself.
  void iso_of(const std::string& out, const std::string& file, bool overflow) {
    in_src("rm -rf isodir " + out + " && mkdir isodir && cp " + file + " isodir/ && xorriso -as mkisofs -quiet -o " +
           out + " isodir");
    if (!overflow) return;
    std::string iso = read_file(at(out));
    const std::size_t pvd = 16 * 2048;
    ASSERT_GT(iso.size(), pvd + 2048);
    ASSERT_EQ(iso.compare(pvd + 1, 5, "CD001"), 0);
    std::size_t root = std::size_t(le(iso, pvd + 156 + 2, 4)) * 2048, length = le(iso, pvd + 156 + 10, 4);
    std::string name = file;
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    bool found = false;
    for (std::size_t r = root; r < root + length && !found;) {
      std::size_t len = static_cast<unsigned char>(iso.at(r));
      if (len == 0) {
        r = (r / 2048 + 1) * 2048;
        continue;
      }
      if (iso.compare(r + 33, name.size(), name) == 0) {
        iso[r + 32] = static_cast<char>(std::min<std::size_t>(255, len - 33 + 100));
        found = true;
      }
      r += len;
    }
    ASSERT_TRUE(found) << "no directory record for " << name << " in " << out;
    write_file(at(out), iso);
  }

  // A CAB of other.txt and `file`, compressed with MSZIP; with `damage`,
  // one byte of the compressed data, after its first block's header,
  // changed.
  void cab_of(const std::string& out, const std::string& file, bool damage) {
    in_src("rm -f " + out + " && gcab -c -z " + out + " other.txt " + file);
    if (!damage) return;
    std::string cab = read_file(at(out));
    ASSERT_GT(cab.size(), 44u);
    ASSERT_EQ(cab.compare(0, 4, "MSCF"), 0);
    const std::size_t data = le(cab, 36, 4);  // the first folder's first data block
    ASSERT_LT(data + 8 + 40, cab.size());
    cab[data + 8 + 32] = static_cast<char>(cab[data + 8 + 32] ^ 0x55);
    write_file(at(out), cab);
  }

  // ---------------------------------------------------------------- the table

  // A PPMd ZIP, a 7z (LZMA, its header packed), each of one file.
  void ppmd(const std::string& file) { in_src("rm -f data.zip && 7z a -bd -tzip -mm=PPMd data.zip " + file); }
  void seven(const std::string& file) { in_src("rm -f data.7z && 7z a -bd data.7z " + file); }

  // Every maker runs later, so each captures only `this` and copies.
  std::vector<Row> rows() {
    std::vector<Row> t;
    auto row = [&t](const std::string& name, Want want, std::function<void(const std::string&)> make) {
      t.push_back({name, std::move(make), want});
    };

    // The main header claims more chapters than arj accepts: arj ends with
    // its own code 12 before it extracts anything.
    row("CHAPTER.ARJ", Want::kFailed, [this](const std::string& arj) {
      arj_of(arj, {"eicar.com"});
      patch_main_header(arj, 29, 251);
    });
    row("PLAIN.ARJ", Want::kClean, [this](const std::string& arj) { arj_of(arj, {"clean.txt"}); });

    // A ZIP holding EICAR in the slack of a basic header, after the
    // comment's NUL, where the header CRC covers it.
    for (const bool main : {false, true}) {
      row(main ? "SLACKMAI.ARJ" : "SLACKMEM.ARJ", Want::kNotClean, [this, main](const std::string& arj) {
        in_src("rm -f slack.zip && zip -q -X slack.zip eicar.com");
        hostile::Archive a;
        a.members = {hostile::stored_file("readme.txt", "plain text\r\n")};
        (main ? a.slack : a.members[0].slack) = read_file(at("slack.zip"));
        write_file(arj, hostile::write_archive(a));
      });
    }

    // ZIP64, the marker deflated inside: by zip -fz, and by Python's zipfile.
    for (const bool clean : {false, true}) {
      const std::string file = clean ? "clean.txt" : "marker.txt";
      const Want want = clean ? Want::kClean : Want::kNotClean;
      const std::string c = clean ? "C" : "";
      row("ZIP64FZ" + c + ".ARJ", want, [this, file](const std::string& arj) {
        in_src("rm -f data.zip && zip -q -X -fz data.zip " + file);
        expect_extracts("unzip -p data.zip", read_file(at(file)));
        arj_of(arj, {"data.zip"});
      });
      row("ZIP64PY" + c + ".ARJ", want, [this, file](const std::string& arj) {
        python("import sys, zipfile\n"
               "with zipfile.ZipFile('data.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "  with z.open(sys.argv[1], 'w', force_zip64=True) as m: m.write(open(sys.argv[1], 'rb').read())\n",
               file);
        zip64_form("data.zip");
        expect_extracts("unzip -p data.zip", read_file(at(file)));
        arj_of(arj, {"data.zip"});
      });
      // A ZIP written to a pipe.
      row("PIPE" + c + ".ARJ", want, [this, file](const std::string& arj) {
        pipe_zip("data.zip", file);
        expect_extracts("unzip -p data.zip", read_file(at(file)));
        arj_of(arj, {"data.zip"});
      });
      // A clean ZIP followed by a second ZIP that holds the marker.
      row("CONCAT" + c + ".ARJ", want, [this, file](const std::string& arj) {
        in_src("rm -f a.zip b.zip && zip -q -X a.zip other.txt && zip -q -X b.zip " + file +
               " && cat a.zip b.zip > data.zip");
        expect_extracts("unzip -p data.zip", read_file(at(file)));
        arj_of(arj, {"data.zip"});
      });
      // Bytes before a ZIP with data descriptors: 100 junk bytes, and a
      // self-extractor's layout, "MZ" and 3,000 bytes of program.
      row("JUNK" + c + ".ARJ", want, [this, file](const std::string& arj) {
        pipe_zip("p.zip", file);
        write_file(at("data.zip"), std::string(100, '\x5A') + read_file(at("p.zip")));
        expect_extracts("unzip -p data.zip", read_file(at(file)));
        arj_of(arj, {"data.zip"});
      });
      row("SFX" + c + ".ARJ", want, [this, file](const std::string& arj) {
        pipe_zip("p.zip", file);
        std::string program = "MZ";
        for (int i = 0; i < 3000; ++i) program.push_back(static_cast<char>((i * 7919) >> 3));
        write_file(at("data.exe"), program + read_file(at("p.zip")));
        expect_extracts("unzip -p data.exe", read_file(at(file)));
        arj_of(arj, {"data.exe"});
      });
      // The ZIP split around the ARJ archive.
      row("SPLIT" + c + ".ARJ", want, [this, file](const std::string& arj) { split_around(arj, file); });
      // A bzip2 file of two streams, the marker in the second.
      row("BZ2TWO" + c + ".ARJ", want, [this, file](const std::string& arj) {
        in_src("bzip2 -c other.txt > data.bz2 && bzip2 -c " + file + " >> data.bz2");
        expect_extracts("bzip2 -dc data.bz2", read_file(at("other.txt")) + read_file(at(file)));
        arj_of(arj, {"data.bz2"});
      });
    }

    // 150 MB of zeros, then the marker: beyond the engine's 100 MB a file.
    // 50 MB is within it.
    row("BIG150.ARJ", Want::kNotClean, [this](const std::string& arj) {
      zeros_then("big.zip", 150, "marker.txt");
      arj_of(arj, {"big.zip"});
    });
    row("BIG50.ARJ", Want::kInfected, [this](const std::string& arj) {
      zeros_then("big.zip", 50, "marker.txt");
      arj_of(arj, {"big.zip"});
    });
    row("BIG50C.ARJ", Want::kClean, [this](const std::string& arj) {
      zeros_then("big.zip", 50, "clean.txt");
      arj_of(arj, {"big.zip"});
    });

    // A ZIP whose central directory entry is marked encrypted: the central
    // directory itself (bit 13), strong encryption (bits 0 and 6).
    for (const auto& [name, bits] : {std::pair<std::string, uint16_t>{"ENCCD13.ARJ", 0x2000},
                                     std::pair<std::string, uint16_t>{"ENCCD6.ARJ", 0x0041}}) {
      row(name, Want::kNotClean, [this, bits](const std::string& arj) {
        in_src("rm -f data.zip && zip -q -X data.zip eicar.com");
        flag_central_directory("data.zip", bits);
        expect_damage_reported("data.zip");
        arj_of(arj, {"data.zip"});
      });
    }
    row("ZIP.ARJ", Want::kInfected, [this](const std::string& arj) {
      in_src("rm -f data.zip && zip -q -X data.zip eicar.com");
      arj_of(arj, {"data.zip"});
    });
    row("ZIPC.ARJ", Want::kClean, [this](const std::string& arj) {
      in_src("rm -f data.zip && zip -q -X data.zip clean.txt");
      arj_of(arj, {"data.zip"});
    });
    // A ZIP whose member does not match its CRC-32 (the engine does not
    // check it).
    row("ZIPCRC.ARJ", Want::kNotClean, [this](const std::string& arj) {
      in_src("rm -f data.zip && zip -q -X data.zip clean.txt");
      wrong_crc("data.zip");
      expect_damage_reported("data.zip");
      arj_of(arj, {"data.zip"});
    });

    // A PPMd ZIP, whole and with 20 bytes cut out of its middle.
    row("PPMD.ARJ", Want::kInfected, [this](const std::string& arj) {
      ppmd("eicar.com");
      arj_of(arj, {"data.zip"});
    });
    row("PPMDCUT.ARJ", Want::kNotClean, [this](const std::string& arj) {
      ppmd("eicar.com");
      std::string z = read_file(at("data.zip"));
      std::size_t middle = z.size() / 2;
      write_file(at("data.zip"), z.substr(0, middle - 10) + z.substr(middle + 10));
      expect_damage_reported("data.zip");
      arj_of(arj, {"data.zip"});
    });
    row("PPMDC.ARJ", Want::kClean, [this](const std::string& arj) {
      ppmd("clean.txt");
      arj_of(arj, {"data.zip"});
    });

    // A 7z whose end header is damaged, its CRC left wrong or put right.
    row("SEVENZ.ARJ", Want::kInfected, [this](const std::string& arj) {
      seven("eicar.com");
      arj_of(arj, {"data.7z"});
    });
    for (const bool fix : {false, true}) {
      row(fix ? "SEVENZF.ARJ" : "SEVENZB.ARJ", Want::kNotClean, [this, fix](const std::string& arj) {
        seven("eicar.com");
        damage_7z("data.7z", fix);
        expect_damage_reported("data.7z");
        arj_of(arj, {"data.7z"});
      });
    }
    row("SEVENZC.ARJ", Want::kClean, [this](const std::string& arj) {
      seven("clean.txt");
      arj_of(arj, {"data.7z"});
    });

    // A tar with a negative size in the header after a clean member.
    row("TAR.ARJ", Want::kInfected, [this](const std::string& arj) {
      tar_of("data.tar", "eicar.com", false);
      arj_of(arj, {"data.tar"});
    });
    row("TARNEG.ARJ", Want::kNotClean, [this](const std::string& arj) {
      tar_of("data.tar", "eicar.com", true);
      expect_damage_reported("data.tar");
      arj_of(arj, {"data.tar"});
    });
    row("TARC.ARJ", Want::kClean, [this](const std::string& arj) {
      tar_of("data.tar", "other.txt", false);
      arj_of(arj, {"data.tar"});
    });

    // An ISO 9660 image whose directory record overflows.
    if (installed("xorriso")) {
      row("ISO.ARJ", Want::kInfected, [this](const std::string& arj) {
        iso_of("data.iso", "eicar.com", false);
        arj_of(arj, {"data.iso"});
      });
      row("ISONAME.ARJ", Want::kNotClean, [this](const std::string& arj) {
        iso_of("data.iso", "eicar.com", true);
        expect_damage_reported("data.iso");
        arj_of(arj, {"data.iso"});
      });
      row("ISOC.ARJ", Want::kClean, [this](const std::string& arj) {
        iso_of("data.iso", "clean.txt", false);
        arj_of(arj, {"data.iso"});
      });
    } else {
      left_out = "the ISO 9660 rows were left out: xorriso is not installed (package xorriso)";
    }

    // A CAB (MSZIP) with the test file, and one whose compressed data has
    // a byte changed.
    if (installed("gcab")) {
      row("CAB.ARJ", Want::kInfected, [this](const std::string& arj) {
        cab_of("data.cab", "eicar.com", false);
        arj_of(arj, {"data.cab"});
      });
      row("CABBAD.ARJ", Want::kNotClean, [this](const std::string& arj) {
        cab_of("data.cab", "eicar.com", true);
        expect_damage_reported("data.cab");
        arj_of(arj, {"data.cab"});
      });
      row("CABC.ARJ", Want::kClean, [this](const std::string& arj) {
        cab_of("data.cab", "clean.txt", false);
        arj_of(arj, {"data.cab"});
      });
    } else {
      left_out += (left_out.empty() ? "" : "; ") +
                  std::string("the CAB rows were left out: gcab is not installed (package gcab)");
    }
    return t;
  }

  // Makes every row's archive in the start directory.
  void make_rows() {
    table = rows();
    for (const Row& r : table) {
      SCOPED_TRACE(r.name);
      r.make(world.start + "/" + r.name);
      ASSERT_TRUE(exists(world.start + "/" + r.name)) << r.name << " not made";
    }
  }

  // ---------------------------------------------------------------- the run

  struct Turn {
    std::string word, log, report;
  };

  // One telmox run over '*.ARJ' with `env` added; each archive's word in
  // the results file, its part of TELMOX.LOG and SCAN.EXE's report for it.
  std::map<std::string, Turn> run(const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string results = world.tmp / "results.tsv", reports = world.tools + "/reports.txt";
    harness::remove_tree(results);
    harness::remove_tree(reports);
    harness::Options o = world.options({"*.ARJ"});
    o.pty = false;
    o.timeout_ms = 240000;
    o.env = {{"SCAN_EXE_DATABASE", db},
             {"TELMOX_RESULTS", results},
             {"XDG_CACHE_HOME", cache},
             {"TMPDIR", world.tmp / "t"}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 0) << harness::escape(r.console);

    std::map<std::string, Turn> turns;
    std::vector<std::string> order;
    std::string lines = exists(results) ? read_file(results) : "";
    for (std::size_t at = 0; at < lines.size();) {
      std::size_t end = lines.find('\n', at);
      std::string line = lines.substr(at, end - at);
      at = end == std::string::npos ? lines.size() : end + 1;
      std::size_t tab = line.find('\t');
      std::string path = line.substr(0, tab), name = path.substr(path.rfind('/') + 1);
      turns[name].word = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      order.push_back(name);
    }
    // The log's last session, one part per heading.
    std::string log = exists(world.log_path()) ? world.log() : "";
    log = log.substr(std::min(log.size(), log.rfind("Session start: ")));
    const std::string heading = "]] Verification of file: ";
    for (std::size_t at = log.find(heading); at != std::string::npos;) {
      std::size_t next = log.find(heading, at + 1);
      std::string part = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
      std::string name = part.substr(heading.size(), part.find('.', heading.size() + 1) + 4 - heading.size());
      turns[name].log = part;
      at = next;
    }
    // Each report kept by the script, by the number of results lines
    // written before it.
    std::string kept = exists(reports) ? read_file(reports) : "";
    for (std::size_t at = kept.find("=== after "); at != std::string::npos;) {
      std::size_t next = kept.find("=== after ", at + 1);
      std::string part = kept.substr(at, next == std::string::npos ? std::string::npos : next - at);
      std::size_t turn = std::strtoul(part.c_str() + 10, nullptr, 10);
      if (turn < order.size()) turns[order[turn]].report += part;
      at = next;
    }
    return turns;
  }

  // Every row's word is what the row wants; for each that is not, its
  // name, word, part of the log and SCAN.EXE's report.
  void check(const std::map<std::string, Turn>& turns, const std::string& how) {
    int wrong = 0;
    std::string summary;
    for (const Row& r : table) {
      auto it = turns.find(r.name);
      std::string word = it == turns.end() ? "(no line)" : it->second.word;
      summary += "  " + r.name + std::string(14 - std::min<std::size_t>(13, r.name.size()), ' ') + word + "\n";
      if (wanted(r.want, word)) continue;
      ++wrong;
      ADD_FAILURE() << how << ": " << r.name << " reads " << word << ", wanted " << describe(r.want) << "\n"
                    << "TELMOX.LOG:\n"
                    << (it == turns.end() ? "" : harness::escape(it->second.log)) << "\nSCAN.EXE's report:\n"
                    << (it == turns.end() ? "" : it->second.report);
    }
    std::printf("%s: %d of %zu rows as wanted\n%s", how.c_str(), int(table.size()) - wrong, table.size(),
                summary.c_str());
  }

  tt::World world;
  std::string src, db, cache;
  std::vector<Row> table;
  std::string left_out;  // rows the host cannot make, and why
};

TEST_F(ScanCoverage, NoRowReadsCleanInProcess) {
  make_rows();
  if (HasFatalFailure()) return;
  check(run({}), "in process");
  if (!left_out.empty()) GTEST_SKIP() << left_out;
}

TEST_F(ScanCoverage, NoRowReadsCleanThroughClamd) {
  if (!exists(clamd_fixture::kClamd)) GTEST_SKIP() << clamd_fixture::kClamd << " missing (package clamav-daemon)";
  make_rows();
  if (HasFatalFailure()) return;
  clamd_fixture::Clamd clamd("", db);
  REQUIRE_CLAMD(clamd);
  check(run({{"SCAN_EXE_CLAMD", clamd.local}}), "clamd, local socket");
  check(run({{"SCAN_EXE_CLAMD", clamd.tcp}}), "clamd, TCP");
  if (!left_out.empty()) GTEST_SKIP() << left_out;
}

// A clamd whose file limit is below the in-process engine's would call
// clean the members it passes over: SCAN.EXE refuses it, naming the
// setting, and the archive's scan is not completed.
TEST_F(ScanCoverage, ClamdWithASmallerFileLimitIsRefused) {
  if (!exists(clamd_fixture::kClamd)) GTEST_SKIP() << clamd_fixture::kClamd << " missing (package clamav-daemon)";
  clamd_fixture::Clamd clamd("MaxFileSize 25M\n", db);
  REQUIRE_CLAMD(clamd);
  arj_of(world.start + "/PLAIN.ARJ", {"clean.txt"});
  const std::string work = world.tmp / "scan/WORK";
  sh("mkdir -p " + work + " && cp " + at("clean.txt") + " " + work + "/");
  for (const std::string& address : {clamd.local, clamd.tcp}) {
    SCOPED_TRACE(address);
    harness::Options o;
    o.argv = {world.tools + "/SCAN.REAL", ".", scan_world::kNoMemory, "..\\report.vir"};
    o.cwd = work;
    o.pty = false;
    o.env = {{"SCAN_EXE_DATABASE", db}, {"SCAN_EXE_CLAMD", address}, {"XDG_CACHE_HOME", cache}};
    harness::Result r = harness::run(o);
    EXPECT_EQ(r.exit_code, 2) << r.console;
    std::vector<std::string> body = scan_world::body(read_file(world.tmp / "scan/REPORT.VIR"));
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0].rfind("SCAN.EXE: the clamd at " + address + " ", 0), 0u) << body[0];
    EXPECT_NE(body[0].find("MaxFileSize"), std::string::npos) << body[0];

    std::map<std::string, Turn> turns = run({{"SCAN_EXE_CLAMD", address}});
    EXPECT_EQ(turns["PLAIN.ARJ"].word, "scan-aborted") << turns["PLAIN.ARJ"].report;
  }
}

}  // namespace
