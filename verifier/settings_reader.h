// Reading TELMOX.INI into the Settings record.
#pragma once

#include "common/settings.h"
#include "platform/dos.h"

namespace settings {

// Reads the four lines from a file already open for reading: each line is
// cut to the width of its field, a missing line reads as empty text, and
// line 3 is upper-cased. Returns the first read error (the fields read so
// far are kept); the caller closes the file.
dos::Error read(dos::TextFile& file, Settings& out);

// True when line 3, as read, switches the memory check of the first scan on.
bool memory_check_on(const Settings& s);

}  // namespace settings
