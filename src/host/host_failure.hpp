// How the host's failures are told apart, and which run-time error each one
// raises in each kind of operation. The one table from errno to a failure
// and the one rule from a failure and an operation to an error number; every
// host call in korvane that can fail goes through both.
#pragma once

#include "errors/error_number.hpp"

namespace korvane {

/// The host failures korvane tells apart (see the table in host_failure.cpp).
enum class HostFailure {
  None,
  FileMissing,     // the file itself does not exist
  PathMissing,     // a directory of the path does not exist
  NoHandle,        // the host has no free file handle
  AccessRefused,   // permissions, or not a regular file
  Locked,          // a lock or a busy file held by another program
  Exists,          // an exclusive create or rename met an entry of that name
  WriteProtected,  // the medium is read-only
  NoSpace,         // no room: the disk, the quota, the file-size limit
  MediumError,     // the medium failed
  NoMemory,        // the host had no memory for the call
  Other,
};

/// The failure an errno stands for.
HostFailure host_failure(int error);

/// True for the failures that count as a refused access: an open refused so
/// may be tried again with less access.
bool is_refusal(HostFailure failure);

/// What a host call was doing when it failed.
enum class HostOperation {
  OpenToRead,    // an open or create for an Input channel
  OpenToWrite,   // for an Output or Append channel
  OpenBoth,      // for a Random or Binary channel
  Transfer,      // a read, write, measure or commit of an open file
  Delete,        // the removal of a file by its name
  Replace,       // the rename of a work file over its target
  Rename,        // the rename of a file to a new name
  Inspect,       // a read of what a file or directory holds beside data: entries, attributes
};

/// The run-time error that `failure` raises in `operation`.
ErrorNumber error_for(HostFailure failure, HostOperation operation);

/// error_for(host_failure(error), operation).
ErrorNumber errno_error(int error, HostOperation operation);

/// Raises the run-time error of errno `error` in `operation`.
[[noreturn]] void raise_host_failure(int error, HostOperation operation);

}  // namespace korvane
