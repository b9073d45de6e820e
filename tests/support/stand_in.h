// For the small programs that the tests put in the place of others (the
// fake tool, the arj spy, the scanner probe): where they are, and ending
// the way a program ended by a signal ends.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace stand_in {

// The directory of this program's file; "." when the host does not say.
inline std::string own_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

// The program this one stands in front of: the host path in file `name`
// beside this program, without its line end; "" when there is none.
inline std::string target(const std::string& name) {
  std::string path;
  if (FILE* f = std::fopen((own_dir() + "/" + name).c_str(), "rb")) {
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    path.assign(buf, n);
    std::fclose(f);
  }
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// Ends this process by signal `sig`, its default action restored and the
// signal unblocked; gives the shell's code for it, 128 + sig, only when
// the signal did not end the process.
inline int end_by_signal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  return 128 + sig;
}

}  // namespace stand_in
