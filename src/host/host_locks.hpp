// What keeps other programs out of a file while korvane works on it, and
// what tells whether they changed it all the same: the locks, and the
// file's stamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "host/host_files.hpp"

namespace korvane {

/// Locks the open file for as long as this description of it stays open,
/// waiting up to `wait` for another holder to let go: Locked when another
/// still holds one then, with nothing of ours held. Every kind of lock
/// another program takes is met: an exclusive flock, and a whole-file lock
/// of the open file description, which meets lockf and fcntl locks; a write
/// lock where `file` is open for writing, else a read lock, which meets
/// every writer's lock, and a read lock another program holds is looked for
/// as a write lock would meet it. Both are taken on the one description, so
/// that where the host makes flocks of byte-range locks (NFS) korvane's own
/// two do not meet each other. A host that keeps no locks gives None; any
/// other failure is returned as it is.
HostFailure lock_host_file(const HostHandle& file, std::chrono::milliseconds wait);

/// An exclusive flock on the open directory, not waited for: Locked where
/// another holds one. Only flock is taken: a record lock of a directory,
/// which opens for reading only, could be a read lock alone, and would meet
/// no one, since nobody can hold a write lock there. A host that keeps no
/// locks gives None; any other failure is returned as it is.
HostFailure lock_host_directory(const HostHandle& directory);

/// What tells a file's contents or attributes changed: its size, the times
/// of its last change of data and of status, its permission bits, owner and
/// group.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  long changed_nanoseconds = 0;
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
  bool operator==(const FileStamp&) const = default;
};

/// Whether the two stamps agree in everything but the time of the last
/// change of status, which a rename of the file's entry moves on.
bool same_but_status_time(const FileStamp& a, const FileStamp& b);

/// The stamp of the file open on `fd`; a failure raises.
FileStamp host_file_stamp(int fd);

/// The same, none where it could not be read (errno says why).
std::optional<FileStamp> seen_file_stamp(int fd);

}  // namespace korvane
