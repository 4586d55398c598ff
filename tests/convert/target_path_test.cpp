// The work file's directory, taken from the name as typed.
#include "convert/target_path.hpp"

#include <gtest/gtest.h>

#include "convert/program_state.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

TEST(TargetPath, SplitDirectoryTakesThePrefixUpToTheLastSeparator) {
  // A colon ends a prefix only after a single character, even below a directory: "C:\A:B" gives
  // "C:\A:", but "XY:FILE" gives none.
  const std::pair<const char*, const char*> cases[] = {
      {"FILE.DAT", ""},          {"A:FILE.DAT", "A:"}, {"A:\\YOUR\\FILE.DAT", "A:\\YOUR\\"},
      {"\\FILE.DAT", "\\"},      {"SUB\\FILE", "SUB\\"}, {"C:\\A:B", "C:\\A:"},
      {"XY:FILE", ""},           {"C:/D/F.DAT", "C:/D/"}, {"SUB/X", "SUB/"},
      {"", ""},                  {"C:", "C:"},
  };
  auto& state = program_state();
  for (auto [name, prefix] : cases) {
    state.file_name = name;
    // The state is shared by all cases, so a name without a directory must clear the old prefix,
    // not leave it.
    state.dir_prefix = "stale";
    split_directory();
    EXPECT_EQ(state.dir_prefix, prefix) << name;
    EXPECT_EQ(work_file_name(), std::string(prefix) + "HEX.WRK") << name;
  }
}

TEST(TargetPath, RecordNumbersAreRoundedAndMustFitThirtyTwoBits) {
  EXPECT_EQ(rounded_record_number(1), 1);
  EXPECT_EQ(rounded_record_number(2147483647.0), 2147483647);
  // 2147483648 is one past the largest signed 32-bit value, so it must raise error 63 instead of
  // wrapping.
  EXPECT_EQ(raised_number([] { rounded_record_number(2147483648.0); }), 63);
}

}  // namespace
}  // namespace korvane::testing
