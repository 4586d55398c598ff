// Which file a typed name converts, through the real binary: the file the
// name spells, or a refusal before anything is written; every other file of
// the directory is left byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/conversion_runs.hpp"
#include "convert/hex_text.hpp"

namespace korvane::testing {
namespace {

// Each file holds its own path as hex text, so that F2 turns it back into
// its path and shows which file was reached.
void make_entries(const ScratchDir& dir, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    if (entry.back() == '/')
      std::filesystem::create_directory(dir / entry);
    else
      dir.write(entry, hex_text(entry));
  }
}

constexpr char kEncode = ';';  // F1
constexpr char kDecode = '<';  // F2

struct TypedNameCase {
  const char* what;
  std::vector<std::string> entries;  // a name ending in "/" is a directory
  char key;
  const char* typed;
  const char* reached;      // the file converted in place, or "" when the run is refused
  const char* report = "";  // the error a refused run ends with
};

TEST(TypedNames, ReachTheFileTheySpellOrAreRefusedLeavingEveryOtherFile) {
  const std::vector<std::string> json = {"data.json", "data.jsonl"};
  const std::vector<std::string> cases_of_one = {"data.bin", "DATA.BIN", "Data.Bin"};
  const std::vector<std::string> twelve = {"abcdefghijk1", "abcdefghijk2"};
  const std::vector<std::string> long_names = {"holiday-photo.jpg", "LongFileName.data"};
  const std::vector<std::string> projects = {"projects-2023/", "projects-2023/data.bin", "projects-2024/",
                                             "projects-2024/data.bin"};
  const TypedNameCase cases[] = {
      {"the longer of two names that cut alike", json, kDecode, "data.jsonl", "data.jsonl"},
      {"the shorter of two names that cut alike", json, kEncode, "data.json", "data.json"},
      {"the short form both cut to", json, kDecode, "DATA.JSO", "", "Bad file name"},
      {"a long name both cut to", json, kEncode, "DATA.JSON", "", "Bad file name"},
      {"lower case among case variants", cases_of_one, kDecode, "data.bin", "data.bin"},
      {"mixed case among case variants", cases_of_one, kDecode, "Data.Bin", "Data.Bin"},
      {"upper case among case variants", cases_of_one, kDecode, "DATA.BIN", "DATA.BIN"},
      {"a spelling of none reaches the upper-case name", cases_of_one, kDecode, "dAtA.bIn", "DATA.BIN"},
      {"case variants without the upper-case name", {"data.bin", "Data.Bin"}, kDecode, "DATA.BIN", "",
       "Bad file name"},
      {"the second of two 12-character names", twelve, kDecode, "abcdefghijk2", "abcdefghijk2"},
      {"the first of two 12-character names", twelve, kEncode, "abcdefghijk1", "abcdefghijk1"},
      {"another 12th character", twelve, kDecode, "abcdefghijk3", "", "Bad file name"},
      {"their short form", twelve, kEncode, "ABCDEFGH.IJK", "", "Bad file name"},
      {"a long name with one dot by its cut form, no new file", long_names, kEncode, "HOLIDAY-.JPG",
       "holiday-photo.jpg"},
      {"another long name with one dot in lower case", long_names, kDecode, "longfile.dat", "LongFileName.data"},
      {"two long names with one dot cut alike", {"holiday-photo.jpg", "holiday-video.jpg"}, kDecode,
       "HOLIDAY-.JPG", "", "Bad file name"},
      {"a directory by its typed spelling", projects, kDecode, "projects-2024\\data.bin",
       "projects-2024/data.bin"},
      {"the other directory", projects, kEncode, "C:\\projects-2023\\DATA.BIN", "projects-2023/data.bin"},
      {"a directory by the short form both cut to", projects, kDecode, "PROJECTS.-20\\DATA.BIN", "",
       "Bad file name"},
      {"a typed directory is no file of another name", {"abcdefghijk1", "abcdefghijk2/"}, kDecode,
       "abcdefghijk2", "", "Path/File access error"},
      {"a name with a leading dot cannot be reached", {".data"}, kDecode, "DATA", "", "File not found"},
      {"a name with two dots cannot be reached: F1 makes a new file", {"data.bin.bak"}, kEncode, "DATA.BIN",
       "DATA.BIN"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    make_entries(dir, c.entries);
    auto expected = dir.contents();
    const std::string typed = c.typed;
    const auto result = c.key == kEncode ? encode(dir, typed) : decode(dir, typed);
    if (*c.reached == 0) {
      EXPECT_TRUE(ended_with_report(result, c.report)) << c.what;
    } else {
      EXPECT_EQ(result.status, 0) << c.what;
      std::string& target = expected[c.reached];
      target = c.key == kEncode ? hex_text(target) : std::string(c.reached);
    }
    EXPECT_EQ(dir.contents(), expected) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing
