// Host calls of the file-system half of the platform layer, each through
// its DOS_HOST_CALL wrapper (see host_calls.h). Platform .cc files only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host_calls.h"

// Declares one wrapper per host function, so that file, directory, environment and clock calls
// pass through a single macro. Each line gives the result type, the wrapper's name, the global
// function, the value that function returns on failure, the parameters and the arguments to
// forward. That value must suit the result type: -1 for the integer results, nullptr for getcwd
// and getenv, where a null from getenv just means that the variable is not set. The parentheses
// keep each list a single macro argument despite its commas. Since open is variadic, its wrapper
// fixes the mode parameter, which counts only when a file is created.
DOS_HOST_CALL(int, fs_open, ::open, -1, (const char* p, int flags, mode_t mode), (p, flags, mode))
DOS_HOST_CALL(int, fs_close, ::close, -1, (int fd), (fd))
DOS_HOST_CALL(ssize_t, fs_read, ::read, -1, (int fd, void* b, size_t n), (fd, b, n))
DOS_HOST_CALL(ssize_t, fs_pread, ::pread, -1, (int fd, void* b, size_t n, off_t o), (fd, b, n, o))
DOS_HOST_CALL(ssize_t, fs_write, ::write, -1, (int fd, const void* b, size_t n), (fd, b, n))
DOS_HOST_CALL(off_t, fs_lseek, ::lseek, -1, (int fd, off_t o, int whence), (fd, o, whence))
DOS_HOST_CALL(int, fs_ftruncate, ::ftruncate, -1, (int fd, off_t len), (fd, len))
DOS_HOST_CALL(int, fs_flock, ::flock, -1, (int fd, int op), (fd, op))
DOS_HOST_CALL(int, fs_fstat, ::fstat, -1, (int fd, struct stat* st), (fd, st))
DOS_HOST_CALL(int, fs_stat, ::stat, -1, (const char* p, struct stat* st), (p, st))
DOS_HOST_CALL(int, fs_lstat, ::lstat, -1, (const char* p, struct stat* st), (p, st))
DOS_HOST_CALL(int, fs_fstatat, ::fstatat, -1, (int fd, const char* p, struct stat* st, int fl),
              (fd, p, st, fl))
DOS_HOST_CALL(ssize_t, fs_getdents, ::getdents64, -1, (int fd, void* b, size_t n), (fd, b, n))
DOS_HOST_CALL(int, fs_mkdir, ::mkdir, -1, (const char* p, mode_t m), (p, m))
DOS_HOST_CALL(int, fs_rmdir, ::rmdir, -1, (const char* p), (p))
DOS_HOST_CALL(int, fs_unlink, ::unlink, -1, (const char* p), (p))
DOS_HOST_CALL(int, fs_chdir, ::chdir, -1, (const char* p), (p))
DOS_HOST_CALL(char*, fs_getcwd, ::getcwd, nullptr, (char* b, size_t n), (b, n))
DOS_HOST_CALL(ssize_t, fs_readlink, ::readlink, -1, (const char* p, char* b, size_t n), (p, b, n))
DOS_HOST_CALL(int, fs_statvfs, ::statvfs, -1, (const char* p, struct statvfs* st), (p, st))
DOS_HOST_CALL(char*, fs_getenv, ::getenv, nullptr, (const char* name), (name))
DOS_HOST_CALL(int, fs_clock_gettime, ::clock_gettime, -1, (clockid_t c, struct timespec* t), (c, t))
