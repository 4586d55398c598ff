// A conversion long enough to show its progress. korvane_paced is korvane
// with every host read slowed down, so a target of 16 windows takes about
// 1.3 s to read. Where the line stands in other views
// is the screen writer's, tested with it.
#include <gtest/gtest.h>

#include <regex>

#include "channels/file_cache.hpp"
#include "convert/conversion_runs.hpp"
#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

constexpr std::size_t kTargetSize = 16 * FileCache::kWindowSize;
static_assert(kTargetSize == 16'777'216, "the progress line's pattern names the size");

std::string slow_target() {
  std::string bytes(kTargetSize, '\0');
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = char(at % 256);
  return bytes;
}

// The 256 byte values make eight full lines; the target repeats them.
std::string slow_target_hex() {
  std::string lines;
  for (int value = 0; value < 256; ++value) {
    static const char* digits = "0123456789ABCDEF";
    lines += {digits[value >> 4], digits[value & 15]};
    if (value % 32 == 31) lines += "\r\n";
  }
  std::string text;
  for (std::size_t round = 0; round < kTargetSize / 256; ++round) text += lines;
  return text;
}

const std::regex& progress_line_pattern() {
  static const std::regex progress(
      " {0,2}[0-9]{1,3}% read  [0-9,]+ of 16,777,216 bytes  [0-9.]+ (B|KiB|MiB)/s  [0-9]+:[0-9]{2} left *");
  return progress;
}

class ProgressInTerminal : public InTerminal {
 protected:
  TerminalOptions terminal_options() const override { return {.binary = KORVANE_PACED_BINARY}; }
};

// The prompt stays as it was around the line; afterwards the menu is
// exactly the menu, with nothing left on row 25.
TEST_F(ProgressInTerminal, ShowsOnRow25WhileTheTargetIsRead) {
  const std::regex& progress = progress_line_pattern();
  dir_.write("big.bin", slow_target());
  session_->send_keys({"F1"});
  session_->type("big.bin");
  session_->send_keys({"Enter"});
  const Screen around = prompt_screen("big.bin");
  ASSERT_TRUE(session_->wait_for([&](const Screen& shown) {
    Screen rest = shown;
    rest[24] = around[24];
    return std::regex_match(shown[24], progress) && rest == around;
  })) << dump(session_->screen());
  EXPECT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
  EXPECT_TRUE(dir_.read("big.bin") == slow_target_hex());
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"big.bin"});
}

TEST(ConversionProgress, RedirectedOutputStaysExactlyAsItWas) {
  ScratchDir dir;
  dir.write("big.bin", slow_target());
  const auto result = run_korvane(dir.path(), ";big.bin\r\x1b", {}, {.binary = KORVANE_PACED_BINARY, .arguments = {}});
  EXPECT_EQ(result.status, 0);
  const std::string menu = regex_quote(menu_stream()) + kClockPattern;
  EXPECT_TRUE(std::regex_match(result.output, std::regex(menu + regex_quote(prompt_stream("big.bin")) + menu)))
      << result.output;
  EXPECT_TRUE(dir.read("big.bin") == slow_target_hex());
}

std::string shown_rows(const Screen& screen) {
  std::string text;
  for (const auto& row : screen) text += "|" + row + "|\n";
  return text;
}

// A command has no screen: the line stands on standard error while that is
// a terminal, and is gone before the command ends; standard error sent
// elsewhere gets nothing.
TEST(ConversionProgress, ACommandShowsItOnATerminalOnlyAndErasesIt) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  dir.write("big.bin", slow_target());
  dir.write("other.bin", slow_target());
  {
    TmuxSession session(dir.path(), {.binary = std::string(KORVANE_PACED_BINARY) + " encode big.bin"});
    EXPECT_TRUE(session.wait_for([](const Screen& shown) { return std::regex_match(shown[0], progress_line_pattern()); }))
        << shown_rows(session.screen());
    EXPECT_EQ(session.exit_status(), 0);
    const Screen shown = session.screen();
    for (const auto& row : shown) EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << shown_rows(shown);
  }
  {
    TmuxSession session(dir.path(), {.binary = std::string(KORVANE_PACED_BINARY) + " encode other.bin 2>errors"});
    EXPECT_EQ(session.exit_status(), 0);
  }
  EXPECT_EQ(dir.read("errors"), "");
  EXPECT_TRUE(dir.read("big.bin") == slow_target_hex());
  EXPECT_TRUE(dir.read("other.bin") == slow_target_hex());
}

// A filter reading a pipe that trickles for four seconds knows no length:
// its line says what it has read. Every block that standard input gives is a read.
TEST(ConversionProgress, AFilterShowsWhatItHasReadOnATerminalOnlyAndErasesIt) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string trickle = "for i in 1 2 3 4; do head -c 1000 /dev/zero; sleep 1; done | ";
  const std::regex read_line("[0-9,]+ bytes read  [0-9.]+ (B|KiB|MiB)/s *");
  {
    TmuxSession session(dir.path(), {.binary = trickle + KORVANE_BINARY + " encode >out"});
    EXPECT_TRUE(session.wait_for([&](const Screen& shown) { return std::regex_match(shown[0], read_line); }))
        << shown_rows(session.screen());
    EXPECT_EQ(session.exit_status(), 0);
    const Screen shown = session.screen();
    for (const auto& row : shown) EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << shown_rows(shown);
  }
  std::string zeros_hex;
  for (int line = 0; line < 4000 / 32; ++line) zeros_hex += std::string(64, '0') + "\r\n";
  EXPECT_EQ(dir.read("out"), zeros_hex);
  {
    TmuxSession session(dir.path(), {.binary = trickle + KORVANE_BINARY + " encode >out 2>errors"});
    EXPECT_EQ(session.exit_status(), 0);
  }
  EXPECT_EQ(dir.read("errors"), "");
}

}  // namespace
}  // namespace korvane::testing
