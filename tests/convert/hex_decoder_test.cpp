// F2: the pair rules on their own, then whole decodings through the real binary.
#include "convert/hex_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "convert/conversion_runs.hpp"
#include "convert/decoder_cases.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/screens.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

// Calls `decode_pair` directly on two-character texts, then has the real program decode files in
// scratch directories. After each run the tests compare the target, the directory listing and
// often HEX.WRK. A successful run replaces the target and leaves no work file. A failure during
// decoding or while writing back keeps the target and leaves HEX.WRK with what was decoded, while
// a failure before that touches neither. The last tests encode and then decode, expecting the
// first bytes back.
struct PairCase {
  const char* pair;
  int value;  // -1: an error is raised
  int error;
};

TEST(HexDecoder, DecodePairFollowsTheSignDigitAndTypeRules) {
  // Two hex digits give their value: "4B" is 4 * 16 + 11 = 75. A character that is no digit can
  // end the number quietly, so "5x" is 5 and " 5" is 0, while "@" raises 13 in either place. A
  // minus before a nonzero digit raises 5, yet "-0" is 0. The literal "\xff" "1" is split because
  // the escape would otherwise take in the 1.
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
    // When an error is raised the assignment in the lambda never happens, so `value` means
    // something only where no error is expected.
    if (c.error == 0) {
      EXPECT_EQ(value, c.value) << c.pair;
    }
  }
}

TEST(HexDecoder, DecodesEveryKindOfText) {
  for (const auto& c : decode_cases()) {
    ScratchDir dir;
    dir.write("data.hex", c.text);
    const auto result = decode(dir, "data.hex");
    EXPECT_EQ(result.status, 0) << c.what << result.output;
    EXPECT_EQ(dir.read("data.hex"), c.bytes) << c.what;
    // One name in the listing shows both that the target kept its name and that HEX.WRK is gone.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.hex"}) << c.what;
  }
}

TEST(HexDecoder, FailuresLeaveTheTargetAndTheBytesDecodedSoFar) {
  for (const auto& c : decode_failure_cases()) {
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
  // The leftover is much longer than the result. Were it overwritten without being cut, 998 of its
  // x's would follow the two bytes "AB" into the target.
  dir.write("HEX.WRK", std::string(1000, 'x'));
  dir.write("short.hex", "4142\r\n");
  ASSERT_EQ(decode(dir, "short.hex").status, 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"short.hex"});
  EXPECT_EQ(dir.read("short.hex"), "AB");
}

TEST(HexDecoder, FailuresBeforeTheWorkFile) {
  // The case type is borrowed: `text` holds the name to type here, not a file's content, and
  // `work_file` is not looked at.
  const DecodeFailureCase cases[] = {
      {"a missing file", "missing.hex", "File not found", ""},
      {"ENTER at once", "", "Bad file name or number", ""},
      {"the target is the work file", "HEX.WRK", "File already open", ""},
      {"a missing directory", "NOWHERE\\X.HEX", "Path not found", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // HEX.WRK is laid out with valid hex text, so a run that emptied it, decoded it to "A" or
    // removed it would be noticed.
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
  // The read-only mode matters only at the end, when the result goes back to the target. By then
  // HEX.WRK holds the complete "AB". The name is typed in upper case and still finds ro.hex.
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
  // "77" decodes to 'w', and each line of 64 digits gives 32 bytes, so the whole result would be
  // 6400 bytes. The limit of 1000 falls inside it, and the work file must hold exactly the bytes
  // that fitted.
  for (int line = 0; line < 200; ++line) text += std::string(64, '7') + "\r\n";
  dir.write("big.hex", text);
  const auto result = decode(dir, "big.hex", {.file_size_limit = 1000});
  EXPECT_TRUE(ended_with_report(result, "Disk full"));
  EXPECT_EQ(dir.read("big.hex"), text);
  EXPECT_EQ(dir.read("HEX.WRK"), std::string(1000, 'w'));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"HEX.WRK", "big.hex"}));
}

// The work file is new, and only the decoder writes it: none of its
// windows is read from the host, since each lies past what was written.
TEST(HexDecoder, ReadsNothingOfTheWorkFileItWrites) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  // The log has a directory of its own, so it never lies beside the target or the work file.
  ScratchDir log_dir;
  std::string text;
  // Each line repeats one digit 64 times, changing from line to line. The 6000 lines are 396000
  // characters and decode to 192000 bytes.
  for (int line = 0; line < 6000; ++line) text += std::string(64, "0123456789ABCDEF"[line % 16]) + "\r\n";
  dir.write("data.hex", text);
  const auto log = (log_dir / "calls").string();
  const auto result = decode(dir, "data.hex", {.wrapper = strace_command(log, {"-e", "trace=openat,pread64,close"})});
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(dir.read("data.hex").size(), 6000u * 32);
  std::vector<std::string> work_fds;
  std::size_t work_reads = 0;
  // Only a successful open ends in a plain number; a failed one ends in -1 and an error name, and
  // does not match.
  const std::regex opened(R"(^openat\(.*"HEX\.WRK".* = (\d+)$)");
  for (const std::string& line : log_lines(log)) {
    std::smatch match;
    if (std::regex_search(line, match, opened)) work_fds.push_back(match[1]);
    for (const std::string& fd : work_fds) {
      // The comma after the descriptor keeps 3 from matching a read on 31.
      if (line.starts_with("pread64(" + fd + ",")) ++work_reads;
      if (line.starts_with("close(" + fd + ")")) std::erase(work_fds, fd);
    }
  }
  EXPECT_EQ(work_reads, 0u);
}

TEST(HexRoundTrip, EncodeThenDecodeGivesBackEverySizeUpTo100) {
  ScratchDir dir;
  // The fixed seed gives the same bytes on each run, so a failing size can be repeated.
  std::mt19937 random(7);
  for (int size = 1; size <= 100; ++size) {
    std::string bytes(std::size_t(size), '\0');
    for (auto& byte : bytes) byte = char(random());
    dir.write("round.bin", bytes);
    ASSERT_EQ(encode(dir, "round.bin").status, 0) << size;
    // Two digits a byte, plus CR LF for each line begun: 33 bytes make 66 digits and two line
    // ends, 70 characters.
    ASSERT_EQ(dir.read("round.bin").size(), std::size_t(2 * size + 2 * ((size + 31) / 32))) << size;
    ASSERT_EQ(decode(dir, "round.bin").status, 0) << size;
    EXPECT_EQ(dir.read("round.bin"), bytes) << size;
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"round.bin"});
}

TEST(HexRoundTrip, EncodeThenDecodeGivesBackLargeRandomFiles) {
  ScratchDir dir;
  std::mt19937_64 random(2026);
  // The first size is a whole number of 32-byte lines; the extra 17 bytes of the second end it
  // with a short line.
  for (std::size_t size : {std::size_t(3) << 20, (std::size_t(5) << 20) + 17}) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = char(random());
    dir.write("large.bin", bytes);
    ASSERT_EQ(encode(dir, "LARGE.BIN").status, 0);
    ASSERT_EQ(decode(dir, "large.bin").status, 0);
    // Comparing inside `EXPECT_TRUE` keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(dir.read("large.bin") == bytes) << size;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"large.bin"});
  }
}

}  // namespace
}  // namespace korvane::testing
