// Looks at entries, and their removal and renaming.
#include "host/host_entries.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

bool directory_exists(int directory_fd, const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return true;  // the start directory itself
  struct stat status;
  // Links are followed here: a symbolic link to a directory counts as that directory.
  return fstatat(directory_fd, path.substr(0, slash).c_str(), &status, 0) == 0 &&
         S_ISDIR(status.st_mode);
}

}  // namespace

HostFailure failure_at(int error, int directory_fd, const std::string& path) {
  const HostFailure failure = host_failure(error);
  // ENOENT says only that something on the path is missing. For "SUB/A.TXT" a second look, at
  // "SUB", decides: gone, or no directory, makes it PathMissing.
  if (failure == HostFailure::FileMissing && !directory_exists(directory_fd, path))
    return HostFailure::PathMissing;
  return failure;
}

HostFailure remove_host_entry_if_any(int directory_fd, const std::string& path) {
  // A directory missing on the way gives ENOENT too, and so counts as already gone.
  if (unlinkat(directory_fd, path.c_str(), 0) == 0 || errno == ENOENT) return HostFailure::None;
  return host_failure(errno);
}

HostFailure remove_existing_host_entry(int directory_fd, const std::string& path) {
  return unlinkat(directory_fd, path.c_str(), 0) == 0 ? HostFailure::None : host_failure(errno);
}

HostFailure rename_host_entry(int from_directory_fd, const std::string& from, int to_directory_fd,
                              const std::string& to) {
  // The kernel checks `to` and renames in one step, so no entry can slip in between. Where the
  // file system does not know the flag, EINVAL comes back as Other; no plain rename is tried.
  if (renameat2(from_directory_fd, from.c_str(), to_directory_fd, to.c_str(), RENAME_NOREPLACE) == 0)
    return HostFailure::None;
  return host_failure(errno);
}

std::optional<EntryStatus> host_entry_status(int directory_fd, const std::string& path, Links links) {
  struct stat status;
  const int flags = links == Links::Kept ? AT_SYMLINK_NOFOLLOW : 0;
  // Any failure gives none, a refused search of a directory as much as a missing entry.
  if (fstatat(directory_fd, path.c_str(), &status, flags) != 0) return std::nullopt;
  // Mode 0444 has none of the bits in 0222 and is read-only; 0644 keeps 0200 and is not.
  return EntryStatus{{status.st_dev, status.st_ino},
                     S_ISREG(status.st_mode) != 0,
                     S_ISDIR(status.st_mode) != 0,
                     S_ISLNK(status.st_mode) != 0,
                     (status.st_mode & 0222) == 0};
}

}  // namespace korvane
