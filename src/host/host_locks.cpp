// The locks, and the stamp.
#include "host/host_locks.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <thread>

namespace korvane {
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
  if (!stamp) raise_host_failure(errno, HostOperation::Transfer);
  return *stamp;
}

bool same_but_status_time(const FileStamp& a, const FileStamp& b) {
  FileStamp a_now = a;
  a_now.changed_seconds = b.changed_seconds;
  a_now.changed_nanoseconds = b.changed_nanoseconds;
  return a_now == b;
}

}  // namespace korvane
