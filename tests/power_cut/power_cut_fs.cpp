// The power-cut file system, for the tests alone: a FUSE file system that
// passes every request through to a backing directory and logs each one
// that changes what it holds (request_log.hpp), so that a test can build
// every state a power cut could leave (disk_model.hpp has the rule).
//
//   korvane_power_cut_fs BACKING MOUNTPOINT LOG NOTIFY_FD [OPTION...]
//     --cut N            after the Nth request that changes state, answer
//                        nothing more: the power is gone
//     --fail N           the Nth write, fsync or fsyncdir fails with EIO, and
//                        a failed write or fsync loses the file's pending
//                        data, as a disk whose writeback failed does
//     --refuse-exchange  RENAME_EXCHANGE is refused with EINVAL, as a file
//                        system that cannot swap two entries refuses it
//
// It writes 'm' to NOTIFY_FD once it is mounted and 'c' at the cut. It is
// mounted with default_permissions (the kernel checks the rights) and
// hard_remove, so that a removal is a removal and never a rename to a
// hidden name. Locks are left to the kernel. It answers fsync and fsyncdir
// (an ENOSYS would make the kernel take every later sync as done) and
// refuses rename flags it does not know. The backing directory itself is
// never synced: what the tests look at is the log, not the backing disk.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "power_cut/disk_model.hpp"
#include "power_cut/request_log.hpp"

