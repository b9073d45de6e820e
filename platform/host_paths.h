// The tool adapters' contract: what ARJ.EXE and SCAN.EXE (host_tools/) ask
// of the platform beside the DOS services of dos.h.
//
// The adapters hand their work to host programs and libraries, so they need
// to know which host entry a DOS path names, and to turn code page 437 text
// into the host's UTF-8 and back. They ask here, and so resolve every DOS
// path and convert every text exactly as TELMOX does. TELMOX and KALVORIN
// never use this header; the adapters use no other platform header (they
// may call the host directly for their own work).
#pragma once

#include <cstddef>

#include "platform/cp437.h"  // cp437_to_utf8, utf8_to_cp437
#include "platform/dos.h"

namespace dos {

// The host path (UTF-8, absolute) that a DOS path names. Every directory on
// the way must exist; the last part may be missing, and then it is the name
// as spelt (converted to UTF-8). Errors as for the services of dos.h.
Error host_path(const char* dos_path, char* out, std::size_t capacity);

// The host path at which to make a file for a DOS path: as host_path, but
// a last part that names nothing and is a spelling of a DOS name is given
// as that DOS name, in upper case. A later resolution then finds the file
// with one look-up, where a name in any other case is only found by
// listing its whole directory.
Error host_path_to_make(const char* dos_path, char* out, std::size_t capacity);

// The DOS form of a host path (absolute or relative to the current
// directory): "C:\" followed by the DOS names of its components.
Error dos_path_of_host(const char* host_path, Text<255>& out);

}  // namespace dos
