// The record of the clamd engines on this machine that SCAN.EXE probed,
// so that a clamd is probed once, not at every launch: those that passed
// the probes, and those refused, with the refusal. An engine is known by
// its process: on a local socket its pid and start time, as the kernel
// names the peer of the connection, and its user; over TCP to this
// machine the listening socket it made when it started (its inode, unique
// while the machine runs, and its user, from the kernel's socket table);
// and its VERSION answer. A clamd reads its settings only when it starts,
// so the same process answers the probes the same way, and a clamd started
// anew (with other settings, perhaps) is probed again. An engine whose
// process cannot be known so (on another machine) is probed at every
// launch.
//
// The record is a file in SCAN.EXE's private directory (private_dir.h),
// of the last 64 engines, written beside itself and renamed into place: a
// record that cannot be read or written costs only a probe.
#pragma once

#include <string>

#include "host_tools/scan/clamd_address.h"

namespace scan::trusted_clamd {

// The engine behind the connection `fd` to `a`, which answered VERSION
// with `version`, as the record names it under the probes of
// `probe_set`; "" when its process cannot be known.
std::string identity(int fd, const ClamdAddress& a, const std::string& version, const char* probe_set);

enum class Known { kNot, kPassed, kRefused };
// What the record says of the engine `identity`; `refusal` is the
// refusal's line when it was refused.
Known look_up(const std::string& identity, std::string& refusal);

// Records that the engine passed the probes, or (with a refusal) that it
// was refused.
void remember(const std::string& identity, const std::string& refusal = "");

}  // namespace scan::trusted_clamd
