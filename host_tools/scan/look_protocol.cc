// The look service's protocol (look_protocol.h).
#include "host_tools/host_calls.h"
#include "host_tools/scan/look_protocol.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_tools/scan/descriptor_passing.h"

namespace scan::look {
namespace {

// Waits until `fd` can be read: false at a stop, or after `timeout_ms` of
// silence (-1: no limit).
bool wait_readable(int fd, int timeout_ms) {
  // With no limit the deadline is just now, and the loop never consults it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (g_interrupted) return false;
    // Each poll lasts at most kCheckMs, so a stop flagged just before it is still noticed soon. A
    // 250 ms limit waits about 100, 100 and then 50 ms.
    int slice = kCheckMs;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (left.count() < slice) slice = int(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    int n = sys::poll(&p, 1, slice);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads `size` bytes into `buf`, taking a descriptor that comes with them.
bool receive(int fd, char* buf, std::size_t size, int timeout_ms, int& passed) {
  std::size_t done = 0;
  while (done < size) {
    // The limit restarts for each piece received: it bounds silence, not the time a whole frame
    // takes.
    if (!wait_readable(fd, timeout_ms)) return false;
    iovec iov{buf + done, size - done};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = sys::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the stream, a failure even halfway through a frame, since the loop only
    // runs while bytes are still owed.
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t k = 0; k < count; ++k) {
        int got;
        std::memcpy(&got, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
        // `passed` outlives the loop's turns, so a descriptor kept from an earlier piece also
        // makes later ones get closed rather than leak.
        if (passed < 0) passed = got;
        else sys::close(got);  // one descriptor a frame
      }
    }
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

void put_u32(std::string& s, std::uint32_t v) {
  // Low byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

void put_string(std::string& s, const std::string& v) {
  put_u32(s, std::uint32_t(v.size()));
  s += v;
}

void put_result(std::string& s, const FileResult& r) {
  // Reader::result reads the two lists back in this same order, each led by its count.
  for (const std::vector<Item>* items : {&r.findings, &r.unexamined}) {
    put_u32(s, std::uint32_t(items->size()));
    for (const Item& i : *items) {
      put_string(s, i.where);
      put_string(s, i.what);
    }
  }
}

bool send_frame(int fd, char type, const std::string& payload, int pass_fd) {
  std::string head(1, type);
  put_u32(head, std::uint32_t(payload.size()));
  std::string data = head + payload;
  std::size_t done = 0;
  bool first = true;
  while (done < data.size()) {
    // The descriptor goes with the first send that succeeds. An interrupted call leaves `first`
    // set, so the retry passes it again; the rest of a partial send goes without it.
    ssize_t n = send_with_descriptor(fd, data.data() + done, data.size() - done, first ? pass_fd : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
    first = false;
  }
  return true;
}

bool read_frame(int fd, int timeout_ms, Frame& f) {
  char head[5];
  // Closes what an earlier read left and sets fd to -1, which receive() needs in order to keep a
  // new descriptor.
  f.drop();
  if (!receive(fd, head, sizeof head, timeout_ms, f.fd)) {
    f.drop();
    return false;
  }
  f.type = head[0];
  std::uint32_t size = 0;
  // Through uint8_t, because a plain char of 0x80 or more may be negative and would set all the
  // higher bits.
  for (int i = 0; i < 4; ++i) size |= std::uint32_t(std::uint8_t(head[1 + i])) << (8 * i);
  f.payload.assign(size <= kMaxFrame ? size : 0, '\0');
  int extra = -1;
  // An oversized length fails here before any payload is read. A length of 0 succeeds without
  // waiting.
  bool ok = size <= kMaxFrame && receive(fd, f.payload.data(), size, timeout_ms, extra);
  if (extra >= 0) sys::close(extra);
  if (!ok) f.drop();
  return ok;
}

// The other end of a connection is this user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return sys::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

const std::string& program_identity() {
  // Worked out on the first call and kept, so later changes to TMPDIR do not alter it.
  static const std::string identity = [] {
    struct stat st;
    if (sys::stat("/proc/self/exe", &st) != 0) return std::string();
    char buf[128];
    std::snprintf(buf, sizeof buf, "%llu:%llu:%lld:%lld.%09ld", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec);
    char ns[64];
    ssize_t n = sys::readlink("/proc/self/ns/mnt", ns, sizeof ns - 1);
    if (n <= 0) return std::string();
    const char* tmp = std::getenv("TMPDIR");
    return std::string(buf) + "\n" + std::string(ns, std::size_t(n)) + "\n" + (tmp ? tmp : "");
  }();
  return identity;
}


}  // namespace scan::look
