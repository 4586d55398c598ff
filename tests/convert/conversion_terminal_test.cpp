// Conversions as a user meets them in a terminal.
#include <gtest/gtest.h>

#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

using ConversionInTerminal = InTerminal;

TEST_F(ConversionInTerminal, F1ConvertsAndTheMenuComesBack) {
  dir_.write("data.bin", "\x01\x02");
  session_->send_keys({"F1"});
  session_->type("data.bin");
  // The typed name must be on the screen before Enter is sent, so the menu awaited next cannot be
  // the one that stood there before F1.
  ASSERT_TRUE(wait_for_prompt_text("data.bin"));
  session_->send_keys({"Enter"});
  ASSERT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
  EXPECT_EQ(dir_.read("data.bin"), "0102\r\n");
  session_->send_keys({"F2"});
  session_->type("DATA.BIN");
  session_->send_keys({"Enter"});
  // This round does not wait for the prompt, so the old menu could still be showing. Asking for
  // the two bytes 01 02 as well ties the match to the finished decoding.
  ASSERT_TRUE(session_->wait_for([&](const Screen& screen) { return is_menu(screen) && dir_.read("data.bin") == "\x01\x02"; }))
      << dump(session_->screen());
  // DATA.BIN was resolved to the existing data.bin: no second file appeared, and no HEX.WRK is
  // left.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"data.bin"});
  session_->send_keys({"Escape"});
  EXPECT_EQ(session_->exit_status(), 0);
}

TEST_F(ConversionInTerminal, F2OnAMissingFileReportsUnderTheTypedName) {
  session_->send_keys({"F2"});
  session_->type("missing.hex");
  ASSERT_TRUE(wait_for_prompt_text("missing.hex"));
  session_->send_keys({"Enter"});
  const std::regex report("File not found in line No line number in module KORVANE  at address 0F3A:[0-9A-F]{4} *");
  // row_is counts rows from 1 while screen counts from 0, so screen[22] is row 23, right below the
  // typed name on row 22.
  ASSERT_TRUE(session_->wait_for([&](const Screen& screen) {
    return row_is(screen, 22, "missing.hex") && std::regex_match(screen[22], report) && row_is(screen, 24, "") &&
           row_is(screen, 25, "Hit any key to return to system");
  })) << dump(session_->screen());
  // Keys typed during the pause after the prompt are swallowed; this one
  // comes after it and ends the wait.
  ASSERT_TRUE(wait_until_waiting_for_a_key());
  session_->send_keys({"x"});
  EXPECT_EQ(session_->exit_status(), 255);
  EXPECT_EQ(session_->stty_after(), session_->stty_before());
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(ConversionInTerminal, CtrlCDuringTheExitPromptIsJustAKey) {
  session_->send_keys({"F1", "Enter"});
  ASSERT_TRUE(session_->wait_for([](const Screen& screen) { return row_is(screen, 25, "Hit any key to return to system"); }))
      << dump(session_->screen());
  ASSERT_TRUE(wait_until_waiting_for_a_key());
  session_->send_keys({"C-c"});
  // The status is the one that x gives above, so Ctrl-C arrived as a key and did not kill the
  // program by a signal.
  EXPECT_EQ(session_->exit_status(), 255);
}

}  // namespace
}  // namespace korvane::testing
