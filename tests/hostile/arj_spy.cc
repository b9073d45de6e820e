// Stands in for the host's arj on the PATH of the hostile-archive runs:
// runs the real arj (host path in arj_spy.target next to this program) with
// the same words, appends how it ended to arj_spy.log next to this program,
// and then ends the same way, by the same signal included.
//
// Log line: "exit N" or "signal N", then the archive's real path (the first
// word that names an existing file, descriptors resolved), then the command.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stand_in.h"

namespace {

using stand_in::own_dir;


std::string real_path(const std::string& word) {
  char buf[4096];
  const char* fd_prefixes[] = {"/dev/fd/", "/proc/self/fd/"};
  for (const char* prefix : fd_prefixes) {
    if (word.rfind(prefix, 0) == 0) {
      // "/proc/self/fd/3." names descriptor 3 (the dot keeps arj from adding ".ARJ").
      std::string fd = word.substr(std::strlen(prefix));
      fd = fd.substr(0, fd.find_first_not_of("0123456789"));
      std::string link = "/proc/self/fd/" + fd;
      ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
    }
  }
  if (char* p = realpath(word.c_str(), nullptr)) {
    std::string s = p;
    free(p);
    return s;
  }
  return word;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = own_dir();
  std::string target = stand_in::target("arj_spy.target");

  std::string archive = "-";
  for (int i = 2; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    struct stat st;
    std::string path = real_path(argv[i]);
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      archive = path;
      break;
    }
  }

  // Whoever started us may be killed while arj hangs: arj goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> args = {const_cast<char*>(target.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(target.c_str(), args.data());
    _exit(127);
  }
  // Signals meant for arj reach it through the process group; wait it out.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (FILE* f = std::fopen((dir + "/arj_spy.log").c_str(), "ab")) {
    std::fprintf(f, "%s %d %s %s\n", WIFSIGNALED(status) ? "signal" : "exit",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), archive.c_str(),
                 argc > 1 ? argv[1] : "");
    std::fclose(f);
  }
  if (WIFSIGNALED(status)) {
    _exit(stand_in::end_by_signal(WTERMSIG(status)));
  }
  return WEXITSTATUS(status);
}
