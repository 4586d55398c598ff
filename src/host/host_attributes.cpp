// Carrying a file's attributes over to another.
#include "host/host_attributes.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "host/host_failure.hpp"

namespace korvane {
namespace {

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
    raise_host_failure(error, HostOperation::Inspect);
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
      raise_host_failure(errno, HostOperation::Transfer);
    access_acl_copied = access_acl_copied || key == kAccessAcl;
  }
  if (!access_acl_copied && fremovexattr(to_fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP)
    raise_host_failure(errno, HostOperation::Transfer);
}

// Whether the file open on `fd` now has that owner and group; false where
// they are not ours to give (EPERM) or not kept by the file system (EINVAL).
// Any other failure raises: the medium failed.
bool owner_set(int fd, uid_t owner, gid_t group) {
  if (fchown(fd, owner, group) == 0) return true;
  if (errno != EPERM && errno != EINVAL) raise_host_failure(errno, HostOperation::Transfer);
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
  if (fstat(to_fd, &now) != 0) raise_host_failure(errno, HostOperation::Transfer);
  mode_t mode = source.st_mode & 07777;
  if (now.st_uid != source.st_uid) mode &= mode_t(~S_ISUID);
  if (now.st_gid != source.st_gid) mode &= mode_t(~(S_ISGID | S_IRWXG));
  if (fchmod(to_fd, mode) != 0) raise_host_failure(errno, HostOperation::Transfer);
}

}  // namespace

// The mode goes last: until then the work file is its owner's alone, so
// that nobody can read the result who could not read the target; the mode
// of a file with an access list sets that list's mask to the target's own.
void copy_host_attributes(int from_fd, int to_fd) {
  struct stat source;
  if (fstat(from_fd, &source) != 0) raise_host_failure(errno, HostOperation::Transfer);
  copy_owner(source, to_fd);
  copy_extended_attributes(from_fd, to_fd);
  copy_mode(source, to_fd);
}

}  // namespace korvane
