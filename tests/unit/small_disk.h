// Runs a check in a child process with a small tmpfs of its own (a private
// mount namespace), for full-disk and read-only file-system cases.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
