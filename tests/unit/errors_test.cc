/*
 * Checks how a host errno becomes a DOS error number, which depends on the operation that failed.
 * The expected results stand in two tables, a common one and one of exceptions for single
 * operations, and a lookup joins them with the exceptions first. The tests run the tables against
 * each listed operation, then try errno values outside the common table and an errno of zero.
 */
#include "platform/internal/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using dos::Error;
using dos::Op;

// The loops below cover just the operations listed here, so a new one must be added to be tested.
constexpr Op kOps[] = {Op::kAccess, Op::kDirectory, Op::kEntry, Op::kHeld,
                       Op::kWrite,  Op::kWholeWrite, Op::kLaunch};

// The common table: what every operation gives unless its own rows below
// say otherwise.
struct Row {
  int host_errno;
  Error error;
};
constexpr Row kCommon[] = {
    {ENOENT, dos::kFileNotFound},     {ENOTDIR, dos::kPathNotFound},
    {ENAMETOOLONG, dos::kPathNotFound}, {ELOOP, dos::kPathNotFound},
    {EACCES, dos::kAccessDenied},     {EPERM, dos::kAccessDenied},
    {EEXIST, dos::kAccessDenied},     {ENOTEMPTY, dos::kAccessDenied},
    {EISDIR, dos::kAccessDenied},     {EBUSY, dos::kAccessDenied},
    {ETXTBSY, dos::kAccessDenied},    {EBADF, dos::kBadHandle},
    {ENOMEM, dos::kNotEnoughMemory},  {EMFILE, dos::kNotEnoughMemory},
    {ENFILE, dos::kNotEnoughMemory},  {ENOEXEC, dos::kBadFormat},
    {ENOSPC, dos::kDiskWriteError},   {EDQUOT, dos::kDiskWriteError},
    {EFBIG, dos::kDiskWriteError},    {EROFS, dos::kWriteProtected},
    {ENXIO, dos::kDriveNotReady},     {ENODEV, dos::kDriveNotReady},
    {ENOMEDIUM, dos::kDriveNotReady},
};

// Where an operation differs from the common table.
struct OpRow {
  Op op;
  int host_errno;
  Error error;
};
// Rows are needed only where the common result is wrong for the operation. The whole write has
// none for ENOSPC or EROFS, for example, because the common table already gives the write error
// and the write-protected error.
constexpr OpRow kOwn[] = {
    {Op::kDirectory, ENOENT, dos::kPathNotFound},
    {Op::kEntry, ENOTDIR, dos::kFileNotFound},
    {Op::kHeld, ELOOP, dos::kAccessDenied},
    {Op::kHeld, ENOTDIR, dos::kAccessDenied},
    {Op::kLaunch, E2BIG, dos::kNotEnoughMemory},
    // The whole-or-nothing write tells only 150 and 152 apart.
    {Op::kWholeWrite, ENOENT, dos::kDiskWriteError},
    {Op::kWholeWrite, ENOTDIR, dos::kDiskWriteError},
    {Op::kWholeWrite, ENAMETOOLONG, dos::kDiskWriteError},
    {Op::kWholeWrite, ELOOP, dos::kDiskWriteError},
    {Op::kWholeWrite, EACCES, dos::kDiskWriteError},
    {Op::kWholeWrite, EPERM, dos::kDiskWriteError},
    {Op::kWholeWrite, EEXIST, dos::kDiskWriteError},
    {Op::kWholeWrite, ENOTEMPTY, dos::kDiskWriteError},
    {Op::kWholeWrite, EISDIR, dos::kDiskWriteError},
    {Op::kWholeWrite, EBUSY, dos::kDiskWriteError},
    {Op::kWholeWrite, ETXTBSY, dos::kDiskWriteError},
    {Op::kWholeWrite, EBADF, dos::kDiskWriteError},
    {Op::kWholeWrite, ENOMEM, dos::kDiskWriteError},
    {Op::kWholeWrite, EMFILE, dos::kDiskWriteError},
    {Op::kWholeWrite, ENFILE, dos::kDiskWriteError},
    {Op::kWholeWrite, ENOEXEC, dos::kDiskWriteError},
};

// The operation's own rows must be searched first, as the same errno may also stand in the common
// table: ENOENT gives kPathNotFound for kDirectory, but falls through to kFileNotFound for
// kAccess.
Error expected(Op op, int e) {
  for (const OpRow& r : kOwn)
    if (r.op == op && r.host_errno == e) return r.error;
  for (const Row& r : kCommon)
    if (r.host_errno == e) return r.error;
  // The test below passes only errno values of the common table, so it does not get here.
  return Error(0xFFFF);  // not in the table
}

TEST(ErrnoMapping, EveryRowForEveryOperation) {
  for (Op op : kOps) {
    for (const Row& r : kCommon)
      EXPECT_EQ(dos::error_from_errno(r.host_errno, op), expected(op, r.host_errno))
          << "errno " << r.host_errno << " op " << int(op);
    // The loop above walks the common table and so misses an errno that only an own row names,
    // such as E2BIG for kLaunch. This one covers those rows.
    for (const OpRow& r : kOwn) {
      if (r.op != op) continue;
      EXPECT_EQ(dos::error_from_errno(r.host_errno, op), r.error) << "errno " << r.host_errno;
    }
  }
  // An operation's own rows hold for it alone.
  EXPECT_EQ(dos::error_from_errno(ENOENT, Op::kAccess), dos::kFileNotFound);
  // With no row for this pair, the general fallback applies.
  EXPECT_EQ(dos::error_from_errno(E2BIG, Op::kAccess), dos::kHardwareFailure);
  EXPECT_EQ(dos::error_from_errno(ELOOP, Op::kLaunch), dos::kPathNotFound);
}

TEST(ErrnoMapping, AnErrnoNoRowNames) {
  for (int e : {EIO, EINVAL, EXDEV, E2BIG}) {
    for (Op op : kOps) {
      // The fallback depends on the operation: both kinds of write give the disk write error, the
      // others a hardware failure.
      Error want = op == Op::kWrite || op == Op::kWholeWrite ? dos::kDiskWriteError
                                                             : dos::kHardwareFailure;
      // E2BIG is in this list although kLaunch has a row for it, so that one pair is set apart
      // from the fallback.
      if (op == Op::kLaunch && e == E2BIG) want = dos::kNotEnoughMemory;
      EXPECT_EQ(dos::error_from_errno(e, op), want) << "errno " << e << " op " << int(op);
    }
  }
  // No error at all is success, except for a write that failed whole.
  EXPECT_EQ(dos::error_from_errno(0), dos::kOk);
  EXPECT_EQ(dos::error_from_errno(0, Op::kWrite), dos::kOk);
  EXPECT_EQ(dos::error_from_errno(0, Op::kWholeWrite), dos::kDiskWriteError);
}

}  // namespace
