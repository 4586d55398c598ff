// The thin POSIX layer under the file channels: opening, creating, reading,
// writing, cutting, measuring and committing host files. Knows nothing of
// channels or modes; a failure is returned as a HostFailure where the
// caller decides what it means (host_failure.hpp), and raised as a
// transfer's error where it always means the same.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host_failure.hpp"

namespace korvane {

enum class Access { Read, Write, ReadWrite };

inline bool can_read(Access access) { return access != Access::Write; }
inline bool can_write(Access access) { return access != Access::Read; }

/// An open host file; closes itself.
class HostHandle {
 public:
  HostHandle() = default;
  HostHandle(int fd, Access access, unsigned long long device, unsigned long long inode);
  HostHandle(HostHandle&& other) noexcept;
  HostHandle& operator=(HostHandle&& other) noexcept;
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;
  ~HostHandle();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  Access access() const { return access_; }
  unsigned long long device() const { return device_; }
  unsigned long long inode() const { return inode_; }
  /// Gives the descriptor up without closing it.
  int release();

 private:
  int fd_ = -1;
  Access access_ = Access::Read;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

struct OpenResult {
  HostHandle file;  // open when `failure` is None
  HostFailure failure = HostFailure::None;
};

/// Opens the existing regular file at `path` (relative to `directory_fd`)
/// with `access`, never cutting it and never waiting. Anything but a regular
/// file, and a file without any write permission bit opened for writing,
/// is refused without being opened (AccessRefused): a symbolic link in the
/// last component too, whatever it leads to, even one put there between the
/// look and the open. Links in the directories on the way are followed.
OpenResult open_host_file(int directory_fd, const std::string& path, Access access);

/// Creates a new empty file `name` in the directory with ordinary
/// permissions and opens it with `access`: that file, and no other, is the
/// one the caller goes on with. Exclusive and following no link: an entry of
/// that name that appeared meanwhile fails it (Exists).
OpenResult create_host_file(int directory_fd, const std::string& name, Access access);

/// Creates a new empty file at `path`, readable and writable by its owner
/// only, and opens it with `access`. Exclusive: an entry of that name that
/// exists, a symbolic link among them, fails the create (Locked) instead of
/// being opened.
OpenResult create_private_host_file(int directory_fd, const std::string& path, Access access);

/// Creates a new empty file in the directory that has no name there yet,
/// readable and writable by its owner only, and opens it with `access`; it
/// is gone with its last descriptor unless link_unnamed_host_file names it.
/// None where the file system makes no such files, or where this process
/// could not name one later (no /proc/self/fd).
std::optional<OpenResult> create_unnamed_host_file(int directory_fd, Access access);

/// Gives the unnamed file open on `fd` the name `name` in the directory;
/// an entry of that name that exists fails it (Exists).
HostFailure link_unnamed_host_file(int fd, int directory_fd, const std::string& name);

/// Opens the regular file at `path` for reading without following a
/// symbolic link in its last component; anything else is FileMissing.
OpenResult open_own_host_file(int directory_fd, const std::string& path);

/// Removes the directory entry at `path` itself (a link, not what it leads
/// to); an entry that is already gone is no failure.
HostFailure remove_host_entry(int directory_fd, const std::string& path);

/// Removes the file at `path`; a missing one is FileMissing.
HostFailure delete_host_file(int directory_fd, const std::string& path);

/// Renames `from` in one directory to `to` in another (or the same), which
/// must not exist: an entry there, even one that appeared a moment ago, is
/// not overwritten (Exists).
HostFailure rename_host_entry(int from_directory_fd, const std::string& from, int to_directory_fd,
                              const std::string& to);

/// Gives the file open on `to_fd` the permission bits, owner and group
/// (where the host lets us set them) and the extended attributes of the
/// file open on `from_fd`. What the host does not keep or will not let us
/// set is passed over; a full medium or a failure of it raises.
void copy_host_attributes(int from_fd, int to_fd);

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


/// The directory at `path` opened for reading, which a lock needs; a closed
/// handle where it cannot be opened so. No free handle and no memory raise
/// their transfer errors (too many files, out of memory), whatever the
/// directory was wanted for.
HostHandle open_readable_directory(int directory_fd, const std::string& path);

/// A directory held open once and shared by everything that works in it: a
/// name resolved to it is never looked up from the start again.
using SharedDirectory = std::shared_ptr<const HostHandle>;

/// The directory at `path` (following links, as a path does), held for the
/// *at() calls (O_PATH: it needs no right but search); none where no
/// directory has that name any more. Any other failure raises as a look-up's
/// (75 where it may not be searched, 67 with no free handle).
std::optional<SharedDirectory> open_shared_directory(int directory_fd, const std::string& path);

/// A second descriptor of the open file `file`: the same file, whatever
/// its name holds by now.
HostHandle duplicate_host_handle(const HostHandle& file);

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

struct Exchange {
  bool supported = true;  // false: this file system cannot exchange two entries
  HostFailure failure = HostFailure::None;
};

/// Swaps the entries `a` and `b` in one step.
Exchange exchange_host_entries(int directory_fd, const std::string& a, const std::string& b);

/// Renames `from` onto `to`, replacing what is there, in one step.
HostFailure replace_host_entry(int directory_fd, const std::string& from, const std::string& to);

/// Reads up to `count` bytes at `offset`; fewer only at the end of the
/// file. A failure raises its run-time error.
std::size_t read_host_bytes(int fd, std::int64_t offset, std::uint8_t* out, std::size_t count);

struct WriteResult {
  std::size_t written = 0;                  // what reached the file before a failure
  HostFailure failure = HostFailure::None;  // NoSpace also for a short write
};

/// Writes `count` bytes at `offset`.
WriteResult write_host_bytes(int fd, std::int64_t offset, const std::uint8_t* data,
                             std::size_t count);

/// Cuts the file to zero length.
HostFailure cut_host_file(int fd);

/// The file's size in bytes; a failure raises its run-time error.
std::int64_t host_file_size(int fd);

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
