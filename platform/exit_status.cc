#include "platform/internal/exit_status.h"

#include <signal.h>
#include <sys/wait.h>

namespace dos {

std::uint16_t exit_word(int status) {
  if (WIFEXITED(status)) return std::uint16_t(WEXITSTATUS(status) & 0xFF);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return std::uint16_t((sig == SIGINT ? 0x0100 : 0x0200) | (sig & 0xFF));
  }
  return 0x0200;  // stopped or continued: not waited for, never seen
}

}  // namespace dos
