// The entries of a directory held: what an entry holds now, and the
// removal and renaming of entries by their names. A failure is returned as
// a HostFailure for the caller to judge (host_failure.hpp).
#pragma once

#include <optional>
#include <string>

#include "host/host_failure.hpp"

namespace korvane {

/// The identity of a host file: its device and inode.
struct FileId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileId&) const = default;
};

/// What an entry holds now.
struct EntryStatus {
  FileId id;
  bool regular = false;
  bool directory = false;
  bool link = false;       // a symbolic link, looked at as itself (Links::Kept)
  bool read_only = false;  // no write permission bit at all
};

/// Whether a symbolic link counts as what it leads to, or as itself.
enum class Links { Followed, Kept };

/// The status of the entry at `path`; none when there is none. A file's
/// name is looked at with its links Kept, as it is opened; a directory's
/// path with them Followed.
std::optional<EntryStatus> host_entry_status(int directory_fd, const std::string& path, Links links);

/// Removes the directory entry at `path` itself (a link, not what it leads
/// to); an entry that is already gone is no failure.
HostFailure remove_host_entry_if_any(int directory_fd, const std::string& path);

/// Removes the entry at `path` as remove_host_entry_if_any does, but one
/// that is already gone is FileMissing: the caller meant a file there.
HostFailure remove_existing_host_entry(int directory_fd, const std::string& path);

/// Renames `from` in one directory to `to` in another (or the same), which
/// must not exist: an entry there, even one that appeared a moment ago, is
/// not overwritten (Exists).
HostFailure rename_host_entry(int from_directory_fd, const std::string& from, int to_directory_fd,
                              const std::string& to);

/// The failure an errno of a call on `path` in the directory stands for,
/// a directory missing on the way told apart from the file (PathMissing).
HostFailure failure_at(int error, int directory_fd, const std::string& path);

}  // namespace korvane
