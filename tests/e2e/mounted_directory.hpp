// A small tmpfs mounted on a subdirectory for one test (root only), taken
// down again before the files go; it can be made read-only while it is up.
#pragma once

#include <sys/mount.h>

#include <filesystem>

namespace korvane::testing {

class MountedDirectory {
 public:
  explicit MountedDirectory(const std::filesystem::path& path) : path_(path) {
    std::filesystem::create_directory(path_);
    mounted_ = mount("korvane-test", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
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
    return mount("korvane-test", path_.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0), "size=1m") == 0;
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace korvane::testing
