// Opening host files, and moving their bytes.
#include "host/host_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "host/host_entries.hpp"
#include "host/io.hpp"

namespace korvane {
namespace {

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


std::optional<SharedDirectory> open_shared_directory(int directory_fd, const std::string& path) {
  const int fd = openat(directory_fd, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (fd < 0) raise_host_failure(errno, HostOperation::Inspect);
  struct stat status;
  auto directory = identified(fd, Access::Read, status);
  if (!directory) raise_host_failure(errno, HostOperation::Inspect);
  return std::make_shared<const HostHandle>(std::move(*directory));
}

HostHandle open_readable_directory(int directory_fd, const std::string& path) {
  const int fd = openat(directory_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (host_failure(errno) == HostFailure::NoHandle || host_failure(errno) == HostFailure::NoMemory))
    raise_host_failure(errno, HostOperation::Transfer);
  if (fd < 0) return {};
  struct stat status;
  auto directory = identified(fd, Access::Read, status);
  return directory ? std::move(*directory) : HostHandle();
}

HostHandle duplicate_host_handle(const HostHandle& file) {
  const int fd = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) raise_host_failure(errno, HostOperation::Transfer);
  return HostHandle(fd, file.access(), file.device(), file.inode());
}

std::size_t read_host_bytes(int fd, std::int64_t offset, std::uint8_t* out, std::size_t count) {
  const Transfer read = pread_all(fd, offset, out, count);
  if (read.error != 0) raise_host_failure(read.error, HostOperation::Transfer);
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
  if (fstat(fd, &status) != 0) raise_host_failure(errno, HostOperation::Transfer);
  return status.st_size;
}

}  // namespace korvane
