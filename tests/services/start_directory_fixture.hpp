// A scratch directory that is drive C: for the length of one test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/scratch_dir.hpp"
#include "services/file_names.hpp"
#include "services/host_names.hpp"

namespace korvane::testing {

class InStartDirectory : public ::testing::Test {
 protected:
  InStartDirectory() { set_start_directory_for_tests(dir_.path().string()); }
  ~InStartDirectory() override {
    set_open_file_check(nullptr);
    set_start_directory_for_tests("");
  }

  void make_directory(const std::string& name) const { ASSERT_EQ(mkdir((dir_ / name).c_str(), 0755), 0) << name; }
  void make_read_only(const std::string& name) const { ASSERT_EQ(chmod((dir_ / name).c_str(), 0444), 0) << name; }

  ScratchDir dir_;
};

}  // namespace korvane::testing
