// Host paths for the tool adapters.
//
// ARJ.EXE and SCAN.EXE on this host hand their work to host programs and
// libraries, so they need to know which host entry a DOS path names. They
// ask here, and so resolve every DOS path exactly as TELMOX does. TELMOX and
// KALVORIN never use this header.
#pragma once

#include <cstddef>

#include "platform/dos.h"

namespace dos {

// The host path (UTF-8, absolute) that a DOS path names. Every directory on
// the way must exist; the last part may be missing, and then it is the name
// as spelt (converted to UTF-8). Errors as for the services of dos.h.
Error host_path(const char* dos_path, char* out, std::size_t capacity);

// The DOS form of a host path (absolute or relative to the current
// directory): "C:\" followed by the DOS names of its components.
Error dos_path_of_host(const char* host_path, Text<255>& out);

}  // namespace dos
