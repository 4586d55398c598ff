// A scratch directory that is drive C: while the object lives, so that
// each test, or each row of a table, starts from a directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/scratch_dir.hpp"
#include "names/dos_names.hpp"
#include "names/host_drive.hpp"
#include "names/host_names.hpp"

namespace korvane::testing {

class StartDirectory : public ScratchDir {
 public:
  /// Drive C: on this directory.
  HostDrive& drive() { return drive_; }

  /// Creates the entries in order: a name ending in "/" a directory, any
  /// other a file that holds its own name, so a test can tell which it is.
  void make(const std::vector<std::string>& entries) const {
    for (const auto& entry : entries) {
      if (entry.back() == '/')
        ASSERT_EQ(mkdir((*this / entry).c_str(), 0755), 0) << entry;
      else
        write(entry, entry);
    }
  }

  void set_mode(const std::string& name, mode_t mode) const {
    ASSERT_EQ(chmod((*this / name).c_str(), mode), 0) << name;
  }

  /// The names in a subdirectory, sorted.
  std::vector<std::string> names_in(const std::string& subdirectory) const {
    std::vector<std::string> result;
    for (auto& entry : std::filesystem::directory_iterator(*this / subdirectory))
      result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  HostDrive drive_{path().string()};
};

}  // namespace korvane::testing
