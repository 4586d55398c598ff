// The main menu through the real binary: as a byte stream and in a terminal.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "e2e/screens.hpp"
#include "e2e/tmux_session.hpp"
#include "menu/terminal_fixture.hpp"
#include "menu/main_menu.hpp"

namespace korvane::testing {
namespace {

// The characters ';' and '<' have the codes 59 and 60, the scan codes of F1 and F2, so these
// entries stand for the function keys as well as the typed characters.
TEST(MainMenu, KeyListHoldsTheChoicesInOrder) { EXPECT_EQ(key_list(), std::string(";<\x1b")); }

TEST(MainMenu, EscapeFromRedirectedInputWritesTheMenuAndEndsWithZero) {
  ScratchDir dir;
  const auto result = run_korvane(dir.path(), "\x1b");
  EXPECT_EQ(result.status, 0);
  // regex_match has to cover the whole output, so anything written after the clock fails the test
  // too.
  EXPECT_TRUE(std::regex_match(result.output, std::regex(regex_quote(menu_stream()) + kClockPattern)))
      << result.output;
  EXPECT_TRUE(dir.names().empty());
}

TEST(MainMenu, EndOfRedirectedInputEndsNormally) {
  ScratchDir dir;
  const auto result = run_korvane(dir.path(), "xyz");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.output.substr(0, menu_stream().size()), menu_stream());
  // Each unlisted key is one more poll, and each poll redraws the clock;
  // the end of the input comes before a fourth.
  const std::regex time("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  // The matches do not overlap, so the distance between the iterators is the number of times
  // drawn: one each for x, y and z.
  EXPECT_EQ(std::distance(std::sregex_iterator(result.output.begin(), result.output.end(), time),
                          std::sregex_iterator()),
            3)
      << result.output;
}

TEST(MainMenu, SemicolonOpensThePromptAndEscapeComesBack) {
  ScratchDir dir;
  // The ';' opens the prompt, the first ESC leaves it and the second ends the program from the
  // menu. The output is therefore menu, empty prompt, menu, each menu with its own clock.
  const auto result = run_korvane(dir.path(), ";\x1b\x1b");
  EXPECT_EQ(result.status, 0);
  const std::string menu = regex_quote(menu_stream()) + kClockPattern;
  EXPECT_TRUE(std::regex_match(result.output, std::regex(menu + regex_quote(prompt_stream("")) + menu)))
      << result.output;
}

class MenuInTerminal : public InTerminal {
 protected:
  // The clock stands in row 24, index 23, where nine blanks come before the eight characters of
  // the time.
  static std::string time_shown(const Screen& screen) { return screen[23].substr(9, 8); }
  /// The screen without the clock's digits.
  static Screen without_clock(Screen screen) {
    // The whole row is emptied, the date with it, so neither a new second nor a new day makes two
    // screens differ. The screen is a copy; the caller's stays as it was.
    screen[23] = "";
    return screen;
  }
};

TEST_F(MenuInTerminal, ShowsExactlyTheMenuRows) {
  const auto screen = session_->screen();
  for (int row : {2, 3, 4, 5, 6, 10, 11, 12, 20, 22, 23, 25}) EXPECT_TRUE(row_is(screen, row, "")) << dump(screen);
}

TEST_F(MenuInTerminal, ClockRunsWhileNothingIsTyped) {
  const auto first = time_shown(session_->screen());
  EXPECT_TRUE(session_->wait_for([&](const Screen& screen) { return time_shown(screen) != first; },
                                 std::chrono::seconds(5)));
  EXPECT_TRUE(is_menu(session_->screen()));
}

TEST_F(MenuInTerminal, UnlistedKeysChangeNothing) {
  const auto before = without_clock(session_->screen());
  session_->send_keys({"F3", "a", "Q", "Up", "Left", "Home", "PageDown", "F12", "C-c", "C-z", "C-\\", "Enter"});
  session_->type("x1 ");
  // A key that is handled after these shows that they were all taken.
  session_->send_keys({"F1"});
  ASSERT_TRUE(session_->wait_for([](const Screen& screen) { return row_is(screen, 1, kHintRow); }));
  session_->send_keys({"Escape"});
  ASSERT_TRUE(session_->wait_for(is_menu));
  EXPECT_EQ(without_clock(session_->screen()), before);
  // With no time allowed for waiting, an empty result means the program is still running.
  EXPECT_FALSE(session_->exit_status(std::chrono::milliseconds(0)).has_value());
}

TEST_F(MenuInTerminal, SemicolonAndF1BothOpenThePrompt) {
  for (const std::string key : {";", "F1", "<", "F2"}) {
    session_->send_keys({key});
    EXPECT_TRUE(session_->wait_for([](const Screen& screen) { return row_is(screen, 1, kHintRow); })) << key;
    session_->send_keys({"Escape"});
    // The next round may send its key only once the menu is back: a key close behind ESC could be
    // read together with it as one.
    ASSERT_TRUE(session_->wait_for(is_menu)) << key;
  }
}

TEST_F(MenuInTerminal, EscapeLeavesABlankScreenAndTheTerminalAsItWas) {
  session_->send_keys({"Escape"});
  // The exit is awaited first, so that the screen, the cursor and the settings are read after the
  // program has finished with the terminal.
  EXPECT_EQ(session_->exit_status(), 0);
  const auto screen = session_->screen();
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(row_is(screen, row, "")) << dump(screen);
  EXPECT_EQ(session_->cursor(), std::make_pair(1, 1));
  // Two empty texts would compare equal, so this makes sure there are recorded settings to
  // compare.
  EXPECT_FALSE(session_->stty_before().empty());
  EXPECT_EQ(session_->stty_after(), session_->stty_before());
}

}  // namespace
}  // namespace korvane::testing
