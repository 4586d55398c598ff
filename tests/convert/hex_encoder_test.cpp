// F1 end to end: what the target holds afterwards, and what is left beside it.
#include "convert/hex_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <regex>

#include "convert/conversion_kinds.hpp"
#include "convert/conversion_runs.hpp"
#include "convert/hex_text.hpp"
#include "e2e/screens.hpp"

namespace korvane::testing {
namespace {

// Encodes real files in a scratch directory and checks what is left there; one test drives the
// conversion core from memory instead. The directory tests put a target in place, run the encoder
// on the typed name, then compare the exit status or report, the target's bytes and the names in
// the directory. HEX.WRK runs through them: it is gone after a success, keeps its old bytes when a
// run fails early, and holds the result or a prefix of it when a run fails late.
std::string bytes_upto(int count) {
  std::string bytes;
  for (int value = 0; value < count; ++value) bytes += char(value);
  return bytes;
}

// A text in memory, given a block at a time.
class BlocksOf : public BlockSource {
 public:
  // `block` must be above zero: with 0, next_block() would return empty spans while has_bytes()
  // stayed true.
  BlocksOf(std::string text, std::size_t block) : text_(std::move(text)), block_(block) {}
  bool has_bytes() override { return at_ < text_.size(); }
  // The span points into text_ without a copy, so it is valid only while this object lives. The
  // last block is shorter: 256 bytes by 7 give 36 blocks of 7 and one of 4.
  std::span<const std::uint8_t> next_block() override {
    const std::size_t size = std::min(block_, text_.size() - at_);
    const auto* first = reinterpret_cast<const std::uint8_t*>(text_.data()) + at_;
    at_ += size;
    return {first, size};
  }
  // Shares at_ with next_block(), so either call goes on where the other stopped; returns 0 once
  // the text is used up.
  std::size_t read(std::uint8_t* out, std::size_t capacity) override {
    const std::size_t size = std::min(capacity, text_.size() - at_);
    std::copy_n(text_.data() + at_, size, out);
    at_ += size;
    return size;
  }

 private:
  std::string text_;
  std::size_t block_;
  // Never passes text_.size(), because both readers clamp to what remains; the unsigned
  // subtraction there cannot wrap.
  std::size_t at_ = 0;
};

// A front hands the core the form of the text with the kind: the digits it
// names are the ones written, over any blocks, and today's form is the
// default.
TEST(HexEncoder, TheFormAFrontHandsTheCoreIsTheOneWritten) {
  // The form below takes the address of these digits, so they must outlive every conversion in the
  // loop.
  const HexDigits lower = hex_digits_of("0123456789abcdef");
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += char(value);
  std::string lower_text = hex_text(bytes);
  std::transform(lower_text.begin(), lower_text.end(), lower_text.begin(), [](char c) { return char(std::tolower(c)); });
  const struct {
    ConversionOptions options;
    std::string expected;
  } cases[] = {{{}, hex_text(bytes)}, {{ConversionKind::Encode, TextForm{&lower}}, lower_text}};
  for (const auto& c : cases) {
    // 7 does not divide the 32 bytes of a line, so the fifth block, bytes 28 to 34, crosses a line
    // end; 4096 takes all 256 bytes at once.
    for (const std::size_t block : {1, 7, 32, 4096}) {
      std::string written;
      ConversionValues values;
      // A run uses up its source, so each gets a new one. The sink appends, so the text may come
      // in any number of pieces.
      convert_stream(c.options, std::make_unique<BlocksOf>(bytes, block),
                     [&](std::string_view text) { written += text; }, values);
      EXPECT_EQ(written, c.expected) << block;
    }
  }
}

TEST(HexEncoder, ByteToHexGivesTwoUpperCaseDigits) {
  // 10 needs its leading zero, and 171 is 10 * 16 + 11, two letters.
  const std::pair<int, const char*> cases[] = {{0, "00"}, {10, "0A"}, {16, "10"}, {171, "AB"}, {255, "FF"}};
  for (auto [value, text] : cases) EXPECT_EQ(byte_to_hex(std::uint8_t(value)), text) << value;
}

struct EncodeCase {
  const char* what;
  std::string target;
  std::string hex_text;
};

TEST(HexEncoder, WritesTheHexTextFormat) {
  const std::string line_of_32 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\r\n";
  // The four-byte target begins with a NUL, so its length is given; without it the string would be
  // empty.
  const EncodeCase cases[] = {
      {"one byte 10", "\n", "0A\r\n"},
      {"four bytes", std::string("\x00\x1f\xa0\xff", 4), "001FA0FF\r\n"},
      {"32 bytes: one full line, no empty line", bytes_upto(32), line_of_32},
      {"33 bytes: a second line of two digits", bytes_upto(32) + "\x20", line_of_32 + "20\r\n"},
      {"hex text is bytes like any other", "0A\r\n", "30410D0A\r\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("data.bin", c.target);
    const auto result = encode(dir, "data.bin");
    EXPECT_EQ(result.status, 0) << c.what << result.output;
    EXPECT_EQ(dir.read("data.bin"), c.hex_text) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.bin"}) << c.what;
  }
}

TEST(HexEncoder, AllByteValuesGiveEightLines) {
  ScratchDir dir;
  dir.write("ALL.BIN", bytes_upto(256));
  ASSERT_EQ(encode(dir, "all.bin").status, 0);
  const auto text = dir.read("ALL.BIN");
  // 256 bytes make 512 digits, and 8 line ends of two characters bring that to 528. The last four
  // bytes and their CR LF are the final 10 characters, from 518.
  ASSERT_EQ(text.size(), 528u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(518), "FCFDFEFF\r\n");
  EXPECT_TRUE(std::regex_match(text, std::regex("([0-9A-F]{64}\r\n){8}")));
}

TEST(HexEncoder, EmptyTargetIsLeftAloneAndMissingNameIsCreatedEmpty) {
  ScratchDir dir;
  dir.write("empty.bin", "");
  EXPECT_EQ(encode(dir, "empty.bin").status, 0);
  EXPECT_EQ(encode(dir, "new.bin").status, 0);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"empty.bin", "new.bin"}));
  EXPECT_EQ(dir.read("empty.bin"), "");
  EXPECT_EQ(dir.read("new.bin"), "");
}

