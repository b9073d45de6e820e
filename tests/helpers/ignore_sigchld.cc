// Starts a program with SIGCHLD ignored, as some parents leave it: an
// ignored signal stays ignored across exec.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 120;
  signal(SIGCHLD, SIG_IGN);
  execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 121;
}
