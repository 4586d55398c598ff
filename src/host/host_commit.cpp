// The exchange, the rename, and the commit.
#include "host/host_commit.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "host/host_entries.hpp"

namespace korvane {

Exchange exchange_host_entries(int directory_fd, const std::string& a, const std::string& b) {
  if (renameat2(directory_fd, a.c_str(), directory_fd, b.c_str(), RENAME_EXCHANGE) == 0) return {true, HostFailure::None};
  // The kernel or this file system has no exchange. That is told apart from a failure, so that the
  // caller can fall back on replace_host_entry.
  if (errno == EINVAL || errno == ENOSYS) return {false, HostFailure::None};
  // Both names may be at fault, but only the directory of `b` is looked at to tell PathMissing
  // from FileMissing.
  return {true, failure_at(errno, directory_fd, b)};
}

HostFailure replace_host_entry(int directory_fd, const std::string& from, const std::string& to) {
  if (renameat(directory_fd, from.c_str(), directory_fd, to.c_str()) == 0) return HostFailure::None;
  return failure_at(errno, directory_fd, to);
}

void commit_host_file(int fd) {
  if (fsync(fd) != 0) raise_host_failure(errno, HostOperation::Transfer);
}

void start_host_writeback(int fd, std::int64_t offset, std::int64_t length) {
  (void)sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

void close_written_host_file(HostHandle file) {
  // The handle gives up the descriptor first, so it is not closed twice. Linux has freed it even
  // on EINTR, which therefore counts as closed.
  if (close(file.release()) != 0 && errno != EINTR) raise_host_failure(errno, HostOperation::Transfer);
}

}  // namespace korvane
