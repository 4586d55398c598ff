// The POSIX calls under the file channels.
#include "host/host_files.hpp"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "errors/runtime_errors.hpp"
#include "host/io.hpp"

namespace korvane {
namespace {

[[noreturn]] void raise_transfer_error(int error) { raise_error(errno_error(error, HostOperation::Transfer)); }

bool directory_exists(int directory_fd, const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return true;  // the start directory itself
  struct stat status;
  return fstatat(directory_fd, path.substr(0, slash).c_str(), &status, 0) == 0 &&
         S_ISDIR(status.st_mode);
}

HostFailure failure_at(int error, int directory_fd, const std::string& path) {
  const HostFailure failure = host_failure(error);
  if (failure == HostFailure::FileMissing && !directory_exists(directory_fd, path))
    return HostFailure::PathMissing;
  return failure;
}

[[noreturn]] void raise_inspect_error(int error) { raise_error(errno_error(error, HostOperation::Inspect)); }

// Failures of a write of an attribute that mean "not kept here" or "not
// ours to set": security.* and trusted.* attributes for a user who is not
// root, values the work file's file system cannot hold.
bool attribute_passed_over(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES || error == EINVAL ||
         error == E2BIG || error == ERANGE;
}

// A read of attributes: none where the file system keeps none, or where an
// attribute was removed since the list named it; any other failure raises,
// since what was not read would be lost from the result.
template <typename Get>
std::optional<std::vector<char>> attribute_bytes(Get get) {
  const auto none_or_raise = [](int error) -> std::optional<std::vector<char>> {
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA) return std::nullopt;
    raise_inspect_error(error);
  };
  // A list or a value whose size changed between the two calls is asked again.
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return none_or_raise(errno);
    std::vector<char> bytes(std::size_t(size) + 1);
    const ssize_t got = get(bytes.data(), bytes.size());
    if (got >= 0 && std::size_t(got) < bytes.size()) {
      bytes.resize(std::size_t(got));
      return bytes;
    }
    if (got < 0 && errno != ERANGE) return none_or_raise(errno);
  }
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The target's attributes, its access list among them. An access list the
// work file inherited from its directory goes when the target has none: it
// would let others read the result who may not read the target.
void copy_extended_attributes(int from_fd, int to_fd) {
  const auto names = attribute_bytes([&](char* out, std::size_t size) { return flistxattr(from_fd, out, size); });
  bool access_acl_copied = false;
  for (std::size_t at = 0; names && at < names->size();) {
    const std::string key(names->data() + at);
    at += key.size() + 1;
    if (key.empty()) continue;
    const auto value =
        attribute_bytes([&](char* out, std::size_t size) { return fgetxattr(from_fd, key.c_str(), out, size); });
    if (!value) continue;
    if (fsetxattr(to_fd, key.c_str(), value->data(), value->size(), 0) != 0 && !attribute_passed_over(errno))
      raise_transfer_error(errno);
    access_acl_copied = access_acl_copied || key == kAccessAcl;
  }
  if (!access_acl_copied && fremovexattr(to_fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP)
    raise_transfer_error(errno);
}

// Whether the file open on `fd` now has that owner and group; false where
// they are not ours to give (EPERM) or not kept by the file system (EINVAL).
// Any other failure raises: the medium failed.
bool owner_set(int fd, uid_t owner, gid_t group) {
  if (fchown(fd, owner, group) == 0) return true;
  if (errno != EPERM && errno != EINVAL) raise_transfer_error(errno);
  return false;
}

// The owner goes first: a change of owner clears the set-id bits. Where the
// owner cannot be kept, the group alone may still be; the set-id bits of
// what was not kept stay off, and so do the group's bits where the group is
// another than the target's: its members may not read the target.
void copy_owner(const struct stat& source, int to_fd) {
  if (!owner_set(to_fd, source.st_uid, source.st_gid)) owner_set(to_fd, uid_t(-1), source.st_gid);
}

void copy_mode(const struct stat& source, int to_fd) {
  struct stat now {};
  if (fstat(to_fd, &now) != 0) raise_transfer_error(errno);
  mode_t mode = source.st_mode & 07777;
  if (now.st_uid != source.st_uid) mode &= mode_t(~S_ISUID);
  if (now.st_gid != source.st_gid) mode &= mode_t(~(S_ISGID | S_IRWXG));
  if (fchmod(to_fd, mode) != 0) raise_transfer_error(errno);
}

// `fd` as a handle that knows its file, and the file's status; on a failed
// fstat the descriptor is closed and errno tells why.
std::optional<HostHandle> identified(int fd, Access access, struct stat& status) {
  if (fstat(fd, &status) == 0) return HostHandle(fd, access, status.st_dev, status.st_ino);
  const int error = errno;
  close(fd);
  errno = error;
  return std::nullopt;
}

int open_flags(Access access) {
  switch (access) {
    case Access::Read: return O_RDONLY;
    case Access::Write: return O_WRONLY;
    case Access::ReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

// Root may write anything; a file that nobody may write stays unwritten
// here all the same, as the read-only attribute it stands for would.
bool refused_before_opening(const struct stat& status, Access access) {
  return !S_ISREG(status.st_mode) || (can_write(access) && (status.st_mode & 0222) == 0);
}

}  // namespace

HostHandle::HostHandle(int fd, Access access, unsigned long long device, unsigned long long inode)
    : fd_(fd), access_(access), device_(device), inode_(inode) {}

HostHandle::HostHandle(HostHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      access_(other.access_),
      device_(other.device_),
      inode_(other.inode_) {}

HostHandle& HostHandle::operator=(HostHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

HostHandle::~HostHandle() {
  if (fd_ >= 0) close(fd_);
}

int HostHandle::release() { return std::exchange(fd_, -1); }

OpenResult open_host_file(int directory_fd, const std::string& path, Access access) {
  struct stat status;
  if (fstatat(directory_fd, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      refused_before_opening(status, access))
    return {{}, HostFailure::AccessRefused};
  // O_NONBLOCK: an entry that turned into a FIFO meanwhile must not hold
  // the open; it is refused below like any other non-regular file. A link
  // put under the name meanwhile is refused by O_NOFOLLOW (ELOOP) as the
  // look above refuses one found there.
  const int fd = openat(directory_fd, path.c_str(),
                        open_flags(access) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) return {{}, HostFailure::AccessRefused};
  if (fd < 0) return {{}, failure_at(errno, directory_fd, path)};
  auto file = identified(fd, access, status);
  if (!file) return {{}, host_failure(errno)};
  if (refused_before_opening(status, access)) return {{}, HostFailure::AccessRefused};
  return {std::move(*file), HostFailure::None};
}

namespace {

OpenResult create_exclusively(int directory_fd, const std::string& path, Access access, mode_t permissions) {
  const int fd = openat(directory_fd, path.c_str(),
                        open_flags(access) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, permissions);
  if (fd < 0) return {{}, failure_at(errno, directory_fd, path)};
  struct stat status;
  auto file = identified(fd, access, status);
  if (!file) return {{}, host_failure(errno)};
  return {std::move(*file), HostFailure::None};
}

}  // namespace

OpenResult create_host_file(int directory_fd, const std::string& name, Access access) {
  return create_exclusively(directory_fd, name, access, 0666);
}

OpenResult create_private_host_file(int directory_fd, const std::string& path, Access access) {
  return create_exclusively(directory_fd, path, access, 0600);
}

namespace {

// Where the file system cannot make unnamed files: an older kernel takes
// O_TMPFILE for O_DIRECTORY (EISDIR), a file system without them says so.
bool makes_no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The name of an open descriptor that linkat follows to its file: the one way
// to name an unnamed file that needs no privilege (AT_EMPTY_PATH needs
// CAP_DAC_READ_SEARCH).
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::optional<OpenResult> create_unnamed_host_file(int directory_fd, Access access) {
  const int fd = openat(directory_fd, ".", open_flags(access) | O_TMPFILE | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0 && makes_no_unnamed_files(errno)) return std::nullopt;
  if (fd < 0) return OpenResult{{}, host_failure(errno)};
  struct stat status;
  auto file = identified(fd, access, status);
  if (!file) return OpenResult{{}, host_failure(errno)};
  struct stat named;
  if (stat(descriptor_path(file->fd()).c_str(), &named) != 0) return std::nullopt;
  return OpenResult{std::move(*file), HostFailure::None};
}

HostFailure link_unnamed_host_file(int fd, int directory_fd, const std::string& name) {
  if (linkat(AT_FDCWD, descriptor_path(fd).c_str(), directory_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return HostFailure::None;
  return host_failure(errno);
}

OpenResult open_own_host_file(int directory_fd, const std::string& path) {
  const int fd = openat(directory_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {{}, errno == ELOOP ? HostFailure::FileMissing : failure_at(errno, directory_fd, path)};
  struct stat status;
  auto file = identified(fd, Access::Read, status);
  if (!file) return {{}, host_failure(errno)};
  if (!S_ISREG(status.st_mode)) return {{}, HostFailure::FileMissing};
  return {std::move(*file), HostFailure::None};
}

HostFailure remove_host_entry(int directory_fd, const std::string& path) {
  if (unlinkat(directory_fd, path.c_str(), 0) == 0 || errno == ENOENT) return HostFailure::None;
  return host_failure(errno);
}

HostFailure delete_host_file(int directory_fd, const std::string& path) {
  return unlinkat(directory_fd, path.c_str(), 0) == 0 ? HostFailure::None : host_failure(errno);
}

HostFailure rename_host_entry(int from_directory_fd, const std::string& from, int to_directory_fd,
                              const std::string& to) {
  if (renameat2(from_directory_fd, from.c_str(), to_directory_fd, to.c_str(), RENAME_NOREPLACE) == 0)
    return HostFailure::None;
  return host_failure(errno);
}

// The mode goes last: until then the work file is its owner's alone, so
// that nobody can read the result who could not read the target; the mode
// of a file with an access list sets that list's mask to the target's own.
void copy_host_attributes(int from_fd, int to_fd) {
  struct stat source;
  if (fstat(from_fd, &source) != 0) raise_transfer_error(errno);
  copy_owner(source, to_fd);
  copy_extended_attributes(from_fd, to_fd);
  copy_mode(source, to_fd);
}

std::optional<EntryStatus> host_entry_status(int directory_fd, const std::string& path, Links links) {
  struct stat status;
  const int flags = links == Links::Kept ? AT_SYMLINK_NOFOLLOW : 0;
  if (fstatat(directory_fd, path.c_str(), &status, flags) != 0) return std::nullopt;
  return EntryStatus{{status.st_dev, status.st_ino},
                     S_ISREG(status.st_mode) != 0,
                     S_ISDIR(status.st_mode) != 0,
                     S_ISLNK(status.st_mode) != 0,
                     (status.st_mode & 0222) == 0};
}

std::optional<SharedDirectory> open_shared_directory(int directory_fd, const std::string& path) {
  const int fd = openat(directory_fd, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (fd < 0) raise_inspect_error(errno);
  struct stat status;
  auto directory = identified(fd, Access::Read, status);
  if (!directory) raise_inspect_error(errno);
  return std::make_shared<const HostHandle>(std::move(*directory));
}

HostHandle open_readable_directory(int directory_fd, const std::string& path) {
  const int fd = openat(directory_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (host_failure(errno) == HostFailure::NoHandle || host_failure(errno) == HostFailure::NoMemory))
    raise_transfer_error(errno);
  if (fd < 0) return {};
  struct stat status;
  auto directory = identified(fd, Access::Read, status);
  return directory ? std::move(*directory) : HostHandle();
}

HostHandle duplicate_host_handle(const HostHandle& file) {
  const int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) raise_transfer_error(errno);
  return HostHandle(fd, file.access(), file.device(), file.inode());
}

namespace {

// Where the host keeps no locks: the file system has none (ENOLCK,
// EOPNOTSUPP), or the kernel knows no such lock (EINVAL).
bool keeps_no_locks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

HostFailure lock_failure(int error) { return keeps_no_locks(error) ? HostFailure::None : host_failure(error); }

template <typename Call>
int uninterrupted(Call call) {
  int done;
  do done = call();
  while (done != 0 && errno == EINTR);
  return done;
}

HostFailure try_flock(int fd) {
  if (uninterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return HostFailure::None;
  return lock_failure(errno);
}

// l_start and l_len 0: the whole file, however far it grows.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The lock of the open file description, never a process's (F_SETLK): the
// close of any other descriptor of the file would drop that. fcntl tells
// another holder by EACCES as well as EAGAIN.
HostFailure try_record_lock(int fd, short type) {
  struct flock lock = whole_file(type);
  if (uninterrupted([&] { return fcntl(fd, F_OFD_SETLK, &lock); }) == 0) return HostFailure::None;
  return errno == EACCES ? HostFailure::Locked : lock_failure(errno);
}

// A read lock of another program, which a read lock of ours does not meet.
HostFailure read_lock_held_elsewhere(int fd) {
  struct flock lock = whole_file(F_WRLCK);
  if (uninterrupted([&] { return fcntl(fd, F_OFD_GETLK, &lock); }) != 0) return lock_failure(errno);
  return lock.l_type == F_UNLCK ? HostFailure::None : HostFailure::Locked;
}

// Both locks or neither: a wait holds nothing that would keep another
// holder from finishing.
HostFailure try_lock(const HostHandle& file) {
  const bool writable = can_write(file.access());
  HostFailure failure = try_flock(file.fd());
  if (failure == HostFailure::None) failure = try_record_lock(file.fd(), writable ? F_WRLCK : F_RDLCK);
  if (failure == HostFailure::None && !writable) failure = read_lock_held_elsewhere(file.fd());
  if (failure != HostFailure::None) {
    struct flock unlock = whole_file(F_UNLCK);
    fcntl(file.fd(), F_OFD_SETLK, &unlock);
    flock(file.fd(), LOCK_UN);
  }
  return failure;
}

// A blocking lock could only be cut short by a timer signal; a try every
// few milliseconds waits as well for so short a time.
constexpr std::chrono::milliseconds kLockRetry{10};

}  // namespace

HostFailure lock_host_file(const HostHandle& file, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  HostFailure failure = try_lock(file);
  while (failure == HostFailure::Locked && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kLockRetry);
    failure = try_lock(file);
  }
  return failure;
}

HostFailure lock_host_directory(const HostHandle& directory) { return try_flock(directory.fd()); }

std::optional<FileStamp> seen_file_stamp(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return std::nullopt;
  return FileStamp{status.st_size,    status.st_mtim.tv_sec,     status.st_mtim.tv_nsec, status.st_ctim.tv_sec,
                   status.st_ctim.tv_nsec, unsigned(status.st_mode), unsigned(status.st_uid), unsigned(status.st_gid)};
}

FileStamp host_file_stamp(int fd) {
  const auto stamp = seen_file_stamp(fd);
  if (!stamp) raise_transfer_error(errno);
  return *stamp;
}

bool same_but_status_time(const FileStamp& a, const FileStamp& b) {
  FileStamp a_now = a;
  a_now.changed_seconds = b.changed_seconds;
  a_now.changed_nanoseconds = b.changed_nanoseconds;
  return a_now == b;
}

Exchange exchange_host_entries(int directory_fd, const std::string& a, const std::string& b) {
  if (renameat2(directory_fd, a.c_str(), directory_fd, b.c_str(), RENAME_EXCHANGE) == 0) return {true, HostFailure::None};
  if (errno == EINVAL || errno == ENOSYS) return {false, HostFailure::None};
  return {true, failure_at(errno, directory_fd, b)};
}

HostFailure replace_host_entry(int directory_fd, const std::string& from, const std::string& to) {
  if (renameat(directory_fd, from.c_str(), directory_fd, to.c_str()) == 0) return HostFailure::None;
  return failure_at(errno, directory_fd, to);
}

std::size_t read_host_bytes(int fd, std::int64_t offset, std::uint8_t* out, std::size_t count) {
  const Transfer read = pread_all(fd, offset, out, count);
  if (read.error != 0) raise_transfer_error(read.error);
  return read.done;
}

WriteResult write_host_bytes(int fd, std::int64_t offset, const std::uint8_t* data,
                             std::size_t count) {
  const Transfer written = pwrite_all(fd, offset, data, count);
  return {written.done, written.error == 0 ? HostFailure::None : host_failure(written.error)};
}

HostFailure cut_host_file(int fd) {
  while (ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return host_failure(errno);
  }
  return HostFailure::None;
}

std::int64_t host_file_size(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) raise_transfer_error(errno);
  return status.st_size;
}

void commit_host_file(int fd) {
  if (fsync(fd) != 0) raise_transfer_error(errno);
}

void start_host_writeback(int fd, std::int64_t offset, std::int64_t length) {
  (void)sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

void close_written_host_file(HostHandle file) {
  if (close(file.release()) != 0 && errno != EINTR) raise_transfer_error(errno);
}

}  // namespace korvane
