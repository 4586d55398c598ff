// Every stored fuzz input, the seeds and the inputs that once found a
// fault, replayed through the same property check as its fuzzer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_properties.hpp"

namespace korvane::fuzz {
namespace {

namespace fs = std::filesystem;

// Seeds the fuzzers start from, and inputs that found something.
constexpr const char* kCaseFolders[] = {"corpus", "regressions"};

std::vector<fs::path> stored_inputs(const std::string& name) {
  std::vector<fs::path> inputs;
  for (const char* folder : kCaseFolders) {
    const fs::path directory = fs::path(KORVANE_FUZZ_CASES) / folder / name;
    if (!fs::is_directory(directory)) continue;
    for (const auto& entry : fs::directory_iterator(directory))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzCases : public ::testing::TestWithParam<FuzzProperty> {};

}  // namespace

// For GoogleTest's messages: a property by its name.
void PrintTo(const FuzzProperty& property, std::ostream* out) { *out << property.name; }

namespace {

TEST_P(FuzzCases, StoredInputsKeepTheProperty) {
  const FuzzProperty& property = GetParam();
  const auto inputs = stored_inputs(property.name);
  EXPECT_FALSE(inputs.empty()) << "no stored input for " << property.name;
  for (const auto& file : inputs) EXPECT_EQ(violation_of(property.check, contents(file)), "") << file;
}

INSTANTIATE_TEST_SUITE_P(Properties, FuzzCases, ::testing::ValuesIn(fuzz_properties().begin(), fuzz_properties().end()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FuzzCaseFolders, EachBelongsToAProperty) {
  std::set<std::string> names;
  for (const auto& property : fuzz_properties()) names.insert(property.name);
  for (const char* folder : kCaseFolders) {
    const fs::path directory = fs::path(KORVANE_FUZZ_CASES) / folder;
    if (!fs::is_directory(directory)) continue;
    for (const auto& entry : fs::directory_iterator(directory))
      EXPECT_TRUE(names.contains(entry.path().filename().string())) << entry.path() << " belongs to no property";
  }
}

}  // namespace
}  // namespace korvane::fuzz
