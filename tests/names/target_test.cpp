// The work file's place: HEX.WRK by that exact name in the target's directory.
#include "names/target.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace korvane::testing {
namespace {

TEST(Target, TheWorkFileIsHexWrkInTheTargetsDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"data.bin", "HEX.WRK"},           {"sub/data.bin", "sub/HEX.WRK"}, {"a b/c.d/e", "a b/c.d/HEX.WRK"},
      {"/abs/x", "/abs/HEX.WRK"},        {"/x", "/HEX.WRK"},              {"sub/hex.wrk", "sub/HEX.WRK"},
  };
  for (auto [target, work] : cases) EXPECT_EQ(work_file_path(target), work) << target;
}

}  // namespace
}  // namespace korvane::testing
