// Host errno values as DOS error numbers: one mapping for the whole layer.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace dos {

// What the failed host call was doing. Most errno values mean the same DOS
// error whatever the call; the operations below differ only where noted.
enum class Op : std::uint8_t {
  // Looking up, opening, reading, listing, removing: the common table; an
  // errno it does not know is 162.
  kAccess,
  // Reaching a directory that should be there (opening or checking one, or
  // a name in it that the call makes when missing): a missing entry means a
  // missing path, so ENOENT is 3.
  kDirectory,
  // Checking an entry of a directory that is there: ENOTDIR (a component
  // that is no longer a directory) also means the entry is gone, 2.
  kEntry,
  // Opening the held work directory, which must be a directory and no
  // link: ELOOP and ENOTDIR are 5.
  kHeld,
  // Writing data, cutting a file or making an entry: a full disk is 101,
  // and so is an errno the common table does not know.
  kWrite,
  // The whole-or-nothing write of a text file: only a read-only file
  // system (150) and a device that is gone (152) are told apart; every
  // other failure is 101.
  kWholeWrite,
  // Starting a program: an argument list or environment too large is 8.
  kLaunch,
};

// The DOS error number for a failed host call doing `op`. The errno is
// also noted as the host's reason for the failure (failure_reason()).
Error error_from_errno(int host_errno, Op op = Op::kAccess);

// Notes the reason of a failure that the layer decides itself, without a
// failed host call: a rule of its own ("the file is read-only"), or the
// host's error that the host would have given (EEXIST for a name that is
// taken). forget_failure() clears the reason at the start of a service.
void note_refusal(const char* rule);
void note_refusal(int host_errno);
void forget_failure();

}  // namespace dos
