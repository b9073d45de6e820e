// Settling what arj left in the private directory: each entry checked
// (regular files with one link only), mapped back to its member by its
// number, given its member's path as an attribute, made readable and
// writable by its owner and moved up into the destination under a visible
// name that is free there; everything else removed, and the directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_tools/host_calls.h"
#include "host_tools/arj/adapter.h"

namespace arj_adapter {

// The attribute that names a file's member in the archive, and the one
// that marks the copy of the whole archive.
constexpr const char kMemberAttribute[] = "user.telmox.member";
constexpr const char kWholeAttribute[] = "user.telmox.whole";
// The longest name the host takes.
constexpr std::size_t kMaxName = 255;

// ------------------------------------------------------------- settling

// The name a file gets in the destination: the last part of its path
// (after "/" or "\"), without leading dots (a name beginning with a dot is
// a hidden file that TELMOX would not see), at most kMaxName bytes.
std::string visible_name(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dots = name.find_first_not_of('.');
  name.erase(0, dots == std::string::npos ? name.size() : dots);
  if (name.empty()) name = "NONAME";
  if (name.size() > kMaxName) {
    std::size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// `name`, or NAME.000, NAME.001, ... (NAME without its extension) when it
// is taken in the destination.
std::string free_name(const std::string& name) {
  struct stat st;
  if (sys::fstatat(g.target_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return name;
  }
  std::size_t dot = name.rfind('.');
  std::string base = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (base.size() > kMaxName - 4) base.resize(kMaxName - 4);
  for (int k = 0; k < 1000; ++k) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", k);
    std::string candidate = base + ext;
    if (sys::fstatat(g.target_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return candidate;
    }
  }
  return std::string();
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

void removed(const std::string& name, const char* why) { say("removed " + name + " (" + why + ")"); }

void failed(const std::string& what) {
  say(what + ": " + std::strerror(errno));
  g.settle_failed = true;
}

std::string octal(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Records the member's path on the file; a file system that takes no
// extended attributes gets none.
void record_member(int fd, const std::string& path) {
  if (g.xattrs_refused) return;
  if (sys::fsetxattr(fd, kMemberAttribute, path.data(), path.size(), 0) == 0) return;
  if (errno == ENOTSUP || errno == EPERM) {
    g.xattrs_refused = true;
  } else {
    say("cannot record the member name on " + visible_name(path) + ": " + std::strerror(errno));
  }
}

// Marks the file `name` as the copy of the whole archive; a file system
// that takes no extended attributes gets no mark.
void mark_whole(int fd, const std::string& name) {
  if (g.xattrs_refused) return;
  if (sys::fsetxattr(fd, kWholeAttribute, "1", 1, 0) == 0) return;
  if (errno == ENOTSUP || errno == EPERM) {
    g.xattrs_refused = true;
  } else {
    say("cannot mark " + name + " as the whole archive: " + std::strerror(errno));
  }
}

// Moves one regular file `name` of `dir_fd` up into the destination:
// readable and writable by its owner, no setuid, setgid or sticky bit,
// under a visible name that is free there. `member` is its member's index,
// or -1 for a file that is no member of the copy.
void place(int dir_fd, const std::string& name, const struct stat& st, long member) {
  const arj_headers::Member* m = member >= 0 ? &g.files[static_cast<std::size_t>(member)] : nullptr;
  std::string path = m ? m->path() : name;
  mode_t mode = st.st_mode & 0777;
  mode_t wanted = mode | 0600;
  if ((st.st_mode & 07777) != wanted && sys::fchmodat(dir_fd, name.c_str(), wanted, 0) != 0) {
    failed("cannot change the mode of " + path);
    sys::unlinkat(dir_fd, name.c_str(), 0);
    return;
  }
  int fd = sys::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now;
  if (fd < 0 || sys::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !same_file(now, st)) {
    if (fd >= 0) sys::close(fd);
    failed("cannot open " + path);
    sys::unlinkat(dir_fd, name.c_str(), 0);
    return;
  }
  if (m) record_member(fd, m->path());
  sys::close(fd);

  std::string wanted_name = visible_name(path);
  std::string final_name;
  int moved = -1;
  for (int attempt = 0; attempt < 3 && moved != 0; ++attempt) {
    final_name = free_name(wanted_name);
    if (final_name.empty()) break;
    moved = sys::renameat2(dir_fd, name.c_str(), g.target_fd, final_name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno != EEXIST) break;
  }
  if (moved != 0) {
    failed("cannot move " + path);
    sys::unlinkat(dir_fd, name.c_str(), 0);
    return;
  }
  g.placed.push_back(final_name);
  std::string last = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  if (!last.empty() && last[0] == '.') {
    say(path + " extracted as " + final_name + " (a name beginning with a dot is hidden)");
  } else if (last.size() > kMaxName) {
    say(path + " extracted as " + final_name + " (the name is too long)");
  }
  if ((mode & 0600) != 0600) {
    say(final_name + ": mode " + octal(mode) + " changed to " + octal(wanted) +
        ((mode & 0200) == 0 ? " (read-only bit cleared)" : " (made readable)"));
  }
  if (m) {
    if (static_cast<std::uint64_t>(st.st_size) == m->original) {
      g.extracted[static_cast<std::size_t>(member)] = true;
      ++g.matched_files;
      g.matched_bytes += m->original;
    }
  }
}

// Moves every regular file below `dir_fd` up into the destination and
// removes everything else; then the directory itself is empty. Members
// come first, in the archive's order, so that of two members of one name
// the first keeps it.
void settle(int dir_fd, int depth) {
  std::vector<std::pair<long, std::string>> names;
  int list_fd = sys::dup(dir_fd);
  DIR* dir = list_fd >= 0 ? sys::fdopendir(list_fd) : nullptr;
  if (!dir) {
    if (list_fd >= 0) sys::close(list_fd);
    failed("cannot read the extraction directory");
    return;
  }
  while (dirent* e = sys::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Only the members written out are in arj's copy: any other number is
    // no member's file.
    long k = depth == 0 ? arj_headers::number_of(e->d_name, std::strlen(e->d_name)) : -1;
    if (k >= static_cast<long>(g.files.size()) ||
        (k >= 0 && !g.chosen.written(static_cast<std::size_t>(k))))
      k = -1;
    names.emplace_back(k, e->d_name);
  }
  sys::closedir(dir);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    bool am = a.first >= 0, bm = b.first >= 0;
    if (am != bm) return am;
    return am ? a.first < b.first : a.second < b.second;
  });

  for (const auto& [member, name] : names) {
    struct stat st;
    if (sys::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed("cannot examine " + name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth < 32) {
        if (sys::fchmodat(dir_fd, name.c_str(), 0700, 0) != 0) failed("cannot enter " + name);
        int sub = sys::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          settle(sub, depth + 1);
          sys::close(sub);
        }
      }
      if (sys::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) failed("cannot remove " + name);
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      if (sys::unlinkat(dir_fd, name.c_str(), 0) != 0) {
        failed("cannot remove " + name);
      } else {
        removed(name, S_ISREG(st.st_mode) ? "a hard link" : kind_of(st.st_mode));
      }
      continue;
    }
    place(dir_fd, name, st, member);
  }
}

void remove_staging() {
  remove_volume_copies();
  settle(g.staging_fd, 0);
  sys::close(g.staging_fd);
  g.staging_fd = -1;
  if (sys::unlinkat(g.target_fd, g.staging_name.c_str(), AT_REMOVEDIR) != 0) {
    failed("cannot remove " + g.staging_name);
  }
}

}  // namespace arj_adapter