TEST(HexEncoder, EscapeAtThePromptOpensNothing) {
  ScratchDir dir;
  // The first Escape leaves the prompt, the second ends the program. A missing name that is
  // entered gets created empty, so an empty directory shows that "data" was never opened.
  const auto result = run_korvane(dir.path(), ";data\x1b\x1b");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(dir.names().empty());
}

TEST(HexEncoder, KeepsTheHostNameOfATargetTypedInAnotherCase) {
  ScratchDir dir;
  dir.write("data.bin", "A");
  ASSERT_EQ(encode(dir, "DATA.BIN").status, 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(dir.read("data.bin"), "41\r\n");
}

TEST(HexEncoder, PutsTheWorkFileBesideATargetInASubdirectory) {
  for (const std::string typed : {"SUB\\DATA.BIN", "C:SUB\\data.bin", "\\sub\\data.bin", "C:\\SUB\\DATA.BIN"}) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    dir.write("sub/data.bin", "hi");
    // A decoy: a work file made in the start directory instead of beside the target would destroy
    // these bytes.
    dir.write("HEX.WRK", "unrelated, in the start directory");
    EXPECT_EQ(encode(dir, typed).status, 0) << typed;
    EXPECT_EQ(dir.read("sub/data.bin"), "6869\r\n") << typed;
    EXPECT_FALSE(dir.exists("sub/HEX.WRK")) << typed;
    EXPECT_EQ(dir.read("HEX.WRK"), "unrelated, in the start directory") << typed;
  }
}

TEST(HexEncoder, ByDriveTheWorkFileIsInTheDrivesDirectory) {
  ScratchDir dir;
  dir.write("DATA.BIN", "\x01");
  dir.write("HEX.WRK", "an unrelated work file is lost");
  ASSERT_EQ(encode(dir, "C:DATA.BIN").status, 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"DATA.BIN"});
  EXPECT_EQ(dir.read("DATA.BIN"), "01\r\n");
}

struct FailureCase {
  const char* what;
  std::string typed;
  std::string message;
};

TEST(HexEncoder, FailuresReportAndChangeNoTarget) {
  const FailureCase cases[] = {
      {"ENTER at once", "", "Bad file name or number"},
      {"the target is the work file", "HEX.WRK", "File already open"},
      {"a missing directory", "NOWHERE\\DATA.BIN", "Path not found"},
      {"another drive", "D:DATA.BIN", "Device unavailable"},
      {"a bad name", "A..B", "Bad file name"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // Known bytes under the work file's name show that each failure comes before HEX.WRK is
    // overwritten; in the second case it is the target itself.
    dir.write("HEX.WRK", "work");
    const auto result = encode(dir, c.typed);
    EXPECT_TRUE(ended_with_report(result, c.message)) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"HEX.WRK"}) << c.what;
    EXPECT_EQ(dir.read("HEX.WRK"), "work") << c.what;
  }
}

TEST(HexEncoder, ReadOnlyTargetFailsAfterTheWholeWorkFile) {
  ScratchDir dir;
  dir.write("ro.bin", "xyz");
  chmod((dir / "ro.bin").c_str(), 0444);
  const auto result = encode(dir, "ro.bin");
  EXPECT_TRUE(ended_with_report(result, "Path/File access error"));
  EXPECT_EQ(dir.read("ro.bin"), "xyz");
  EXPECT_EQ(dir.read("HEX.WRK"), "78797A\r\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"HEX.WRK", "ro.bin"}));
}

TEST(HexEncoder, FullDiskLeavesTheTargetAndAPrefix) {
  ScratchDir dir;
  std::string target(10000, 'k');
  dir.write("big.bin", target);
  // The size limit stands in for a full disk: no file can grow past 4096 bytes, and the whole text
  // would need over 20000.
  const auto result = encode(dir, "big.bin", {.file_size_limit = 4096});
  EXPECT_TRUE(ended_with_report(result, "Disk full"));
  EXPECT_EQ(dir.read("big.bin"), target);
  std::string hex_text;
  // "k" is 6B. A full line takes 66 characters, so the 4096 kept are 62 lines and four digits
  // more; the missing CR LF after byte 10000 lies far beyond the compared prefix.
  for (int byte = 1; byte <= 10000; ++byte) hex_text += byte % 32 == 0 ? "6B\r\n" : "6B";
  EXPECT_EQ(dir.read("HEX.WRK"), hex_text.substr(0, 4096));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"HEX.WRK", "big.bin"}));
}

TEST(HexEncoder, RefusesATargetOfTwoGigabytesBeforeTheWorkFile) {
  ScratchDir dir;
  dir.write("huge.bin", "");
  // 2147483648 is 2^31, one more than a signed 32-bit number holds. truncate() sets the size
  // without writing data.
  ASSERT_EQ(truncate((dir / "huge.bin").c_str(), 2147483648LL), 0);
  const auto result = encode(dir, "huge.bin");
  EXPECT_TRUE(ended_with_report(result, "Bad record number"));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"huge.bin"});
  EXPECT_EQ(std::filesystem::file_size(dir / "huge.bin"), 2147483648ULL);
}

}  // namespace
}  // namespace korvane::testing
