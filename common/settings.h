// TELMOX.INI: the four-line settings file that KALVORIN writes and TELMOX
// reads. Both programs take its names, widths and texts from here.
#pragma once

#include <cstddef>

#include "platform/base/fixed_text.h"

namespace settings {

inline constexpr const char kFileName[] = "TELMOX.INI";

// The lines in their order, and how many characters the reader takes of each.
// The two paths are taken as long as KALVORIN writes them (its lines hold
// up to 255 characters, the longest DOS path the platform takes), so a
// home directory deep in the host's tree still gives whole paths; anything
// beyond is cut silently.
enum Line { kScannerLine = 1, kArchiverLine = 2, kMemoryLine = 3, kPauseLine = 4 };
inline constexpr std::size_t kScannerWidth = 255;
inline constexpr std::size_t kArchiverWidth = 255;
inline constexpr std::size_t kMemoryWidth = 12;
inline constexpr std::size_t kPauseWidth = 255;

// Line 3: the key and the two values written behind it.
inline constexpr const char kMemoryKey[] = "MEMCHECK:";
inline constexpr const char kYes[] = "YES";
inline constexpr const char kNo[] = "NO";
// The upper-cased line-3 texts that switch the memory check on.
inline constexpr const char kMemoryOn1[] = "MEMCHECK:YES";
inline constexpr const char kMemoryOn2[] = "MEMCHECK:OUI";

// What the reader fills in.
struct Settings {
  Text<kScannerWidth> scanner_path;
  Text<kArchiverWidth> archiver_path;
  Text<kMemoryWidth> memory_check_line;
  Text<kPauseWidth> pause_line;
};

}  // namespace settings
