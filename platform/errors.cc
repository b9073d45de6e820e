/*
 * Translates a host errno into a DOS error number in two steps. The kind of operation first
 * overrides the few codes that mean something different for it, and the rest go to one shared
 * table. The operation also picks the fallback for an unlisted errno: a disk write error for the
 * two write kinds, a hardware failure otherwise.
 */
#include "platform/internal/errors.h"

#include <cerrno>

namespace dos {
namespace {

// The common table; `unknown` for an errno it does not list.
Error common_error(int e, Error unknown) {
  switch (e) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kBadHandle;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return kNotEnoughMemory;
    case ENOEXEC:
      return kBadFormat;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    default:
      return unknown;
  }
}

}  // namespace

Error error_from_errno(int e, Op op) {
  switch (op) {
    case Op::kAccess:
      break;
    case Op::kDirectory:
      // ENOENT would be kFileNotFound in the table.
      if (e == ENOENT) return kPathNotFound;
      break;
    case Op::kEntry:
      if (e == ENOTDIR) return kFileNotFound;
      break;
    case Op::kHeld:
      if (e == ELOOP || e == ENOTDIR) return kAccessDenied;
      break;
    case Op::kWrite:
      return common_error(e, kDiskWriteError);
    case Op::kWholeWrite: {
      // Only write protection and a drive not ready survive here; EACCES, and even 0, come back as
      // kDiskWriteError.
      Error error = common_error(e, kDiskWriteError);
      return error == kWriteProtected || error == kDriveNotReady ? error : Error(kDiskWriteError);
    }
    case Op::kLaunch:
      if (e == E2BIG) return kNotEnoughMemory;
      break;
  }
  return common_error(e, kHardwareFailure);
}

}  // namespace dos
