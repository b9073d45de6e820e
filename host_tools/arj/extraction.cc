// The extraction: the destination held from the start and the private
// directory inside it where arj works; the copy of the archive (or of each
// volume) that arj reads, its regular members named by number; arj's run
// over it; then, when it succeeded, the files of the bytes outside the
// members and the copy of the whole archive's file, last.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_tools/host_calls.h"
#include "host_tools/arj/adapter.h"
#include "host_tools/arj/volumes.h"

namespace arj_adapter {

// The fixed switches: "-+" ignores ARJ_SW; "-jo" keeps both of two entries
// of the same name; "-hbnrsh" selects regular files only (normal,
// read-only, system, hidden); "-i" drops the progress indicator and its
// backspaces. The copy arj reads holds regular files only anyway.
constexpr const char* kExtractSwitches[] = {"-y", "-+", "-jo", "-hbnrsh", "-i"};
// Processor time that arj may use for an extraction before the allowance
// for its size.
constexpr rlim_t kExtractBaseSeconds = 10;

// The files made of bytes outside the archive proper, and the copy of the
// whole archive's file.
constexpr const char kLeadingName[] = "LEADING.BIN";
constexpr const char kTrailingName[] = "TRAILING.BIN";
constexpr const char kWholeName[] = "ARCHIVE.ARJ";
// Comments (the archive's, then the members') and the contents of extended
// headers, each a file of its own, numbered in archive order.
constexpr const char kCommentBase[] = "COMMENT";
constexpr const char kExtendedBase[] = "EXTHDR";

// ------------------------------------------------------------- the destination

void open_target() {
  g.target_fd = sys::open(g.target_host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (g.target_fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ELOOP || (sys::lstat(g.target_host.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      say("refused " + g.target_dos + ": it is a link, not a directory");
    } else {
      say("no directory " + g.target_dos + ": " + std::strerror(err));
    }
    finish(kFatal);
  }
  if (sys::fstat(g.target_fd, &g.target_st) != 0 || !S_ISDIR(g.target_st.st_mode)) {
    say("no directory " + g.target_dos);
    finish(kFatal);
  }
}

// The destination is still the directory that was opened at the start.
bool target_unchanged() {
  struct stat now;
  return sys::fstatat(AT_FDCWD, g.target_host.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(now.st_mode) && same_file(now, g.target_st);
}

// Ends with exit code 2 when the destination was replaced: what this run
// put into the directory it holds is taken out again, and nothing was
// written anywhere else.
void refuse_if_replaced() {
  if (target_unchanged()) return;
  for (const std::string& name : g.placed) sys::unlinkat(g.target_fd, name.c_str(), 0);
  say("refused " + g.target_dos + ": it was replaced while the archive was extracted");
  finish(kFatal);
}

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS; }

void make_staging() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6] = {};
    if (sys::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
      for (unsigned char& c : r) c = static_cast<unsigned char>(std::rand());
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".arj-";
    for (unsigned char c : r) name += kLetters[c % 36];
    if (sys::mkdirat(g.target_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      int err = errno;
      say("cannot make a directory in " + g.target_dos + ": " + std::strerror(err));
      finish(is_disk_full(err) ? kDiskFull : kFatal);
    }
    g.staging_name = name;
    g.staging_fd = sys::openat(g.target_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (g.staging_fd < 0) {
      say("cannot enter " + name + ": " + std::strerror(errno));
      sys::unlinkat(g.target_fd, name.c_str(), AT_REMOVEDIR);
      finish(kFatal);
    }
    return;
  }
  say("cannot make a directory in " + g.target_dos);
  finish(kFatal);
}

// ------------------------------------------------------------- the copy

// Writes the copy that arj reads of volume `v`, of the members written out
// only, each named by the number of its file: for a single archive into a
// nameless file in the private directory, for a set's volume into the
// volume copy directory under the name arj looks for it by. Returns its
// descriptor.
int write_copy(std::size_t v) {
  Volume& vol = g.volumes[v];
  const std::string shown = g.is_set ? vol.name : g.archive_dos;
  int dir_fd = g.staging_fd;
  const char* name = "ARCHIVE.CPY";
  if (g.is_set) {
    if (g.volume_copy_fd < 0) {
      if (sys::mkdirat(g.staging_fd, kVolumeCopyDir, 0700) == 0)
        g.volume_copy_fd = sys::openat(g.staging_fd, kVolumeCopyDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (g.volume_copy_fd < 0) {
        int err = errno;
        say("cannot make a directory for the copies of " + g.archive_dos + ": " + std::strerror(err));
        remove_staging();
        finish(is_disk_full(err) ? kDiskFull : kFatal);
      }
    }
    vol.copy_name = v == 0 ? kFirstCopyName : volumes::next_name(g.volumes[v - 1].copy_name);
    dir_fd = g.volume_copy_fd;
    name = vol.copy_name.c_str();
  }
  int fd = sys::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || (!g.is_set && sys::unlinkat(dir_fd, name, 0) != 0)) {
    int err = errno;
    if (fd >= 0) sys::close(fd);
    say("cannot make a copy of " + shown + ": " + std::strerror(err));
    remove_staging();
    finish(is_disk_full(err) ? kDiskFull : kFatal);
  }
  std::string buf;
  int write_error = 0;
  auto flush = [&]() {
    write_error = sys::write_all(fd, buf.data(), buf.size());
    if (write_error != 0) return false;
    buf.clear();
    return true;
  };
  auto sink = [&](const char* d, std::size_t n) {
    buf.append(d, n);
    return buf.size() < (1u << 20) || flush();
  };
  FdSource src(vol.fd, vol.size);
  const std::vector<std::size_t>& file_of = g.file_of[v];
  arj_headers::CopyResult r = arj_headers::write_copy(
      src, vol.layout, sink, [&](std::size_t i) { return g.chosen.written(file_of[i]); },
      [&](std::size_t i) { return file_of[i]; });
  if (r == arj_headers::CopyResult::kOk && !flush()) r = arj_headers::CopyResult::kWriteFailed;
  if (r != arj_headers::CopyResult::kOk) {
    sys::close(fd);
    if (r == arj_headers::CopyResult::kChanged) {
      say(shown + " changed while it was read");
    } else {
      say("cannot make a copy of " + shown + ": " + std::strerror(write_error));
    }
    remove_staging();
    finish(r == arj_headers::CopyResult::kWriteFailed && is_disk_full(write_error) ? kDiskFull
                                                                                   : kFatal);
  }
  return fd;
}

// Removes a set's volume copies, if any: before what arj left is settled.
void remove_volume_copies() {
  if (g.volume_copy_fd < 0) return;
  for (const Volume& vol : g.volumes)
    if (!vol.copy_name.empty()) sys::unlinkat(g.volume_copy_fd, vol.copy_name.c_str(), 0);
  sys::close(g.volume_copy_fd);
  g.volume_copy_fd = -1;
  if (sys::unlinkat(g.staging_fd, kVolumeCopyDir, AT_REMOVEDIR) != 0)
    failed(std::string("cannot remove ") + kVolumeCopyDir);
}

// Copies the bytes [from, from + n) of the volume's file to the end of
// `fd`: within the kernel (copy_file_range) where the two file systems
// allow it, otherwise by reading and writing. Returns 0, or the error: a
// write that stopped short is a full disk (ENOSPC), an archive that ends
// too early (cut meanwhile) EIO.
int copy_archive_bytes(int fd, const Volume& vol, std::uint64_t from, std::uint64_t n) {
  off_t in = static_cast<off_t>(from);
  bool in_kernel = true;
  std::vector<char> buf;
  while (n > 0) {
    if (in_kernel) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 30));
      ssize_t c = sys::copy_file_range(vol.fd, &in, fd, nullptr, k, 0);
      if (c > 0) {
        n -= static_cast<std::uint64_t>(c);
        continue;
      }
      if (c == 0) return EIO;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      in_kernel = false;  // not between these files: read and write from here on
      buf.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, 1 << 20)));
    }
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
    FdSource src(vol.fd, vol.size);
    if (!src.read(static_cast<std::uint64_t>(in), buf.data(), k)) return EIO;
    if (int e = sys::write_all(fd, buf.data(), k)) return e;
    in += static_cast<off_t>(k);
    n -= k;
  }
  return 0;
}

