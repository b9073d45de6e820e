#include "platform/internal/errors.h"

#include "platform/base/decimal.h"

#include <cerrno>
#include <cstring>

namespace dos {
namespace {

// The reason of the latest failure: a rule of the layer's own, else an
// errno (0: none).
const char* g_rule = nullptr;
int g_errno = 0;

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

void note_refusal(const char* rule) {
  g_rule = rule;
  g_errno = 0;
}

void note_refusal(int host_errno) {
  g_rule = nullptr;
  g_errno = host_errno;
}

void forget_failure() { note_refusal(nullptr); }

void failure_reason(Text<80>& out) {
  out.clear();
  if (g_rule != nullptr) {
    out = g_rule;
  } else if (g_errno != 0) {
    // The host's text in its own words, untranslated, from a table: no
    // memory is taken for it.
    const char* text = ::strerrordesc_np(g_errno);
    out = text != nullptr ? text : "unknown error";
  }
}

void failure_reason(Text<80>& out, Error fallback) {
  failure_reason(out);
  if (out.empty()) {
    out = "DOS error ";
    append_decimal(out, fallback);
  }
}

Error error_from_errno(int e, Op op) {
  if (e != 0) note_refusal(e);
  switch (op) {
    case Op::kAccess:
      break;
    case Op::kDirectory:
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
