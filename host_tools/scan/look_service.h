// The look after clamd (container_walk.h) needs the engine library, its
// dozen libraries and an engine compiled without signatures: at every
// launch, more than clamd's own scans of an archive's few small files
// take (docs/performance.md, "What the engines cost", has the figures). The look
// service is SCAN.EXE itself, started once in the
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

namespace scan {

// The service's own entry point: SCAN.EXE started as kServiceName
// (look_protocol.h) runs the service over the listening socket on
// descriptor 3 and never returns.
[[noreturn]] void run_look_service(const char* socket_path, const char* idle_seconds);

}  // namespace scan
