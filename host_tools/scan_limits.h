// What one scan may take: the limits SCAN.EXE's engine works within (a
// clamd must be set to at least these) and that ARJ.EXE keeps to when it
// decides which members it writes out at all. A member beyond them could
// only be read in part, so it is never written out and never called clean.
#pragma once

#include <cstdint>

namespace scan_limits {

constexpr std::uint64_t kMaxFileSize = 100ull * 1024 * 1024;  // one file, or one member inside it
constexpr std::uint64_t kMaxScanSize = 400ull * 1024 * 1024;  // all that one scanned file unpacks to
constexpr std::uint32_t kMaxFiles = 10000;                    // members unpacked from one scanned file
constexpr std::uint32_t kMaxRecursion = 17;                   // levels of nesting

}  // namespace scan_limits
