// The looks at an entry after a failure, by statx, faccessat and fstatvfs.
#include "host/entry_looks.hpp"

#include <fcntl.h>
#include <limits.h>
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
  if (S_ISLNK(mode)) return EntryState::SymbolicLink;
  return EntryState::Device;
}

bool may(int directory_fd, const char* name, int access, int flags = 0) {
  return faccessat(directory_fd, name, access, AT_EACCESS | flags) == 0;
}

// The link's text, as much of it as a path holds; empty where it cannot be
// read. Its size is not asked first: some file systems give 0.
std::string link_text(int directory_fd, const std::string& name) {
  std::string text(PATH_MAX, '\0');
  const ssize_t got = readlinkat(directory_fd, name.c_str(), text.data(), text.size());
  text.resize(got > 0 ? std::size_t(got) : 0);
  return text;
}

}  // namespace

// statx tells the file's attributes without opening it, as the ioctl that
// chattr uses would need.
EntryLook look_at_entry(int directory_fd, const std::string& name) {
  struct statx status {};
  if (statx(directory_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE, &status) != 0)
    return {};
  const EntryState state = state_of(status.stx_mode);
  if (state == EntryState::SymbolicLink) return {state, 0, link_text(directory_fd, name)};
  return {state, std::uint64_t(status.stx_size), {}, (status.stx_attributes & STATX_ATTR_IMMUTABLE) != 0,
          (status.stx_attributes & STATX_ATTR_APPEND) != 0};
}

bool may_read_entry(int directory_fd, const std::string& name) {
  return may(directory_fd, name.c_str(), R_OK, AT_SYMLINK_NOFOLLOW);
}

bool may_list_directory(int directory_fd) { return may(directory_fd, ".", R_OK | X_OK); }

bool may_write_directory(int directory_fd) { return may(directory_fd, ".", W_OK); }

bool links_protected() {
  const int fd = open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char value = '0';
  const bool read_one = read(fd, &value, 1) == 1;
  close(fd);
  return read_one && value != '0';
}

// The kernel's own rule (may_follow_link), judged by the effective user as
// the walk is.
bool link_refused_by_protection(int directory_fd, const std::string& name) {
  struct stat link {}, directory {};
  if (fstatat(directory_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (fstat(directory_fd, &directory) != 0) return false;
  const bool open_to_all = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return open_to_all && link.st_uid != geteuid() && link.st_uid != directory.st_uid;
}

bool on_read_only_file_system(int fd) {
  struct statvfs file_system {};
  return fstatvfs(fd, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0;
}

}  // namespace korvane
