// A small tmpfs mounted on a subdirectory for one test (root only), taken
// down again before the files go; it can be made read-only while it is up,
// and filled until only a given room is left.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane::testing {

class MountedDirectory {
 public:
  /// `size` as tmpfs takes it: "1m", "256k".
  explicit MountedDirectory(const std::filesystem::path& path, const std::string& size = "1m")
      : path_(path), size_("size=" + size) {
    std::filesystem::create_directory(path_);
    mounted_ = mount("korvane-test", path_.c_str(), "tmpfs", 0, size_.c_str()) == 0;
  }
  ~MountedDirectory() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  MountedDirectory(const MountedDirectory&) = delete;
  MountedDirectory& operator=(const MountedDirectory&) = delete;

  bool mounted() const { return mounted_; }

  /// Mounts it again read-only, or writable; false when the host refuses
  /// (a file open for writing keeps it writable).
  bool set_read_only(bool read_only) const {
    return mount("korvane-test", path_.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0), size_.c_str()) == 0;
  }

  /// Fills the medium with the file "filler" until only `room` bytes are
  /// left, a multiple of the page size that tmpfs counts in; false when
  /// the medium does not show exactly that much free afterwards.
  bool fill_leaving(std::uint64_t room) const {
    const int fd = open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Whole pages: each write takes one more, or fails for want of it.
    const std::string page(4096, 'f');
    off_t size = 0;
    for (ssize_t n; (n = write(fd, page.data(), page.size())) > 0;) size += n;
    const bool cut = size >= off_t(room) && ftruncate(fd, size - off_t(room)) == 0;
    close(fd);
    struct statvfs medium {};
    return cut && statvfs(path_.c_str(), &medium) == 0 && std::uint64_t(medium.f_bavail) * medium.f_bsize == room;
  }

 private:
  std::filesystem::path path_;
  std::string size_;
  bool mounted_ = false;
};

}  // namespace korvane::testing