namespace korvane::testing {
namespace {

struct PowerCutFs {
  std::string backing;
  int root = -1;
  int log_fd = -1;
  int notify_fd = -1;
  long cut_at = 0;
  long fail_at = 0;
  bool refuse_exchange = false;
  long changes = 0;
  long failable = 0;
  std::map<ino_t, std::uint64_t> ids;
  std::uint64_t next_id = 1;
  DiskModel model;
};

PowerCutFs& state() { return *static_cast<PowerCutFs*>(fuse_get_context()->private_data); }

// FUSE's paths begin with "/"; the backing directory's are relative to it.
const char* relative(const char* path) { return path[1] != '\0' ? path + 1 : "."; }
std::string model_path(const char* path) { return path + 1; }

void tell(const char* what) {
  if (write(state().notify_fd, what, 1) != 1) std::perror("power_cut_fs: notify");
}

std::uint64_t new_id(ino_t inode) {
  PowerCutFs& fs = state();
  return fs.ids[inode] = fs.next_id++;
}

std::uint64_t id_of(const struct stat& status) {
  const auto found = state().ids.find(status.st_ino);
  return found != state().ids.end() ? found->second : new_id(status.st_ino);
}

// The file's status through `fd` where the request holds one, else by its
// path, never through a link.
bool status_of(const char* path, const fuse_file_info* fi, struct stat& status) {
  if (fi != nullptr) return fstat(int(fi->fh), &status) == 0;
  return fstatat(state().root, relative(path), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

LoggedRequest with_attributes(Request kind, const struct stat& status) {
  LoggedRequest request;
  request.kind = kind;
  request.id = id_of(status);
  request.mode = status.st_mode & 07777;
  request.uid = status.st_uid;
  request.gid = status.st_gid;
  return request;
}

void append(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("power_cut_fs: log");
      std::exit(3);
    }
    done += std::size_t(n);
  }
}

// The request is done and logged before it is answered; at the cut it is
// never answered, nor is anything after it.
void logged(const LoggedRequest& request) {
  PowerCutFs& fs = state();
  append(fs.log_fd, encoded(request));
  fs.model.apply(request);
  if (++fs.changes != fs.cut_at) return;
  tell("c");
  for (;;) pause();
}

// The file's durable bytes and attributes back on the backing disk: what
// a disk whose writeback failed holds, and what reads find from then on.
void restore_durable(std::uint64_t id, int fd) {
  const ModelFile& file = state().model.file(id);
  const FileAttributes& kept = file.durable_attributes;
  if (ftruncate(fd, off_t(file.durable.size())) != 0 ||
      pwrite(fd, file.durable.data(), file.durable.size(), 0) != ssize_t(file.durable.size()) ||
      fchown(fd, kept.uid, kept.gid) != 0 || fchmod(fd, kept.mode) != 0)
    std::perror("power_cut_fs: restore");
}

// Whether this is the write, fsync or fsyncdir chosen to fail.
bool fails(Request kind, const char* path, const fuse_file_info* fi) {
  PowerCutFs& fs = state();
  if (++fs.failable != fs.fail_at) return false;
  LoggedRequest failed;
  failed.kind = Request::Failed;
  failed.flags = std::uint32_t(kind);
  if (kind == Request::SyncDir) {
    failed.path = model_path(path);
  } else {
    struct stat status;
    if (fstat(int(fi->fh), &status) != 0) {
      std::perror("power_cut_fs: the failing file");
      std::exit(3);
    }
    failed.id = id_of(status);
    restore_durable(failed.id, int(fi->fh));
  }
  logged(failed);
  return true;
}

int attributes_changed(const char* path, const fuse_file_info* fi) {
  struct stat status;
  if (!status_of(path, fi, status)) return -errno;
  logged(with_attributes(Request::Attributes, status));
  return 0;
}

int created(Request kind, const char* path) {
  struct stat status;
  if (fstatat(state().root, relative(path), &status, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  new_id(status.st_ino);
  LoggedRequest request = with_attributes(kind, status);
  request.path = model_path(path);
  logged(request);
  return 0;
}

LoggedRequest naming(Request kind, const char* path, const char* path2 = nullptr) {
  LoggedRequest request;
  request.kind = kind;
  request.path = model_path(path);
  if (path2 != nullptr) request.path2 = model_path(path2);
  return request;
}

// What the caller makes is the caller's, as on a local disk.
int owned_by_caller(int fd, const char* name, int flags = AT_SYMLINK_NOFOLLOW) {
  const fuse_context* caller = fuse_get_context();
  return fchownat(fd, name, caller->uid, caller->gid, flags) == 0 ? 0 : -errno;
}

int fs_getattr(const char* path, struct stat* status, fuse_file_info* fi) {
  return status_of(path, fi, *status) ? 0 : -errno;
}

int fs_mkdir(const char* path, mode_t mode) {
  if (mkdirat(state().root, relative(path), mode) != 0) return -errno;
  if (const int failed = owned_by_caller(state().root, relative(path))) return failed;
  return created(Request::Mkdir, path);
}

int fs_mknod(const char* path, mode_t mode, dev_t device) {
  if (mknodat(state().root, relative(path), mode, device) != 0) return -errno;
  if (const int failed = owned_by_caller(state().root, relative(path))) return failed;
  return created(Request::Create, path);
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = openat(state().root, relative(path), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = std::uint64_t(fd);
  if (const int failed = owned_by_caller(fd, "", AT_EMPTY_PATH)) return failed;
  return created(Request::Create, path);
}

int fs_unlink(const char* path) {
  if (unlinkat(state().root, relative(path), 0) != 0) return -errno;
  logged(naming(Request::Unlink, path));
  return 0;
}

int fs_rmdir(const char* path) {
  if (unlinkat(state().root, relative(path), AT_REMOVEDIR) != 0) return -errno;
  logged(naming(Request::Rmdir, path));
  return 0;
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  if ((flags & ~unsigned(RENAME_EXCHANGE | RENAME_NOREPLACE)) != 0) return -EINVAL;
  if ((flags & RENAME_EXCHANGE) != 0 && state().refuse_exchange) return -EINVAL;
  if (renameat2(state().root, relative(from), state().root, relative(to), flags) != 0) return -errno;
  LoggedRequest request = naming(Request::Rename, from, to);
  request.flags = flags;
  logged(request);
  return 0;
}

int fs_link(const char* from, const char* to) {
  if (linkat(state().root, relative(from), state().root, relative(to), 0) != 0) return -errno;
  logged(naming(Request::Link, from, to));
  return 0;
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  const int done = fi != nullptr ? fchmod(int(fi->fh), mode) : fchmodat(state().root, relative(path), mode, 0);
  return done == 0 ? attributes_changed(path, fi) : -errno;
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  const int done = fi != nullptr ? fchown(int(fi->fh), uid, gid)
                                 : fchownat(state().root, relative(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return done == 0 ? attributes_changed(path, fi) : -errno;
}

int fs_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  const int done = fi != nullptr ? futimens(int(fi->fh), times)
                                 : utimensat(state().root, relative(path), times, AT_SYMLINK_NOFOLLOW);
  return done == 0 ? attributes_changed(path, fi) : -errno;
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  const int fd = fi != nullptr ? int(fi->fh) : openat(state().root, relative(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat status;
  const int done = ftruncate(fd, size) == 0 && fstat(fd, &status) == 0 ? 0 : -errno;
  if (fi == nullptr) close(fd);
  if (done != 0) return done;
  LoggedRequest request = with_attributes(Request::Resize, status);
  request.size = size;
  logged(request);
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  const int fd = openat(state().root, relative(path), fi->flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = std::uint64_t(fd);
  return 0;
}

int fs_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pread(int(fi->fh), buffer, size, offset);
  return n >= 0 ? int(n) : -errno;
}

int fs_write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (fails(Request::Write, path, fi)) return -EIO;
  const ssize_t n = pwrite(int(fi->fh), buffer, size, offset);
  if (n < 0) return -errno;
  struct stat status;
  if (fstat(int(fi->fh), &status) != 0) return -errno;
  LoggedRequest request = with_attributes(Request::Write, status);
  request.offset = offset;
  request.data.assign(buffer, std::size_t(n));
  logged(request);
  return int(n);
}

int fs_statfs(const char*, struct statvfs* status) { return fstatvfs(state().root, status) == 0 ? 0 : -errno; }

int fs_release(const char*, fuse_file_info* fi) { return close(int(fi->fh)) == 0 ? 0 : -errno; }

int fs_fsync(const char* path, int, fuse_file_info* fi) {
  if (fails(Request::Sync, path, fi)) return -EIO;
  struct stat status;
  if (fstat(int(fi->fh), &status) != 0) return -errno;
  logged(with_attributes(Request::Sync, status));
  return 0;
}

int fs_opendir(const char* path, fuse_file_info* fi) {
  const int fd = openat(state().root, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = std::uint64_t(fd);
  return 0;
}

int fs_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  const int fd = dup(int(fi->fh));
  DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) return -errno;
  rewinddir(listing);
  while (const dirent* entry = readdir(listing)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
  closedir(listing);
  return 0;
}

int fs_releasedir(const char*, fuse_file_info* fi) { return close(int(fi->fh)) == 0 ? 0 : -errno; }

int fs_fsyncdir(const char* path, int, fuse_file_info*) {
  if (path == nullptr) return -ENOENT;
  if (fails(Request::SyncDir, path, nullptr)) return -EIO;
  LoggedRequest request;
  request.kind = Request::SyncDir;
  request.path = model_path(path);
  logged(request);
  return 0;
}

std::string backing_path(const char* path) { return state().backing + path; }

int fs_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  if (lsetxattr(backing_path(path).c_str(), name, value, size, flags) != 0) return -errno;
  return attributes_changed(path, nullptr);
}

int fs_getxattr(const char* path, const char* name, char* value, size_t size) {
  const ssize_t n = lgetxattr(backing_path(path).c_str(), name, value, size);
  return n >= 0 ? int(n) : -errno;
}

int fs_listxattr(const char* path, char* list, size_t size) {
  const ssize_t n = llistxattr(backing_path(path).c_str(), list, size);
  return n >= 0 ? int(n) : -errno;
}

int fs_removexattr(const char* path, const char* name) {
  if (lremovexattr(backing_path(path).c_str(), name) != 0) return -errno;
  return attributes_changed(path, nullptr);
}

void* fs_init(fuse_conn_info* connection, fuse_config* config) {
  config->hard_remove = 1;
  // Every look reaches the file system: no name or attribute is kept by
  // the kernel across a change.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  // Each truncation and each write comes as its own request.
  connection->want &= ~unsigned(FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_WRITEBACK_CACHE);
  tell("m");
  return fuse_get_context()->private_data;
}

// What the backing directory holds at the start, with its bytes: durable.
void log_present(PowerCutFs& fs) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fs.backing)) {
    struct stat status;
    if (lstat(entry.path().c_str(), &status) != 0) continue;
    LoggedRequest request;
    request.kind = Request::Present;
    const auto known = fs.ids.find(status.st_ino);
    request.id = known != fs.ids.end() ? known->second : (fs.ids[status.st_ino] = fs.next_id++);
    request.path = entry.path().lexically_relative(fs.backing).string();
    request.mode = status.st_mode & 07777;
    request.uid = status.st_uid;
    request.gid = status.st_gid;
    request.flags = S_ISDIR(status.st_mode) ? 1 : 0;
    if (S_ISREG(status.st_mode)) {
      const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      request.data.resize(std::size_t(status.st_size));
      if (fd < 0 || pread(fd, request.data.data(), request.data.size(), 0) != status.st_size) std::exit(3);
      close(fd);
    }
    append(fs.log_fd, encoded(request));
    fs.model.apply(request);
  }
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = fs_getattr;
  ops.mknod = fs_mknod;
  ops.mkdir = fs_mkdir;
  ops.unlink = fs_unlink;
  ops.rmdir = fs_rmdir;
  ops.rename = fs_rename;
  ops.link = fs_link;
  ops.chmod = fs_chmod;
  ops.chown = fs_chown;
  ops.truncate = fs_truncate;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.statfs = fs_statfs;
  ops.release = fs_release;
  ops.fsync = fs_fsync;
  ops.setxattr = fs_setxattr;
  ops.getxattr = fs_getxattr;
  ops.listxattr = fs_listxattr;
  ops.removexattr = fs_removexattr;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.fsyncdir = fs_fsyncdir;
  ops.init = fs_init;
  ops.create = fs_create;
  ops.utimens = fs_utimens;
  return ops;
}

}  // namespace
}  // namespace korvane::testing

int main(int argc, char** argv) {
  using korvane::testing::PowerCutFs;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT LOG NOTIFY_FD [--cut N] [--fail N] [--refuse-exchange]\n",
                 argv[0]);
    return 2;
  }
  PowerCutFs fs;
  fs.backing = std::filesystem::absolute(argv[1]).string();
  fs.notify_fd = std::atoi(argv[4]);
  for (int at = 5; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--cut" && at + 1 < argc) {
      fs.cut_at = std::atol(argv[++at]);
    } else if (option == "--fail" && at + 1 < argc) {
      fs.fail_at = std::atol(argv[++at]);
    } else if (option == "--refuse-exchange") {
      fs.refuse_exchange = true;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[at]);
      return 2;
    }
  }
  // The modes asked for are the modes made: the kernel has applied the
  // caller's umask already.
  umask(0);
  fs.root = open(fs.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs.log_fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fs.root < 0 || fs.log_fd < 0) {
    std::perror(argv[0]);
    return 2;
  }
  korvane::testing::log_present(fs);
  std::vector<char*> fuse_argv = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                                  const_cast<char*>("default_permissions,fsname=korvane-power-cut,subtype=power_cut"),
                                  argv[2]};
  const fuse_operations ops = korvane::testing::operations();
  return fuse_main(int(fuse_argv.size()), fuse_argv.data(), &ops, &fs);
}
