// Host errno values as DOS error numbers: one table for the whole layer.
#pragma once

#include "platform/dos.h"

namespace dos {

// The DOS error number for a failed host call. `for_write` says whether the
// call was writing data (a full disk is then 101).
Error error_from_errno(int host_errno, bool for_write = false);

}  // namespace dos
