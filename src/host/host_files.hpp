// Host files and their opening: the open file a handle holds, the opening
// and creating of files and directories by their names in a directory
// held, and the transfers of their bytes. The thin POSIX layer under the
// file channels, beside the entries (host_entries.hpp), the attributes
// (host_attributes.hpp), the locks and stamps (host_locks.hpp) and the
// exchange and the commit (host_commit.hpp). Knows nothing of channels or
// modes; a failure is returned as a HostFailure where the caller decides
// what it means (host_failure.hpp), and raised as a transfer's error where
// it always means the same.
#pragma once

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

}  // namespace korvane
