// The work file's directory, taken from the name as typed.
#include "names/target.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace korvane::testing {
namespace {

TEST(Target, TheWorkFileGoesUpToTheLastSeparator) {
  const std::tuple<TargetName::Kind, const char*, const char*> cases[] = {
      {TargetName::Kind::DosName, "FILE.DAT", ""},       {TargetName::Kind::DosName, "A:FILE.DAT", "A:"},
      {TargetName::Kind::DosName, "A:\\YOUR\\FILE.DAT", "A:\\YOUR\\"},
      {TargetName::Kind::DosName, "\\FILE.DAT", "\\"},    {TargetName::Kind::DosName, "SUB\\FILE", "SUB\\"},
      {TargetName::Kind::DosName, "C:\\A:B", "C:\\A:"},   {TargetName::Kind::DosName, "XY:FILE", ""},
      {TargetName::Kind::DosName, "C:/D/F.DAT", "C:/D/"}, {TargetName::Kind::DosName, "SUB/X", "SUB/"},
      {TargetName::Kind::DosName, "", ""},                {TargetName::Kind::DosName, "C:", "C:"},
      {TargetName::Kind::HostPath, "a.b/c\\d:e", "a.b/"}, {TargetName::Kind::HostPath, "c:\\d", ""},
      {TargetName::Kind::HostPath, "/abs/x", "/abs/"},
  };
  for (auto [kind, name, prefix] : cases) EXPECT_EQ(directory_prefix({name, kind}), prefix) << name;
}

}  // namespace
}  // namespace korvane::testing
