// Small file systems of their own (a tmpfs in a private mount namespace),
// for full-disk and read-only file-system cases: for a check in a child
// process, or for the rest of a test and the programs it starts.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// Exit code of a child that could not set up its file system.
constexpr int kNoSmallDisk = 77;

// body gets the mount point and returns 0 when its checks hold (it says
// why not on stderr). Returns body's result, or kNoSmallDisk.
inline int on_small_disk(const char* size, const std::function<int(const std::string&)>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return kNoSmallDisk;
  if (pid == 0) {
    char dir[] = "/tmp/smalldisk.XXXXXX";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mkdtemp(dir) == nullptr)
      _exit(kNoSmallDisk);
    std::string opts = std::string("size=") + size;
    if (mount("none", dir, "tmpfs", 0, opts.c_str()) != 0) _exit(kNoSmallDisk);
    int rc = body(dir);
    umount2(dir, MNT_DETACH);
    rmdir(dir);
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

inline int remount_read_only(const std::string& dir) {
  return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
}

// A small tmpfs mounted over `dir` in a mount namespace of this test
// process (the programs it starts share it), unmounted at the end. Needs
// root; ready() false and why() the reason when it could not be made.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    if (geteuid() != 0) {
      why_ = "needs root to mount a small tmpfs";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("no mount namespace (unshare): ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, ("mode=0755,size=" + size).c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk to its last byte with one file, FILLER.
  void fill() const {
    int fd = open((dir_ + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      ADD_FAILURE() << "cannot make " << dir_ << "/FILLER";
      return;
    }
    char block[4096];
    std::memset(block, 'f', sizeof block);
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
  }
  bool read_only() const { return remount_read_only(dir_) == 0; }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};