// Creates a file of the bytes [from, from + n) of the volume's file in
// the destination under the first name `next_name` gives that is free;
// `name` is what an error message calls it. `whole`: the file is the copy
// of the whole archive (or volume), and is marked so.
template <typename NextName>
void place_bytes(const std::string& name, NextName next_name, const Volume& vol, std::uint64_t from,
                 std::uint64_t n, bool whole = false) {
  std::string final_name;
  int fd = -1;
  errno = EEXIST;
  for (int attempt = 0; attempt < 1003 && fd < 0; ++attempt) {
    final_name = next_name();
    if (final_name.empty()) break;
    fd = sys::openat(g.target_fd, final_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  int err = errno;
  if (fd >= 0) {
    err = copy_archive_bytes(fd, vol, from, n);
    if (err == 0 && whole) mark_whole(fd, final_name);
    if (sys::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
      g.placed.push_back(final_name);
      return;
    }
    sys::unlinkat(g.target_fd, final_name.c_str(), 0);
  }
  errno = err;
  failed("cannot write " + name);
  if (is_disk_full(err)) {
    refuse_if_replaced();
    finish(kDiskFull);
  }
}

// The bytes [from, from + n) as a file named `name` (or NAME.000 ...).
void place_outside_bytes(const char* name, const Volume& vol, std::uint64_t from, std::uint64_t n,
                         bool whole = false) {
  if (n == 0) return;
  int tries = 0;
  place_bytes(name, [&]() { return tries++ < 3 ? free_name(name) : std::string(); }, vol, from, n, whole);
}

// Each span as a file BASE.000, BASE.001, ... in order; a number taken by
// a member (or by an earlier span) is passed over.
void place_spans(const char* base, const Volume& vol, const std::vector<arj_headers::Span>& spans) {
  int k = 0;
  for (const arj_headers::Span& span : spans) {
    auto next_name = [&]() -> std::string {
      if (k >= 1000) return std::string();
      char name[16];
      std::snprintf(name, sizeof name, "%s.%03d", base, k++);
      return name;
    };
    place_bytes(base, next_name, vol, span.pos, span.size);
  }
}

// What belongs to the archive's file (each volume's, in order) but to no
// member: the bytes around the archive, the comments and the extended
// headers.
void place_outside_members() {
  for (const Volume& vol : g.volumes) {
    const arj_headers::Layout& l = vol.layout;
    place_outside_bytes(kLeadingName, vol, 0, l.main_pos);
    if (l.complete) place_outside_bytes(kTrailingName, vol, l.end, vol.size - l.end);
    place_spans(kCommentBase, vol, l.comments);
    place_spans(kExtendedBase, vol, l.extended);
  }
}

// The end of an extraction that succeeded: the copy of the whole archive's
// file, byte for byte, is placed last (after the members, which keep their
// names), so that it is there only when the adapter ends with 0: for a
// set, that of every volume in order (ARCHIVE.ARJ, then ARCHIVE.000,
// ARCHIVE.001, ..., a name a member took passed over). The scanner reads
// the bytes that no other file holds in it, and the headers of the members
// that were not written out.
[[noreturn]] void finish_extracted() {
  refuse_if_replaced();
  if (g.settle_failed || broken_off()) finish(kFatal);
  for (const Volume& vol : g.volumes) place_outside_bytes(kWholeName, vol, 0, vol.size, true);
  refuse_if_replaced();
  if (g.settle_failed) finish(kFatal);
  finish(0);
}

void extract() {
  const arj_headers::Layout& layout = g.volumes[0].layout;
  if (layout.complete && g.chosen.files == 0) {
    // Nothing for arj to extract (it would call that an error): only the
    // bytes around the archive, if any, and its whole copy are left for
    // the scanner.
    remove_staging();
    place_outside_members();
    finish_extracted();
  }
  int copy_fd = write_copy(0);
  for (std::size_t v = 1; v < g.volumes.size(); ++v) sys::close(write_copy(v));
  std::vector<const char*> args = {layout.complete ? "e" : "t"};
  args.insert(args.end(), std::begin(kExtractSwitches), std::end(kExtractSwitches));
  if (g.is_set) args.push_back("-v");
  const std::string first_copy = std::string(kVolumeCopyDir) + "/" + kFirstCopyName;
  // No file may grow more than one byte beyond the largest member: a
  // header that lies about a size cannot fill the disk, and a file that
  // holds more than its header says still comes out larger than listed
  // (cut at the listed size, it would pass the size check with the rest of
  // its data never scanned; arj does not notice the cut). Processor time:
  // a fixed allowance plus one second for every 4 MiB, far more than arj
  // needs to unpack them.
  Limits limits{kExtractBaseSeconds + static_cast<rlim_t>(g.chosen.bytes >> 22), true,
                static_cast<rlim_t>(g.chosen.largest) + 1};
  ArjResult r = g.is_set ? run_shown(args, copy_fd, g.staging_fd, limits, true, first_copy.c_str())
                         : run_shown(args, copy_fd, g.staging_fd, limits, true);
  sys::close(copy_fd);
  remove_staging();
  if (r.code == 0 && !r.signaled && g_forwarded == 0) place_outside_members();
  refuse_if_replaced();
  end_if_broken_off(r);
  if (r.code != 0) finish(known_code(r.code));
  if (g.settle_failed) finish(kFatal);
  if (!layout.complete) {
    say("cannot read the headers of " + g.archive_dos + ": " + layout.problem);
    finish(kFatal);
  }
  if (g.matched_files < g.chosen.files) {
    say(g.archive_dos + " was not extracted in full: " + std::to_string(g.matched_files) + " of " +
        std::to_string(g.chosen.files) + " files, " + std::to_string(g.matched_bytes) + " of " +
        std::to_string(g.chosen.bytes) + " bytes");
    finish(kFatal);
  }
  finish_extracted();
}

}  // namespace arj_adapter
