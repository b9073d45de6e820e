// SCAN.EXE's private directory for what outlives one launch (the record of
// probed clamd engines, the look service's socket): $XDG_CACHE_HOME/scan.exe
// (else ~/.cache/scan.exe), mode 0700. It and what is in it are trusted
// only when they belong to this user and nobody else may write them.
#pragma once

#include <string>

namespace scan {

// The directory's path; "" when neither variable names an absolute path.
std::string private_dir_path();

// True when the open `fd` belongs to this user, nobody else may write it,
// and it is a directory (`directory`) or else a regular file.
bool private_entry(int fd, bool directory);

// The directory, open (made first when `make`); -1 when there is none to
// be trusted.
int open_private_dir(bool make);

}  // namespace scan
