// F2: the pair rules on their own, then whole decodings through the real binary.
#include "convert/hex_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "convert/conversion_runs.hpp"
#include "e2e/screens.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

struct PairCase {
  const char* pair;
  int value;  // -1: an error is raised
  int error;
};

TEST(HexDecoder, DecodePairFollowsTheSignDigitAndTypeRules) {
  const PairCase cases[] = {
      {"41", 65, 0},  {"4a", 74, 0},  {"4B", 75, 0},  {"ff", 255, 0}, {"00", 0, 0},  {"1E", 30, 0},
      {"1d", 29, 0},  {"5@", -1, 13}, {"5x", 5, 0},   {"5 ", 5, 0},   {" 5", 0, 0},  {"+5", 5, 0},
      {"-0", 0, 0},   {"-5", -1, 5},  {"-F", -1, 5},  {"+@", -1, 13}, {"-&", -1, 13}, {"+%", -1, 13},
      {"-%", -1, 13}, {"+x", 0, 0},   {"--", 0, 0},   {"@1", -1, 13}, {"@@", -1, 13}, {"G1", 0, 0},
      {"1G", 1, 0},   {"&H", 0, 0},   {"%1", 0, 0},   {"H1", 0, 0},   {".5", 0, 0},  {"\xff" "1", 0, 0},
      {"5&", 5, 0},   {"5%", 5, 0},   {"E1", 225, 0}, {"d0", 208, 0},
  };
  for (const auto& c : cases) {
    int value = -1;
    const int error = raised_number([&] { value = decode_pair(c.pair); });
    EXPECT_EQ(error, c.error) << c.pair;
    if (c.error == 0) {
      EXPECT_EQ(value, c.value) << c.pair;
    }
  }
}

struct DecodeCase {
  const char* what;
  std::string text;
  std::string bytes;
};

TEST(HexDecoder, DecodesEveryKindOfText) {
  const DecodeCase cases[] = {
      {"plain", "41424344\r\n", "ABCD"},
      {"odd length drops the last digit", "4142434\r\n", "ABC"},
      {"an empty line", "\r\n", ""},
      {"either case", "4a4B\r\n", "JK"},
      {"blanks around", "  4142  \r\n", "AB"},
      {"a blank in the middle", "41 42\r\n", std::string("A\0", 2)},
      {"a comma makes two items", "41,42\r\n", "AB"},
      {"pairs start afresh after a comma", "414,243\r\n", "A$"},
      {"a quoted comma", "\"41,42\"\r\n", std::string("A\0", 2)},
      {"LF-only lines run together", "41\n42\n", "AB"},
      {"no line end at the end", "41", "A"},
      {"E and D are digits", "1E1D\r\n", "\x1e\x1d"},
      {"signs", "+5-0\r\n", std::string("\x05\x00", 2)},
      {"G1", "G1\r\n", std::string("\0", 1)},
      {"1G", "1G\r\n", "\x01"},
      {"&H", "&H\r\n", std::string("\0", 1)},
      {"a Ctrl-Z after the last line end", "4142\r\n\x1a", "AB"},
      {"a Ctrl-Z ends the data", "41\r\n\x1a" "42\r\n", "A"},
      {"several lines", "0001\r\nFEFF\r\n", std::string("\x00\x01\xfe\xff", 4)},
      {"a lone CR LF", "\r\n", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("data.hex", c.text);
    const auto result = decode(dir, "data.hex");
    EXPECT_EQ(result.status, 0) << c.what << result.output;
    EXPECT_EQ(dir.read("data.hex"), c.bytes) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.hex"}) << c.what;
  }
}

struct DecodeFailureCase {
  const char* what;
  std::string text;
  std::string message;
  std::string work_file;  // what HEX.WRK holds afterwards
};

TEST(HexDecoder, FailuresLeaveTheTargetAndTheBytesDecodedSoFar) {
  const DecodeFailureCase cases[] = {
      {"-5", "4142-5\r\n", "Illegal function call", "AB"},
      {"5@", "41\r\n5@\r\n", "Type mismatch", "A"},
      {"+%", "+%\r\n", "Type mismatch", ""},
      {"blanks after the last line end", "4142\r\n4344\r\n   ", "Input past end of file", "ABCD"},
      {"only blanks", "   ", "Input past end of file", ""},
      {"LF-only lines over 32767 digits", [] {
         std::string text;
         for (int line = 0; line < 600; ++line) text += std::string(64, 'A') + "\n";
         return text;
       }(), "Illegal function call", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("data.hex", c.text);
    const auto result = decode(dir, "data.hex");
    EXPECT_TRUE(ended_with_report(result, c.message)) << c.what;
    EXPECT_EQ(dir.read("data.hex"), c.text) << c.what;
    EXPECT_EQ(dir.read("HEX.WRK"), c.work_file) << c.what;
  }
}

TEST(HexDecoder, EmptyTargetIsLeftAlone) {
  ScratchDir dir;
  dir.write("empty.hex", "");
  EXPECT_EQ(decode(dir, "empty.hex").status, 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"empty.hex"});
  EXPECT_EQ(dir.read("empty.hex"), "");
}

TEST(HexDecoder, LongerLeftoverWorkFileLeavesNothingBehind) {
  ScratchDir dir;
  dir.write("HEX.WRK", std::string(1000, 'x'));
  dir.write("short.hex", "4142\r\n");
  ASSERT_EQ(decode(dir, "short.hex").status, 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"short.hex"});
  EXPECT_EQ(dir.read("short.hex"), "AB");
}

