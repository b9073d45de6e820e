#include "platform/errors.h"

#include <cerrno>

namespace dos {

Error error_from_errno(int e, bool for_write) {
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
      return for_write ? kDiskWriteError : kHardwareFailure;
  }
}

}  // namespace dos
