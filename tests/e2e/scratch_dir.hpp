// A temporary directory for one test, removed with everything in it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Read-only files and folders must not outlive the test.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
      chmod(entry.path().c_str(), 0755);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  /// Up to `count` bytes of a file from `offset` on, read where they stand,
  /// so that a test can look into a file too large to read whole.
  std::string read_at(const std::string& name, std::int64_t offset, std::size_t count) const {
    std::string bytes(count, '\0');
    const int fd = open((path_ / name).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), count, offset);
    if (fd >= 0) close(fd);
    bytes.resize(got < 0 ? 0 : std::size_t(got));
    return bytes;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  /// Every entry below the directory by its path: a file's bytes, "/" for a
  /// directory, "-> " and its destination for a symbolic link, "(special)"
  /// for anything else. Nothing is opened but regular files, and none
  /// larger than `largest_read`, shown as "N bytes" instead.
  std::map<std::string, std::string> contents(std::uintmax_t largest_read = UINTMAX_MAX) const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      // Lexically: relative() would resolve a link to where it leads.
      const std::string path = entry.path().lexically_relative(path_).string();
      if (entry.is_symlink()) {
        found[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
      } else if (entry.is_directory()) {
        found[path] = "/";
      } else if (!entry.is_regular_file()) {
        found[path] = "(special)";
      } else if (entry.file_size() > largest_read) {
        found[path] = std::to_string(entry.file_size()) + " bytes";
      } else {
        found[path] = read(path);
      }
    }
    return found;
  }

  /// The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (auto& entry : std::filesystem::directory_iterator(path_))
      result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::testing
