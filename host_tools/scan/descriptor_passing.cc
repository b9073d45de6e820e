/*
 * Builds one message on the stack for a single sendmsg, with a control block only when fd is not
 * negative; a short count is left to the caller.
 */
#include "host_tools/host_calls.h"
#include "host_tools/scan/descriptor_passing.h"

#include <sys/socket.h>

#include <cstring>

namespace scan {

ssize_t send_with_descriptor(int socket, const char* data, std::size_t size, int fd) {
  iovec iov{const_cast<char*>(data), size};
  // Aligned for cmsghdr, since CMSG_FIRSTHDR points into this buffer.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  return sys::sendmsg(socket, &msg, MSG_NOSIGNAL);
}

}  // namespace scan
