// The steps that make a result the file: the exchange of two entries in
// one step (or the rename where the file system has no exchange), and the
// commit of a file's data or a directory's entries to the medium.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_files.hpp"

namespace korvane {

struct Exchange {
  bool supported = true;  // false: this file system cannot exchange two entries
  HostFailure failure = HostFailure::None;
};

/// Swaps the entries `a` and `b` in one step.
Exchange exchange_host_entries(int directory_fd, const std::string& a, const std::string& b);

/// Renames `from` onto `to`, replacing what is there, in one step.
HostFailure replace_host_entry(int directory_fd, const std::string& from, const std::string& to);

/// Has the host write the file's data to the medium; a failure raises.
void commit_host_file(int fd);

/// Asks the host to start writing `length` bytes of the file from `offset`
/// on to the medium, without waiting for them, so that a later commit
/// finds less to write. Only a request: a write the medium refuses is told
/// by the commit (commit_host_file), as one the host started by itself would be.
void start_host_writeback(int fd, std::int64_t offset, std::int64_t length);

/// Releases a file that was written: a failure the host reports only now
/// (some file systems report lost writes at the close) raises.
void close_written_host_file(HostHandle file);

}  // namespace korvane
