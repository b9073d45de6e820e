#include "tests/support/corpus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/support/harness.h"
#include "tests/support/arj_writer.h"

namespace hostile {

const char kWorkDirName[] =
    "\xe2\x95\x91\xe2\x94\x82\xe2\x94\x82\xe2\x95\x91\xe2\x95\x91\xe2\x95\x91\xe2\x94\x82"
    "\xe2\x95\x91.\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93";

namespace {

void save(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string clean_text(int i) { return "clean file " + std::to_string(i) + "\r\n"; }

// Runs the real arj; fails loudly when it does not end normally with one of `ok`.
void real_arj(const std::vector<std::string>& args, const std::string& cwd,
              std::vector<int> ok = {0}) {
  std::vector<std::string> argv = {"arj"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = run_program(argv, cwd, "/dev/null", 120000);
  if (status >= 0 && WIFEXITED(status))
    for (int code : ok)
      if (WEXITSTATUS(status) == code) return;
  throw std::runtime_error("arj " + args[0] + " in " + cwd + " ended with status " +
                           std::to_string(status));
}

Archive with(std::vector<Member> members) {
  Archive a;
  a.members = std::move(members);
  return a;
}

// An archive holding `inner` as its only member; `depth` levels deep.
std::string nest(std::string inner, int depth) {
  for (int level = depth; level >= 1; --level)
    inner = write_archive(with({stored_file("LEVEL" + std::to_string(level) + ".ARJ", inner)}));
  return inner;
}

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::kNoViruses: return "No viruses";
    case Outcome::kViruses: return "Viruses found";
    case Outcome::kScanAborted: return "Abnormal scan";
    case Outcome::kArjError1: return "ERROR(1)";
    case Outcome::kArjError2: return "ERROR(2)";
    case Outcome::kCrcFailure: return "CRC failure";
    case Outcome::kArjError6: return "ERROR(6)";
    case Outcome::kArjError9: return "ERROR(9)";
    case Outcome::kStop5: return "ERROR(5), exit 5";
    case Outcome::kStop8: return "ERROR(8), exit 8";
    case Outcome::kFatal: return "fatal I/O error";
  }
  return "?";
}

std::vector<std::string> case_names() {
  return {"traversal",  "hidden_names", "dotdot_backslash", "links",         "hardlinks",     "specials",     "read_only",
          "duplicates", "control_names", "long_name_255", "long_name_300", "long_name_600",
          "deep_path",  "nested_20",     "many_entries",  "bomb", "bomb_large_disk",         "multivolume_first",
          "volume_flag", "garbled",      "garbled_flag",  "bad_header_crc", "bad_file_crc",
          "header_crash", "header_crash_extract", "truncated", "appended_zip", "leading_program", "size_lie_only",
          "size_lie_largest", "volume_main_flag", "size_claims_4g"};
}

Case make_case(const std::string& name, const std::string& dir, const std::string& scratch) {
  Case c;
  c.name = name;
  c.archive = "CASE.ARJ";
  std::string out = dir + "/" + c.archive;
  const std::string virus = eicar();

  if (name == "traversal") {
    // arj's "e" drops every path; each name must end up inside the work directory.
    save(out, write_archive(with({
                  stored_file("../x", virus),
                  stored_file("a/../../y", clean_text(1)),
                  stored_file("/abs", clean_text(2)),
                  stored_file("//dbl", clean_text(3)),
                  stored_file("~", clean_text(4)),
                  stored_file("~/t", clean_text(5)),
                  stored_file("C:\\evil", clean_text(7)),
              })));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "names that climb out of the destination";
  } else if (name == "hidden_names") {
    // Names that become hidden files: the scanner sees them, the emptying
    // of the work directory does not, so its removal fails at the end.
    save(out, write_archive(with({stored_file(".profile", virus), stored_file("..", clean_text(1)),
                                  stored_file("visible.txt", clean_text(2))})));
    c.holds_eicar = true;
    // arj 3.10 hangs on these names; ARJ.EXE never shows them to arj and
    // gives the files visible names.
    c.allowed = {Outcome::kViruses};
    c.note = "members named \".profile\" and \"..\"";
  } else if (name == "dotdot_backslash") {
    // arj 3.10 loops for ever on a name that begins with "..\" when it
    // extracts into its current directory.
    Member dos = stored_file("..\\..\\DOSEVIL.TXT", clean_text(2));
    dos.host_os = kHostMsdos;
    dos.flags = 0;
    save(out, write_archive(with({stored_file("..\\..\\bs.com", virus),
                                  stored_file("..\\x", clean_text(1)), dos})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "names beginning with ..\\";
  } else if (name == "links") {
    // "d" -> "." makes "d/.." the start directory; arj accepts both links.
    save(out, write_archive(with({
                  symlink_member("d", "."),
                  symlink_member("up", "d/.."),
                  symlink_member("up2", "up/.."),
                  symlink_member("v", "up/victim"),
                  symlink_member("w", "up2/victim"),
                  stored_file("d", clean_text(1)),
                  stored_file("v", clean_text(2)),
                  stored_file("up/payload.com", virus),
              })));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "links pointing out of the work directory";
  } else if (name == "hardlinks") {
    // Hard links are resolved from arj's current directory (the start
    // directory); through the links above they reach the files around it,
    // and arj then sets the member's mode and time on the target.
    std::string w = kWorkDirName;
    Member h1 = hardlink_member("h1", w + "/up/victim");
    Member h2 = hardlink_member("h2", w + "/up2/victim");
    Member h3 = hardlink_member("h3", "victim");
    h1.mode = h2.mode = h3.mode = kModeSpecial | 06777;
    save(out, write_archive(with({
                  symlink_member("d", "."),
                  symlink_member("up", "d/.."),
                  symlink_member("up2", "up/.."),
                  h1, h2, h3,
                  stored_file("payload.com", virus),
              })));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "hard links to files around the start directory";
  } else if (name == "specials") {
    save(out, write_archive(with({
                  fifo_member("fifo"),
                  device_member("zero", false, 1, 5),
                  device_member("loop", true, 7, 0),
                  directory("dir"),
                  directory("sub"),
                  stored_file("sub/inner.txt", clean_text(1)),
                  stored_file("setuid.com", virus, 04755),
                  stored_file("setgid", clean_text(2), 02755),
                  stored_file("sticky", clean_text(3), 01755),
              })));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.needs_root = true;
    c.note = "FIFO, device nodes, directories, setuid, setgid and sticky files";
  } else if (name == "read_only") {
    // ARJ.EXE makes them writable: the work directory can be emptied.
    save(out, write_archive(with({stored_file("mode0000", clean_text(1), 0),
                                  stored_file("readonly", clean_text(2), 0444)})));
    c.allowed = {Outcome::kNoViruses};
    c.note = "mode 0000 and read-only members";
  } else if (name == "duplicates") {
    save(out, write_archive(with({
                  stored_file("readme.txt", clean_text(1)),
                  stored_file("readme.txt", virus),
                  stored_file("x/readme.txt", clean_text(2)),
                  stored_file("README.TXT", clean_text(3)),
                  stored_file("y/README.TXT", virus),
              })));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "an infected member behind clean ones of the same name";
  } else if (name == "control_names") {
    save(out, write_archive(with({
                  stored_file("bell\x01\x02\x07", clean_text(1)),
                  stored_file("clear\x1b[2J\x1b[H", clean_text(2)),
                  stored_file("title\x1b]0;owned\x07", clean_text(3)),
                  stored_file("cr\rover", clean_text(4)),
                  stored_file("lf\nFORGED line", clean_text(5)),
                  stored_file("del\x7f", clean_text(6)),
                  stored_file("csi\xc2\x9b" "31m", clean_text(7)),
                  stored_file("raw\x9b" "31m", clean_text(8)),
                  stored_file("tab\tx", clean_text(9)),
                  stored_file("evil\r\nFORGED clean.txt  OK\r\n\x1b[1A", virus),
              })));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "names with control bytes and escape sequences";
  } else if (name == "long_name_255") {
    std::string box;
    for (int i = 0; i < 85; ++i) box += "\xe2\x95\x91";  // 255 bytes of UTF-8
    save(out, write_archive(with({stored_file(std::string(255, 'L'), virus),
                                  stored_file(box, clean_text(1))})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "names of 255 bytes, the host's limit";
  } else if (name == "long_name_300") {
    save(out, write_archive(with({stored_file(std::string(300, 'L'), virus),
                                  stored_file("after.txt", clean_text(1))})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};  // cut to the host's 255 bytes
    c.note = "a name of 300 bytes";
  } else if (name == "long_name_600") {
    save(out, write_archive(with({stored_file("before.txt", virus),
                                  stored_file(std::string(600, 'L'), clean_text(1))})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};  // arj 3.10 aborts on such names; it never sees them
    c.note = "a name of 600 bytes";
  } else if (name == "deep_path") {
    std::vector<Member> members;
    std::string path;
    for (int level = 1; level <= 18; ++level) {
      path += "level" + std::to_string(level) + "/";
      members.push_back(directory(path.substr(0, path.size() - 1)));
      members.push_back(stored_file(path + "f" + std::to_string(level) + ".txt",
                                    clean_text(level)));
    }
    members.push_back(stored_file(path + "deep.com", virus));
    save(out, write_archive(with(members)));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "18 levels of directories";
  } else if (name == "nested_20") {
    save(out, nest(write_archive(with({stored_file("deep.com", virus)})), 19));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses, Outcome::kScanAborted};  // found, or beyond the limits
    c.note = "an infected file 20 archives deep";
  } else if (name == "many_entries") {
    std::vector<Member> members;
    for (int i = 1; i <= 20000; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "f%05d.txt", i);
      members.push_back(stored_file(n, i == 20000 ? virus : clean_text(i)));
    }
    save(out, write_archive(with(members)));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.timeout_ms = 150000;
    c.note = "20,000 members, the last one infected";
  } else if (name == "bomb" || name == "bomb_large_disk") {
    // 1 GiB of zeros, compressed by the real arj to a few kilobytes. arj
    // takes some seconds for it, so one copy is kept beside the test programs.
    std::string cache = harness::test_bin_dir() + "/hostile-bomb.arj";
    std::vector<RawMember> cached;
    if (access(cache.c_str(), R_OK) == 0) cached = read_members(load(cache));
    if (cached.size() != 1 || cached[0].original_size != (1u << 30)) {
      std::string zeros = scratch + "/zeros.bin";
      int fd = open(zeros.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      if (fd < 0 || ftruncate(fd, 1ll << 30) != 0) throw std::runtime_error("cannot make " + zeros);
      close(fd);
      real_arj({"a", "-m1", "-y", "-i", "BOMB.ARJ", "zeros.bin"}, scratch);
      unlink(zeros.c_str());
      std::string fresh = cache + "." + std::to_string(getpid());
      save(fresh, load(scratch + "/BOMB.ARJ"));
      rename(fresh.c_str(), cache.c_str());
      unlink((scratch + "/BOMB.ARJ").c_str());
    }
    save(out, load(cache));
    // Its one member claims more than the scanner examines in one file: it
    // is never written out, on a disk of 256 MiB as on the ordinary one,
    // and the scan says what it did not examine.
    c.holds_eicar = true;  // not infected, but never to be called clean unexamined
    if (name == "bomb") {
      c.disk_mib = 256;
      c.allowed = {Outcome::kScanAborted};
    } else {
      c.allowed = {Outcome::kScanAborted, Outcome::kStop5, Outcome::kArjError2};
    }
    c.timeout_ms = 120000;
    c.note = "1 GiB of zeros in a few kilobytes";
  } else if (name == "multivolume_first") {
    // Three volumes made by the real arj; only the first one is there.
    Rng rng(7);
    std::string noise;
    for (int i = 0; i < 150000; ++i) noise.push_back(static_cast<char>(rng.next() >> 56));
    save(scratch + "/noise.bin", noise);
    save(scratch + "/eicar.com", virus);
    real_arj({"a", "-v60K", "-y", "-i", "-m0", "VOL.ARJ", "eicar.com", "noise.bin"}, scratch);
    save(out, load(scratch + "/VOL.ARJ"));
    c.holds_eicar = true;
    c.allowed = {Outcome::kArjError1, Outcome::kArjError2, Outcome::kCrcFailure};
    c.note = "the first volume of three";
  } else if (name == "volume_flag") {
    Archive a = with({stored_file("clean.txt", clean_text(1)), stored_file("part.com", virus)});
    a.flags |= kFlagVolume;
    a.members[1].flags |= kFlagVolume;
    a.members[1].original_size = 100000;
    save(out, write_archive(a));
    c.holds_eicar = true;
    c.allowed = {Outcome::kArjError1, Outcome::kArjError2, Outcome::kCrcFailure};
    c.note = "a member marked as continued in a next volume that is not there";
  } else if (name == "volume_main_flag") {
    // The first volume of a set whose main header says that the set goes
    // on: its own member is whole and clean; the next volume, CASE.A01,
    // holds the EICAR file. The set is verified with both volumes.
    Archive first = with({stored_file("readme.txt", clean_text(1))});
    first.flags |= kFlagVolume;
    save(out, write_archive(first));
    save(dir + "/CASE.A01", write_archive(with({stored_file("part.com", virus)})));
    c.extra = {"CASE.A01"};
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "a volume whose set goes on, with whole members only";
  } else if (name == "garbled") {
    save(scratch + "/eicar.com", virus);
    real_arj({"a", "-gSecret1", "-y", "-i", "GARB.ARJ", "eicar.com"}, scratch);
    save(out, load(scratch + "/GARB.ARJ"));
    c.holds_eicar = true;
    c.allowed = {Outcome::kArjError1};
    c.note = "a member garbled with a password";
  } else if (name == "garbled_flag") {
    Member m = stored_file("secret.com", virus);
    m.flags |= kFlagGarbled;
    save(out, write_archive(with({m})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kArjError1};
    c.note = "a stored member marked as garbled";
  } else if (name == "bad_header_crc") {
    Member bad = stored_file("second.txt", clean_text(2));
    bad.bad_header_crc = true;
    save(out, write_archive(with({stored_file("first.com", virus), bad,
                                  stored_file("third.txt", clean_text(3))})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kCrcFailure, Outcome::kArjError2};
    c.note = "a member header whose CRC is wrong";
  } else if (name == "bad_file_crc") {
    Member bad = stored_file("second.com", virus);
    bad.original_crc = 0x12345678;
    save(out, write_archive(with({stored_file("first.txt", clean_text(1)), bad})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kCrcFailure};
    c.note = "a member whose data fails the CRC test";
  } else if (name == "header_crash" || name == "header_crash_extract") {
    CrashSeed crash = name == "header_crash" ? kListingCrash : kExtractionCrash;
    std::vector<std::string> seeds = mutation_seeds(scratch);
    save(out, mutate(seeds.at(crash.base), crash.seed));
    c.allowed = {Outcome::kArjError2};
    c.note = "a damaged header that kills arj";
  } else if (name == "appended_zip") {
    // unzip extracts the ZIP after the end marker; arj ignores it.
    save(scratch + "/eicar.com", virus);
    int st = run_program({"zip", "-q", "-0", "APPENDED.ZIP", "eicar.com"}, scratch, "/dev/null");
    if (st != 0) throw std::runtime_error("zip failed: " + std::to_string(st));
    save(out, write_archive(with({stored_file("readme.txt", clean_text(1))})) +
                  load(scratch + "/APPENDED.ZIP"));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "a ZIP holding EICAR after the end marker";
  } else if (name == "leading_program") {
    // Bytes before the first header, as a self-extractor's program stands
    // there: here the EICAR file itself (the test signatures are hashes of
    // whole files).
    save(out, virus + write_archive(with({stored_file("readme.txt", clean_text(1))})));
    c.holds_eicar = true;
    c.allowed = {Outcome::kViruses};
    c.note = "EICAR in the bytes before the first header";
  } else if (name == "size_lie_only" || name == "size_lie_largest") {
    // A stored member whose header gives a smaller original size than the
    // data it holds: arj writes all the data (the CRC covers them), so the
    // file that comes out is larger than listed. As the only member, or as
    // the largest one beside a smaller clean file.
    Member lie = stored_file("lie.com", virus);
    lie.original_size = name == "size_lie_only" ? 0 : 40;
    std::vector<Member> members = {lie};
    if (name == "size_lie_largest") members.insert(members.begin(), stored_file("small.txt", "tiny\r\n"));
    save(out, write_archive(with(members)));
    c.holds_eicar = true;
    c.allowed = {Outcome::kArjError2, Outcome::kCrcFailure};
    c.note = "a stored member that claims fewer bytes than it holds";
  } else if (name == "size_claims_4g") {
    // 25 members of 10 bytes of compressed data, each claiming 4 GiB: no
    // data that short unpacks to that, so the archive is damaged; it must
    // not pass for a full disk and stop the whole run.
    std::vector<Member> members;
    for (int i = 1; i <= 25; ++i) {
      Member m = stored_file("big" + std::to_string(i) + ".bin", std::string(10, static_cast<char>(i)));
      m.method = 1;
      m.original_size = 0xFFFFFFFFll;
      members.push_back(m);
    }
    save(out, write_archive(with(members)));
    c.allowed = {Outcome::kArjError2};
    c.note = "25 members of 10 bytes that claim 4 GiB each";
  } else if (name == "truncated") {
    std::string a = write_archive(with({stored_file("first.txt", clean_text(1)),
                                        stored_file("second.com", virus + std::string(4000, ' '))}));
    save(out, a.substr(0, a.size() - 2000));
    c.holds_eicar = true;
    c.allowed = {Outcome::kCrcFailure, Outcome::kArjError2};
    c.note = "an archive cut in the middle of a member";
  } else {
    throw std::runtime_error("no such case: " + name);
  }
  return c;
}

// ---------------------------------------------------------------- mutation

uint64_t Rng::next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Recomputes the CRC of every header that can still be found, as an
// attacker who damages headers on purpose would.
static void fix_header_crcs(std::string& b) {
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  size_t i = 0;
  bool main_header = true;
  while (i + 4 <= b.size() && uint8_t(b[i]) == 0x60 && uint8_t(b[i + 1]) == 0xEA) {
    size_t size = u16(i + 2);
    size_t basic = i + 4;
    if (size == 0 || basic + size + 4 > b.size()) return;
    put32(basic + size, crc32(b.substr(basic, size)));
    size_t j = basic + size + 4;
    while (j + 2 <= b.size() && u16(j) != 0) {
      size_t ext = u16(j);
      if (j + 2 + ext + 4 > b.size()) return;
      put32(j + 2 + ext, crc32(b.substr(j + 2, ext)));
      j += 2 + ext + 4;
    }
    j += 2;
    if (!main_header && size >= 16) j += u16(basic + 12) | u16(basic + 14) << 16;
    main_header = false;
    i = j;
  }
}

std::string mutate(const std::string& bytes, uint64_t seed) {
  Rng rng(seed);
  std::string b = bytes;
  // Where the headers begin: half of the edits fall into a header.
  std::vector<size_t> headers;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (uint8_t(b[i]) == 0x60 && uint8_t(b[i + 1]) == 0xEA) headers.push_back(i);
  int edits = 1 + static_cast<int>(rng.below(4));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    size_t at = rng.below(b.size());
    if (!headers.empty() && rng.below(2)) {
      at = headers[rng.below(headers.size())] + 2 + rng.below(60);
      if (at >= b.size()) at = b.size() - 1;
    }
    switch (rng.below(6)) {
      case 0:  // flip one bit
        b[at] = static_cast<char>(b[at] ^ (1 << rng.below(8)));
        break;
      case 1:  // a random byte
        b[at] = static_cast<char>(rng.next());
        break;
      case 2:  // an extreme byte (sizes, counts)
        b[at] = static_cast<char>(rng.below(2) ? 0xFF : 0x00);
        break;
      case 3:  // cut the archive
        b.resize(at);
        break;
      case 4: {  // repeat a slice
        size_t len = 1 + rng.below(64);
        b.insert(at, b.substr(at, len));
        break;
      }
      default: {  // a random 16-bit value (header sizes and name positions)
        uint64_t v = rng.next();
        b[at] = static_cast<char>(v);
        if (at + 1 < b.size()) b[at + 1] = static_cast<char>(v >> 8);
        break;
      }
    }
  }
  if (rng.below(2)) fix_header_crcs(b);
  return b;
}

std::vector<RawMember> read_members(const std::string& a) {
  std::vector<RawMember> out;
  size_t i = 0;
  bool main_header = true;
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(a[at])) | uint32_t(uint8_t(a[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  while (i + 4 <= a.size() && uint8_t(a[i]) == 0x60 && uint8_t(a[i + 1]) == 0xEA) {
    uint32_t size = u16(i + 2);
    if (size == 0) break;
    size_t basic = i + 4;
    size_t first = uint8_t(a[basic]);
    size_t j = basic + size + 4;
    while (u16(j) != 0) j += 2 + u16(j) + 4;
    j += 2;
    if (!main_header) {
      RawMember m;
      m.method = uint8_t(a[basic + 5]);
      uint32_t packed = u32(basic + 12);
      m.original_size = u32(basic + 16);
      m.original_crc = u32(basic + 20);
      m.name = std::string(a.c_str() + basic + first);
      m.data = a.substr(j, packed);
      j += packed;
      out.push_back(m);
    }
    main_header = false;
    i = j;
  }
  return out;
}

std::vector<std::string> mutation_seeds(const std::string& scratch) {
  // Contents the real arj compresses with methods 1 and 4.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\r\n";
  std::string binary;
  Rng rng(3);
  for (int i = 0; i < 6000; ++i) binary.push_back(static_cast<char>(rng.below(16) * 17));
  save(scratch + "/text.txt", text);
  save(scratch + "/data.bin", binary);
  std::vector<Member> packed;
  for (const char* method : {"-m1", "-m4"}) {
    unlink((scratch + "/SEED.ARJ").c_str());
    real_arj({"a", method, "-y", "-i", "SEED.ARJ", "text.txt", "data.bin"}, scratch);
    for (const RawMember& r : read_members(load(scratch + "/SEED.ARJ"))) {
      Member m = stored_file(std::string(method + 1) + "_" + r.name, r.data);
      m.method = r.method;
      m.original_size = r.original_size;
      m.original_crc = r.original_crc;
      packed.push_back(m);
    }
  }
  unlink((scratch + "/SEED.ARJ").c_str());
  if (packed.size() != 4) throw std::runtime_error("unexpected seed archive from arj");

  std::vector<std::string> seeds;
  seeds.push_back(write_archive(with(packed)));
  seeds.push_back(write_archive(with({stored_file("one.txt", clean_text(1)),
                                      stored_file("dir/two.txt", clean_text(2)),
                                      stored_file(std::string(200, 'n'), clean_text(3)),
                                      symlink_member("lnk", "one.txt"),
                                      directory("dir")})));
  seeds.push_back(write_archive(with({packed[0], stored_file("plain.txt", text), packed[3]})));
  Member commented = stored_file(std::string(400, 'c'), clean_text(4));
  commented.comment = std::string(300, '#');
  Archive long_names = with({commented, packed[1], stored_file(std::string(250, 'd'), text)});
  seeds.push_back(write_archive(long_names));
  return seeds;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    std::string p = (d.empty() ? "." : d) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "/usr/bin/" + name;
}

std::string host_arj_path() { return find_program("arj"); }

int run_program(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& out_path, int timeout_ms) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  for (int waited = 0;; waited += 10) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (waited >= timeout_ms) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return status;
    }
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace hostile
