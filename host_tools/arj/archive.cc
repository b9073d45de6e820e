// The archive ARJ.EXE is given, read by the adapter itself before arj sees
// it: its file (and its directory), its headers (arj_headers.h), the
// volumes of a multi-volume set (volumes.h) or, for a later volume, the
// set's first volume named to TELMOX; its members' claims (which are
// written out at all: written_members.h) and the room they need.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_tools/host_calls.h"
#include "host_tools/arj/adapter.h"
#include "host_tools/arj/volumes.h"
#include "host_tools/scan_limits.h"
#include "platform/host_paths.h"

namespace arj_adapter {

// What a later volume leaves in the destination: its first volume's name.
constexpr const char kFirstVolumeName[] = "FIRSTVOL.TXT";

bool FdSource::read(std::uint64_t pos, void* buf, std::size_t n) const {
  if (pos > size_ || n > size_ - pos) return false;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = sys::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}
// Whatever arj makes of it, it is not extracted.
[[noreturn]] void judge_unreadable() {
  std::vector<const char*> args = {"l"};
  args.insert(args.end(), std::begin(kListSwitches), std::end(kListSwitches));
  ArjResult r = run_shown(args, g.volumes[0].fd, -1, Limits{kListSeconds, false, 0}, false);
  end_if_broken_off(r);
  if (r.code != 0) finish(known_code(r.code));
  say("cannot read the headers of " + g.archive_dos + ": " + g.volumes[0].layout.problem);
  finish(kFatal);
}

// ------------------------------------------------------------- volumes

// Volume `v` of the set (named `name`) as the adapter's lines name it:
// "SET.A02, the third volume of SET.ARJ,".
std::string volume_phrase(std::size_t v, const std::string& name) {
  if (v == 0) return name;
  return name + ", the " + volumes::ordinal(v + 1) + " volume of " + g.volumes[0].name + ",";
}

[[noreturn]] void refuse_volume(std::size_t v, const std::string& name, const std::string& why) {
  say(volume_phrase(v, name) + " " + why);
  finish(kFatal);
}

// Opens the file `name` beside the archive when it is a regular file: a
// link, FIFO, socket or device is never opened, let alone read. False,
// with what is wrong with it, otherwise.
bool open_beside(const std::string& name, int& fd, std::uint64_t& size, std::string& why) {
  fd = -1;
  struct stat st;
  if (sys::fstatat(g.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = errno == ENOENT ? "is missing" : std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = std::string("is not a regular file (") + kind_of(st.st_mode) + "): it is not read";
    return false;
  }
  fd = sys::openat(g.dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now;
  if (fd < 0 || sys::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !same_file(now, st) ||
      sys::fcntl(fd, F_SETFL, sys::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    why = fd < 0 ? std::string("cannot be opened: ") + std::strerror(errno) : "changed while it was opened";
    if (fd >= 0) sys::close(fd);
    fd = -1;
    return false;
  }
  size = static_cast<std::uint64_t>(now.st_size);
  return true;
}

// What a file beside a later volume is, as far as its set goes.
struct Peek {
  bool goes_on = false;    // a regular file, an ARJ archive whose set goes on
  bool continued = false;  // ... that begins with the rest of a file
};

Peek peek(const std::string& name) {
  Peek p;
  int fd;
  std::uint64_t size;
  std::string why;
  if (!open_beside(name, fd, size, why)) return p;
  FdSource src(fd, size);
  arj_headers::Layout l = arj_headers::read(src);
  sys::close(fd);
  p.goes_on = l.found && (l.main_flags & arj_headers::kFlagVolume) != 0;
  p.continued = l.found && !l.members.empty() && l.members[0].continued();
  return p;
}

// The DOS name of the file `name` beside the archive, as TELMOX finds it.
bool dos_name_beside(const std::string& name, std::string& out) {
  std::string host = g.archive_host.substr(0, g.archive_host.find_last_of('/') + 1) + name;
  Text<255> dos;
  if (dos::dos_path_of_host(host.c_str(), dos) != dos::kOk || dos.size() >= dos.capacity) return false;
  std::string path(dos.data(), dos.size());
  out = path.substr(path.find_last_of('\\') + 1);
  return !out.empty() && out.size() <= 12;
}

// The archive as a later volume of a multi-volume set: one that begins
// with the rest of a file, or one that a first volume beside it reaches
// through the names of its set (each volume before it going on). Such a
// volume is never extracted alone: with exactly one first volume beside
// it, its DOS name is left in the destination for TELMOX, which has the
// set verified from it; with none or several the archive fails. Any other
// archive is taken as it is (a single archive, or a first volume).
void find_set_of_later_volume() {
  const Volume& x = g.volumes[0];
  const bool continued = !x.layout.members.empty() && x.layout.members[0].continued();
  const bool named_later = volumes::later_volume_name(x.name);
  if (!continued && !named_later) return;
  // The files of the same base name beside it.
  std::map<std::string, Peek> beside;
  if (named_later) {
    const std::string base = volumes::base_of(x.name);
    int list_fd = sys::dup(g.dir_fd);
    DIR* dir = list_fd >= 0 ? sys::fdopendir(list_fd) : nullptr;
    if (!dir) {
      if (list_fd >= 0) sys::close(list_fd);
      say("cannot read the directory of " + g.archive_dos + ": " + std::strerror(errno));
      finish(kFatal);
    }
    std::vector<std::string> names;
    while (dirent* e = sys::readdir(dir))
      if (std::strncmp(e->d_name, base.c_str(), base.size()) == 0 && e->d_name != x.name)
        names.push_back(e->d_name);
    sys::closedir(dir);
    for (const std::string& n : names) beside[n] = peek(n);
  }
  // A first volume goes on, begins with a file of its own, and no volume
  // beside it goes on into it.
  std::set<std::string> after_another;
  for (const auto& [name, p] : beside)
    if (p.goes_on) after_another.insert(volumes::next_name(name));
  struct First {
    std::string name;
    std::size_t steps;  // from it to the archive
  };
  std::vector<First> firsts;
  for (const auto& [name, p] : beside) {
    if (!p.goes_on || p.continued || after_another.count(name) != 0) continue;
    std::string at = name;
    for (std::size_t steps = 1; steps < volumes::kMaxVolumes; ++steps) {
      std::string next = volumes::next_name(at);
      if (next == x.name) {
        firsts.push_back({name, steps});
        break;
      }
      auto it = beside.find(next);
      if (next.empty() || it == beside.end() || !it->second.goes_on) break;
      at = next;
    }
  }
  if (firsts.empty() && !continued && after_another.count(x.name) == 0) return;
  if (firsts.size() > 1) {
    std::string list;
    for (const First& f : firsts) list += (list.empty() ? "" : ", ") + f.name;
    say(x.name + " is a later volume of more than one multi-volume archive beside it (" + list +
        "): it is not extracted");
    finish(kFatal);
  }
  if (firsts.empty()) {
    say(x.name + " is a later volume of a multi-volume archive" +
        (continued ? " (it begins with the rest of " + x.layout.members[0].path() + ")" : std::string()) +
        ": its first volume is not beside it, or a volume between them is missing");
    finish(kFatal);
  }
  const First& f = firsts[0];
  std::string dos_name;
  if (!dos_name_beside(f.name, dos_name)) {
    say(x.name + " is the " + volumes::ordinal(f.steps + 1) + " volume of " + f.name +
        ", which cannot be named to TELMOX: it is not extracted");
    finish(kFatal);
  }
  int fd = sys::openat(g.target_fd, kFirstVolumeName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  std::string line = dos_name + "\r\n";
  bool written = fd >= 0 && sys::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int err = errno;
  if (fd >= 0 && sys::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (fd >= 0) g.placed.push_back(kFirstVolumeName);
  if (!written) {
    if (fd >= 0) sys::unlinkat(g.target_fd, kFirstVolumeName, 0);
    errno = err;
    say(std::string("cannot write ") + kFirstVolumeName + ": " + std::strerror(err));
    refuse_if_replaced();
    finish(is_disk_full(err) ? kDiskFull : kFatal);
  }
  say(x.name + " is the " + volumes::ordinal(f.steps + 1) + " volume of " + f.name +
      ", which begins its set: it is not extracted alone");
  refuse_if_replaced();
  finish(kLaterVolume);
}

// Raises the limit of open files so that every volume of a large set can
// stay open, as far as the hard limit allows.
void room_for_volumes() {
  struct rlimit lim;
  if (sys::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = volumes::kMaxVolumes + 64;
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= want ? want : lim.rlim_max;
  sys::setrlimit(RLIMIT_NOFILE, &lim);
}

// The volumes of a set after the first: the archive names that arj gives
// them, each a regular file beside it, read to its end, until one says the
// set ends there. A volume missing, not a regular file or damaged fails
// the set, named.
void read_set() {
  g.is_set = true;
  room_for_volumes();
  for (std::size_t v = 0;; ++v) {
    const Volume& vol = g.volumes[v];
    const arj_headers::Layout& l = vol.layout;
    if (!l.found) refuse_volume(v, vol.name, "is damaged: no main header");
    if (!l.complete) refuse_volume(v, vol.name, "is damaged: " + l.problem);
    if (l.too_many) refuse_volume(v, vol.name, "holds more members than can be checked");
    if (l.too_many_texts) refuse_volume(v, vol.name, "holds more comments or extended headers than can be checked");
    if ((l.main_flags & arj_headers::kFlagVolume) == 0) break;
    std::string next = volumes::next_name(vol.name);
    if (next.empty()) refuse_volume(v, vol.name, "says that its set goes on, but no next volume can be named");
    if (v + 1 >= volumes::kMaxVolumes) {
      say(g.volumes[0].name + " has more than " + std::to_string(volumes::kMaxVolumes) +
          " volumes: it is not extracted");
      finish(kFatal);
    }
    Volume nv;
    nv.name = next;
    std::string why;
    if (!open_beside(next, nv.fd, nv.size, why)) refuse_volume(v + 1, next, why);
    FdSource src(nv.fd, nv.size);
    nv.layout = arj_headers::read(src);
    g.volumes.push_back(std::move(nv));
  }
}

void read_headers() {
  Volume& first = g.volumes[0];
  FdSource src(first.fd, first.size);
  first.layout = arj_headers::read(src);
  if (!first.layout.found) judge_unreadable();
  if (first.layout.too_many) {
    say(g.archive_dos + " holds more members than can be checked");
    finish(kFatal);
  }
  if (first.layout.too_many_texts) {
    say(g.archive_dos + " holds more comments or extended headers than can be checked");
    finish(kFatal);
  }
  find_set_of_later_volume();
  // A volume whose main header says that its set goes on (`arj e -v`
  // would extract the next volume with it), or one that holds part of a
  // split file: the set is extracted with all its volumes.
  bool split = false;
  for (const arj_headers::Member& m : first.layout.members) split = split || m.split();
  if ((first.layout.main_flags & arj_headers::kFlagVolume) != 0 || split) read_set();
  for (std::size_t v = 0; v < g.volumes.size(); ++v) {
    for (const arj_headers::Member& m : g.volumes[v].layout.members) {
      if (m.regular() || (m.packed == 0 && m.original == 0)) continue;
      say((g.is_set ? volume_phrase(v, g.volumes[v].name) : g.archive_dos) +
          " holds data in entries that are not regular files: it cannot be checked");
      finish(kFatal);
    }
  }
  if (g.is_set) {
    std::vector<const arj_headers::Layout*> layouts;
    for (const Volume& vol : g.volumes) layouts.push_back(&vol.layout);
    volumes::Joined j = volumes::join(layouts);
    if (!j.ok) refuse_volume(j.volume, g.volumes[j.volume].name, "is damaged: " + j.problem);
    g.files = std::move(j.files);
    g.file_of = std::move(j.file_of);
  } else {
    g.files = first.layout.members;
    g.file_of.assign(1, {});
    for (std::size_t i = 0; i < g.files.size(); ++i) g.file_of[0].push_back(i);
  }
  g.extracted.assign(g.files.size(), false);
}

// The most that `packed` bytes of compressed data can unpack to. arj's
// own methods reach about 190,000 times (long runs of one byte); a
// decoder's block of repeated longest matches costs a few bytes for 16 MiB.
// Beyond this bound the listed size is a lie, not a bomb.
constexpr std::uint64_t kMaxRatio = std::uint64_t{1} << 22;
constexpr std::uint64_t kRatioSlack = 64 << 10;

bool size_possible(const arj_headers::Member& m) {
  if (m.method == 0) return m.original == m.packed;
  if (m.method > 4) return true;  // arj refuses the method itself
  return m.original <= m.packed * kMaxRatio + kRatioSlack;
}

// The members' claimed sizes. A claim that no data could give is damage
// (exit code 2). Of the others, a member beyond what the scanner examines
// in one file is not written out, and when the rest together claim more
// than it examines in one archive, none of them is (written_members.h):
// each gets a line, and the scanner reports them as not examined. A
// multi-volume set is checked by the files it holds (a split member once,
// whole); the scanner, which sees its volumes one by one, could not tell
// what of a split member is missing, so a set with a member not written
// out is not extracted at all.
void check_claims() {
  for (std::size_t v = 0; v < g.volumes.size(); ++v) {
    const arj_headers::Layout& l = g.volumes[v].layout;
    if (!l.complete) continue;
    for (const arj_headers::Member& m : l.members) {
      if (!m.regular() || size_possible(m)) continue;
      say(m.path() + " claims " + std::to_string(m.original) + " bytes from " + std::to_string(m.packed) +
          " bytes of " + (m.method == 0 ? "stored" : "compressed") + " data: " +
          (g.is_set ? volume_phrase(v, g.volumes[v].name) + " is" : g.archive_dos + " is") + " damaged");
      finish(kFatal);
    }
  }
  g.chosen = written_members::select(g.files);
  bool left_out = g.chosen.beyond_scan;
  for (std::size_t i = 0; i < g.files.size(); ++i) {
    if (g.chosen.verdicts[i] != written_members::Verdict::kBeyondFileLimit) continue;
    left_out = true;
    const arj_headers::Member& m = g.files[i];
    say(m.path() + " claims " + std::to_string(m.original) +
        " bytes, more than the scanner examines in one file (" + std::to_string(scan_limits::kMaxFileSize) +
        "): it is not extracted");
  }
  if (g.chosen.beyond_scan) {
    say("the members of " + g.archive_dos + " claim " + std::to_string(g.chosen.within_bytes) +
        " bytes together, more than the scanner examines in one archive (" +
        std::to_string(scan_limits::kMaxScanSize) + "): none of them is extracted");
  }
  if (g.is_set && left_out) {
    say(g.archive_dos + " is a multi-volume archive, whose members beyond the scanner's limits could not be"
        " reported as not examined: it is not extracted");
    finish(kFatal);
  }
}

// Free space: the bytes of the members written out, plus one block a file
// for the last, partly used block of each; the copy arj reads of each
// volume (no larger than the volume but for the longer names), the files
// of the bytes around each volume's archive and the copy of each volume's
// whole file. A claim that no disk of this size could hold is the
// archive's fault (exit code 2); only a claim that could fit is a full
// disk (5).
void check_space() {
  struct statvfs fs;
  if (sys::fstatvfs(g.target_fd, &fs) != 0) return;
  std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * block;
  std::uint64_t disk_bytes = static_cast<std::uint64_t>(fs.f_blocks) * block;
  std::uint64_t copy = 2 * block;
  bool complete = true;
  for (const Volume& vol : g.volumes) {
    const arj_headers::Layout& l = vol.layout;
    copy += vol.size + 16 * l.members.size() + block;
    // The files of the comments and extended headers (few, and small).
    for (const auto* spans : {&l.comments, &l.extended})
      for (const arj_headers::Span& span : *spans) copy += span.size + block;
    // An archive whose headers stop holding together is only tested (see
    // extract()): its members need no room, nor does a copy of it.
    if (l.complete) copy += vol.size + block;
    complete = complete && l.complete;
  }
  std::uint64_t files = g.chosen.bytes + g.chosen.files * block;
  bool overflow = files < g.chosen.bytes;
  std::uint64_t need = complete ? files : 0;
  overflow = (complete && overflow) || need + copy < need;
  need += copy;
  if (overflow || need > disk_bytes) {
    say(g.archive_dos + " claims more room than the whole disk has: " +
        (overflow ? std::string("beyond counting") : std::to_string(need) + " bytes") + " against " +
        std::to_string(disk_bytes));
    finish(kFatal);
  }
  if (need > free_bytes) {
    say(g.archive_dos + " needs " + std::to_string(need) + " bytes; the disk has " +
        std::to_string(free_bytes) + " free");
    finish(kDiskFull);
  }
}

void open_archive() {
  Volume first;
  std::size_t slash = g.archive_host.find_last_of('/');
  first.name = g.archive_host.substr(slash + 1);
  first.fd = sys::open(g.archive_host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (first.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      say("can't find " + g.archive_dos);
      finish(kArchiveNotFound);
    }
    say("cannot open " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  struct stat st;
  if (sys::fstat(first.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say("cannot open " + g.archive_dos + ": not a file");
    finish(kCannotOpen);
  }
  first.size = static_cast<std::uint64_t>(st.st_size);
  if (sys::fcntl(first.fd, F_SETFL, sys::fcntl(first.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    say("cannot open " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  // Its directory, where the other volumes of a set are looked for.
  std::string dir = slash == 0 ? std::string("/") : g.archive_host.substr(0, slash);
  g.dir_fd = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g.dir_fd < 0) {
    say("cannot open the directory of " + g.archive_dos + ": " + std::strerror(errno));
    finish(kCannotOpen);
  }
  g.volumes.push_back(std::move(first));
}

// Has arj extract the copy. An archive without regular members to write
// out (only directories and the like, members beyond the scanner's limits,
// or none at all) is not shown to arj at all.
// Where the headers stop holding together the
// archive fails whatever arj makes of the rest, so arj only tests the copy
// ("arj t"): its verdict (a CRC error, a damaged archive) is the result,
// and nothing is written. A set (whose every volume reads to its end) is

}  // namespace arj_adapter
