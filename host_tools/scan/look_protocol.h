// The look service's protocol (look_service.h), as both sides speak it:
// the launch (look_client.h) and the service.
//
// Frames: a type byte, the payload's length (4 bytes, little-endian), the
// payload. A descriptor travels with the frame's first bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "host_tools/host_calls.h"
#include "host_tools/scan/scan_result.h"

namespace scan::look {

// argv[0] of SCAN.EXE started as the service; argv[1] is the socket's path,
// argv[2] the idle seconds, descriptor 3 the listening socket.
constexpr const char kServiceName[] = "SCAN.EXE look service";
// How long the service stays unused before it ends, by default.
constexpr int kDefaultIdleSeconds = 60;
// How often a wait looks for a stop.
constexpr int kCheckMs = 100;
// No frame of the protocol is larger: a result naming 10,000 members with
// long names stays far below.
constexpr std::uint32_t kMaxFrame = 64u << 20;

enum : char {
  kHello = 'H',    // service -> launch: the program file it runs
  kLook = 'L',     // launch -> service: host name, display; the file
  kVerdict = 'V',  // service -> launch: host name, display; a member
  kResult = 'R',   // launch -> service: the verdict on that member
  kDone = 'D',     // service -> launch: the look's result
};

// A frame as read; the descriptor that came with it is closed with it.
struct Frame {
  char type = 0;
  std::string payload;
  int fd = -1;  // a descriptor that came with it, or -1
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { drop(); }
  void drop() {
    if (fd >= 0) sys::close(fd);
    fd = -1;
  }
};

void put_u32(std::string& s, std::uint32_t v);
void put_string(std::string& s, const std::string& v);
void put_result(std::string& s, const FileResult& r);

// Reads a payload back.
struct Reader {
  const std::string& s;
  std::size_t pos = 0;
  bool ok = true;
  std::uint32_t u32() {
    if (s.size() - pos < 4) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(s[pos + std::size_t(i)])) << (8 * i);
    pos += 4;
    return v;
  }
  std::string string() {
    std::uint32_t n = u32();
    if (!ok || s.size() - pos < n) {
      ok = false;
      return "";
    }
    std::string v = s.substr(pos, n);
    pos += n;
    return v;
  }
  bool result(FileResult& r) {
    for (std::vector<Item>* items : {&r.findings, &r.unexamined}) {
      std::uint32_t n = u32();
      for (std::uint32_t k = 0; ok && k < n; ++k) {
        Item i;
        i.where = string();
        i.what = string();
        if (ok) items->push_back(std::move(i));
      }
    }
    return ok && pos == s.size();
  }
};

// Sends a frame, with `pass_fd` when it is not -1.
bool send_frame(int fd, char type, const std::string& payload, int pass_fd = -1);
// Reads the next frame: false at a stop, after `timeout_ms` of silence
// (-1: no limit), or when the other end is gone or sent no frame.
bool read_frame(int fd, int timeout_ms, Frame& f);

// The other end of a connection is this user.
bool same_user(int fd);

// What a service must share with the launches it serves, as its name and
// greeting: the program file it runs, the temporary directory it unpacks
// into (the launch's TMPDIR) and the mount namespace that path is seen in.
const std::string& program_identity();


}  // namespace scan::look
