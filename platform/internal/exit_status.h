// A child's host wait status as the DOS exit status word. Pure.
#pragma once

#include <cstdint>

namespace dos {

// High byte 0 and the exit code for a normal end; high byte 1 for an end by
// SIGINT, 2 for an end by any other signal, with the signal number as low
// byte.
std::uint16_t exit_word(int wait_status);

}  // namespace dos
