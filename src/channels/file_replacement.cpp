// The lock and the fresh work file of an in-place replacement; the rule as
// a whole is in file_replacement.hpp.
#include "channels/file_replacement.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"
#include "names/host_names.hpp"

namespace korvane {
namespace {

// The directory whose work file is being written, locked from the work
// file's creation until it has the target's name, or until the process
// ends, which releases the lock with it.
HostHandle locked_work_directory;

bool is_work_directory(const struct stat& status) {
  return locked_work_directory.is_open() && locked_work_directory.device() == status.st_dev &&
         locked_work_directory.inode() == status.st_ino;
}

// A directory that cannot be opened here fails the create that follows with
// its own error. A host that keeps no locks (some network file systems)
// protects nothing with them, and the conversion goes on without.
void lock_directory_of(const std::string& path) {
  const int fd = openat(start_directory_fd(), parent_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  HostHandle directory(fd, Access::Read, 0, 0);
  struct stat status;
  if (fstat(fd, &status) != 0 || is_work_directory(status)) return;
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) raise_error(ErrorNumber::PermissionDenied);
  locked_work_directory = HostHandle(directory.release(), Access::Read, status.st_dev, status.st_ino);
}

// What an open of the entry would refuse stays refused; anything else of
// that name goes as an entry, whatever it leads to.
void clear_entry(const std::string& path) {
  struct stat status;
  if (fstatat(start_directory_fd(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(status.st_mode)) raise_error(ErrorNumber::PathFileAccessError);
  if (S_ISREG(status.st_mode)) {
    if (is_file_open({"", status.st_dev, status.st_ino})) raise_error(ErrorNumber::FileAlreadyOpen);
    if ((status.st_mode & 0222) == 0) raise_error(ErrorNumber::PathFileAccessError);
  }
  const HostFailure removed = remove_host_entry(start_directory_fd(), path);
  if (removed != HostFailure::None) raise_error(error_for(removed, HostOperation::Transfer));
}

}  // namespace

OpenResult create_private_file(const std::string& path, Access access) {
  lock_directory_of(path);
  clear_entry(path);
  return create_private_host_file(start_directory_fd(), path, access);
}

void release_work_directory() { locked_work_directory = HostHandle(); }

}  // namespace korvane
