// The errno table and the error numbers of the host failures.
#include "host/host_failure.hpp"

#include <errno.h>

#include <cstddef>
#include <iterator>

#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

// errno                          failure
// ENOENT                         FileMissing (PathMissing when the directory is gone,
//                                  which only the caller can tell)
// ENOTDIR                        PathMissing
// EMFILE, ENFILE                 NoHandle
// EACCES, EPERM, EBADF           AccessRefused (EBADF: a descriptor without that access)
// EBUSY, ETXTBSY, EAGAIN         Locked
// EEXIST                         Exists
// EROFS                          WriteProtected
// ENOSPC, EDQUOT, EFBIG          NoSpace
// EIO                            MediumError
// ENOMEM                         NoMemory
// anything else                  Other

using E = ErrorNumber;

// One row per failure; the columns in the order of HostOperation. An open
// that fails for a reason the host gives no name to fails as its mode does;
// a delete and a rename stand for the DOS calls they replace, which knew
// fewer failures; a read of entries or attributes that fails is a failure of
// the medium, unless it was refused or found no free handle.
struct Row {
  HostFailure failure;
  ErrorNumber by_operation[8];
};

constexpr Row kErrors[] = {
    //                           OpenToRead   OpenToWrite  OpenBoth     Transfer     Delete       Replace      Rename       Inspect
    {HostFailure::FileMissing,    {E::FileNotFound, E::FileNotFound, E::FileNotFound, E::DeviceIoError, E::FileNotFound, E::FileNotFound, E::IllegalFunctionCall, E::DeviceIoError}},
    {HostFailure::PathMissing,    {E::PathNotFound, E::PathNotFound, E::PathNotFound, E::DeviceIoError, E::FileNotFound, E::PathNotFound, E::IllegalFunctionCall, E::DeviceIoError}},
    // A transfer finds no free handle only where it opens one: a second
    // descriptor, a directory to commit.
    {HostFailure::NoHandle,       {E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::FileNotFound, E::IllegalFunctionCall, E::IllegalFunctionCall, E::TooManyFiles}},
    {HostFailure::AccessRefused,  {E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError, E::IllegalFunctionCall, E::PathFileAccessError}},
    {HostFailure::Locked,         {E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::FileNotFound, E::PathFileAccessError, E::IllegalFunctionCall, E::DeviceIoError}},
    {HostFailure::Exists,         {E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::FileNotFound, E::PathFileAccessError, E::FileAlreadyExists, E::DeviceIoError}},
    {HostFailure::WriteProtected, {E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::DeviceIoError}},
    // An open meets a full disk only when it creates: the directory is full.
    {HostFailure::NoSpace,        {E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DiskFull, E::FileNotFound, E::DiskFull, E::IllegalFunctionCall, E::DeviceIoError}},
    {HostFailure::MediumError,    {E::DeviceIoError, E::DeviceIoError, E::DeviceIoError, E::DeviceIoError, E::FileNotFound, E::DeviceIoError, E::IllegalFunctionCall, E::DeviceIoError}},
    // Memory that ran out is that, whatever the call.
    {HostFailure::NoMemory,       {E::OutOfMemory, E::OutOfMemory, E::OutOfMemory, E::OutOfMemory, E::OutOfMemory, E::OutOfMemory, E::OutOfMemory, E::OutOfMemory}},
    {HostFailure::Other,          {E::FileNotFound, E::TooManyFiles, E::PathFileAccessError, E::DeviceIoError, E::FileNotFound, E::IllegalFunctionCall, E::IllegalFunctionCall, E::DeviceIoError}},
};

// The rows stand in the order of HostFailure, from FileMissing on.
constexpr bool rows_in_order() {
  for (std::size_t at = 0; at < std::size(kErrors); ++at)
    if (kErrors[at].failure != HostFailure(at + 1)) return false;
  return std::size(kErrors) == std::size_t(HostFailure::Other);
}
static_assert(rows_in_order());

}  // namespace

HostFailure host_failure(int error) {
  switch (error) {
    case ENOENT: return HostFailure::FileMissing;
    case ENOTDIR: return HostFailure::PathMissing;
    case EMFILE:
    case ENFILE: return HostFailure::NoHandle;
    case EACCES:
    case EPERM:
    case EBADF: return HostFailure::AccessRefused;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return HostFailure::Locked;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return HostFailure::Locked;
#endif
    case EEXIST: return HostFailure::Exists;
    case EROFS: return HostFailure::WriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HostFailure::NoSpace;
    case EIO: return HostFailure::MediumError;
    case ENOMEM: return HostFailure::NoMemory;
    default: return HostFailure::Other;
  }
}

bool is_refusal(HostFailure failure) {
  return failure == HostFailure::AccessRefused || failure == HostFailure::Locked ||
         failure == HostFailure::Exists || failure == HostFailure::WriteProtected;
}

ErrorNumber error_for(HostFailure failure, HostOperation operation) {
  // None never raises; should a caller ask, it is told as the unnamed failure.
  if (failure == HostFailure::None) failure = HostFailure::Other;
  return kErrors[std::size_t(failure) - 1].by_operation[std::size_t(operation)];
}

ErrorNumber errno_error(int error, HostOperation operation) { return error_for(host_failure(error), operation); }

void raise_host_failure(int error, HostOperation operation) { raise_error(errno_error(error, operation)); }

}  // namespace korvane
