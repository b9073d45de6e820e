// Sending an open descriptor over a local socket with the bytes it goes
// with (SCM_RIGHTS): clamd's FILDES, and the look service's frames.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace scan {

// One sendmsg of `size` bytes of `data`, with `fd` attached unless it is
// negative; sendmsg's result (SIGPIPE never raised).
ssize_t send_with_descriptor(int socket, const char* data, std::size_t size, int fd);

}  // namespace scan
