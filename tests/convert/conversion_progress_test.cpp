// A conversion long enough to show its progress. korvane_paced is korvane
// with every host read slowed down, so a target of 1 MiB (16 windows of
// 64 KiB) takes about 1.3 s to read. Where the line stands in other views
// is the screen writer's, tested with it.
#include <gtest/gtest.h>

#include <regex>

#include "convert/conversion_runs.hpp"
#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

constexpr std::size_t kTargetSize = 1024 * 1024;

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

class ProgressInTerminal : public InTerminal {
 protected:
  TerminalOptions terminal_options() const override { return {.binary = KORVANE_PACED_BINARY}; }
};

// The prompt stays as it was around the line; afterwards the menu is
// exactly the menu, with nothing left on row 25.
TEST_F(ProgressInTerminal, ShowsOnRow25WhileTheTargetIsRead) {
  static const std::regex progress(" {0,2}[0-9]{1,3}% read  [0-9,]+ of 1,048,576 bytes  [0-9.]+ (B|KiB|MiB)/s  [0-9]+:[0-9]{2} left *");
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
  const auto result = run_korvane(dir.path(), ";big.bin\r\x1b", {}, {.binary = KORVANE_PACED_BINARY});
  EXPECT_EQ(result.status, 0);
  const std::string menu = regex_quote(menu_stream()) + kClockPattern;
  EXPECT_TRUE(std::regex_match(result.output, std::regex(menu + regex_quote(prompt_stream("big.bin")) + menu)))
      << result.output;
  EXPECT_TRUE(dir.read("big.bin") == slow_target_hex());
}

}  // namespace
}  // namespace korvane::testing
