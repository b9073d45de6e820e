// The look after clamd (container_walk.h) needs the engine library, its
// dozen libraries and an engine compiled without signatures: about 6 ms of
// every launch, more than clamd's own scans of an archive's few small
// files. The look service is SCAN.EXE itself, started once in the
// background, keeping one such engine ready for the launches that follow.
// A launch hands it each file clamd called clean, by descriptor, over a
// local socket; the service hands back each member it unpacks, by
// descriptor, for the launch to scan with its own engines (and to look
// into no further than the launch's verdict allows), then the look's
// result. Its looks are the in-process ones, step for step.
//
// - One service per user, per build of SCAN.EXE and per temporary
//   directory: its socket, in the private directory (private_dir.h), is
//   named after the program file (device, inode, size, time), TMPDIR and
//   the mount namespace. The first launch that finds none makes
//   the socket and starts the service under a lock, in a session of its
//   own, with none of the launch's descriptors.
// - Trust: the directory is private; each side checks that the other is
//   the same user (the kernel's peer credentials); the service greets with
//   what it is named after, which must be the launch's own.
// - It ends when no launch has used it for SCAN_EXE_LOOK_IDLE seconds
//   (default 60; 0 turns the service off: every launch looks in process),
//   when its socket is removed or replaced, when its temporary directory
//   is gone, and at SIGTERM, SIGINT or SIGHUP.
// - A service that ends, is not what it should be, or keeps silent for
//   longer than the clamd time-out during a look: the launch looks into
//   that file, and every file after it, in process, as without a service.
#pragma once

#include <memory>
#include <string>

#include "host_tools/scan/verdicts.h"

namespace scan {

// argv[0] of SCAN.EXE started as the service; argv[1] is the socket's path,
// argv[2] the idle seconds, descriptor 3 the listening socket.
constexpr const char kLookServiceName[] = "SCAN.EXE look service";

class LookClient {
 public:
  // A connection to the service of this build, which is started when none
  // runs (one connection a thread); null when none can be had (turned off, no private directory, no
  // socket). `timeout_ms`: the longest silence of the service in a look.
  static std::unique_ptr<LookClient> open(int timeout_ms);
  ~LookClient();

  // Looks into `fd` (its offset at 0) as LibclamavEngine::look does, the
  // members going to `verdicts`. False when the service failed or a stop
  // came: `out` is then to be dropped.
  bool look(int fd, const std::string& host_name, const std::string& display, Verdicts& verdicts,
            FileResult& out);

 private:
  LookClient(int fd, int timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}
  int fd_;
  int timeout_ms_;
  bool greeted_ = false;
};

// Runs the service over the listening socket on descriptor 3; never returns.
[[noreturn]] void run_look_service(const char* socket_path, const char* idle_seconds);

}  // namespace scan