TEST(HexDecoder, FailuresBeforeTheWorkFile) {
  const DecodeFailureCase cases[] = {
      {"a missing file", "missing.hex", "File not found", ""},
      {"ENTER at once", "", "Bad file name or number", ""},
      {"the target is the work file", "HEX.WRK", "File already open", ""},
      {"a missing directory", "NOWHERE\\X.HEX", "Path not found", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("HEX.WRK", "41\r\n");
    const auto result = decode(dir, c.text);
    EXPECT_TRUE(ended_with_report(result, c.message)) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"HEX.WRK"}) << c.what;
    EXPECT_EQ(dir.read("HEX.WRK"), "41\r\n") << c.what;
  }
}

TEST(HexDecoder, ReadOnlyTargetFailsAfterTheWholeWorkFile) {
  ScratchDir dir;
  dir.write("ro.hex", "4142\r\n");
  chmod((dir / "ro.hex").c_str(), 0444);
  const auto result = decode(dir, "RO.HEX");
  EXPECT_TRUE(ended_with_report(result, "Path/File access error"));
  EXPECT_EQ(dir.read("ro.hex"), "4142\r\n");
  EXPECT_EQ(dir.read("HEX.WRK"), "AB");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"HEX.WRK", "ro.hex"}));
}

TEST(HexDecoder, FullDiskLeavesTheTargetAndAPrefix) {
  ScratchDir dir;
  std::string text;
  for (int line = 0; line < 200; ++line) text += std::string(64, '7') + "\r\n";
  dir.write("big.hex", text);
  const auto result = decode(dir, "big.hex", {.file_size_limit = 1000});
  EXPECT_TRUE(ended_with_report(result, "Disk full"));
  EXPECT_EQ(dir.read("big.hex"), text);
  EXPECT_EQ(dir.read("HEX.WRK"), std::string(1000, 'w'));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"HEX.WRK", "big.hex"}));
}

TEST(HexRoundTrip, EncodeThenDecodeGivesBackEverySizeUpTo100) {
  ScratchDir dir;
  std::mt19937 random(7);
  for (int size = 1; size <= 100; ++size) {
    std::string bytes(std::size_t(size), '\0');
    for (auto& byte : bytes) byte = char(random());
    dir.write("round.bin", bytes);
    ASSERT_EQ(encode(dir, "round.bin").status, 0) << size;
    ASSERT_EQ(dir.read("round.bin").size(), std::size_t(2 * size + 2 * ((size + 31) / 32))) << size;
    ASSERT_EQ(decode(dir, "round.bin").status, 0) << size;
    EXPECT_EQ(dir.read("round.bin"), bytes) << size;
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"round.bin"});
}

TEST(HexRoundTrip, EncodeThenDecodeGivesBackLargeRandomFiles) {
  ScratchDir dir;
  std::mt19937_64 random(2026);
  for (std::size_t size : {std::size_t(3) << 20, (std::size_t(5) << 20) + 17}) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = char(random());
    dir.write("large.bin", bytes);
    ASSERT_EQ(encode(dir, "LARGE.BIN").status, 0);
    ASSERT_EQ(decode(dir, "large.bin").status, 0);
    EXPECT_TRUE(dir.read("large.bin") == bytes) << size;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"large.bin"});
  }
}

}  // namespace
}  // namespace korvane::testing
