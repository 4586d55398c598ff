// The looks at an entry after a failure, by statx, faccessat and fstatvfs.
#include "host/entry_looks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvane {
namespace {

EntryState state_of(mode_t mode) {
  if (S_ISREG(mode)) return (mode & 0222) == 0 ? EntryState::ReadOnlyFile : EntryState::File;
  if (S_ISDIR(mode)) return EntryState::Directory;
  if (S_ISFIFO(mode)) return EntryState::NamedPipe;
  if (S_ISSOCK(mode)) return EntryState::Socket;
  return EntryState::Device;
}

bool may(int directory_fd, const char* name, int access) {
  return faccessat(directory_fd, name, access, AT_EACCESS) == 0;
}

}  // namespace

// statx tells the file's attributes without opening it, as the ioctl that
// chattr uses would need.
EntryLook look_at_entry(int directory_fd, const std::string& name) {
  struct statx status {};
  if (statx(directory_fd, name.c_str(), 0, STATX_TYPE | STATX_MODE | STATX_SIZE, &status) != 0) {
    const bool is_link = statx(directory_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) == 0;
    return {is_link ? EntryState::BrokenLink : EntryState::Missing};
  }
  return {state_of(status.stx_mode), std::uint64_t(status.stx_size), (status.stx_attributes & STATX_ATTR_IMMUTABLE) != 0,
          (status.stx_attributes & STATX_ATTR_APPEND) != 0};
}

bool may_read_entry(int directory_fd, const std::string& name) { return may(directory_fd, name.c_str(), R_OK); }

bool may_list_directory(int directory_fd) { return may(directory_fd, ".", R_OK | X_OK); }

bool may_write_directory(int directory_fd) { return may(directory_fd, ".", W_OK); }

bool on_read_only_file_system(int fd) {
  struct statvfs file_system {};
  return fstatvfs(fd, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0;
}

}  // namespace korvane
