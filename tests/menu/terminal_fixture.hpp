// korvane started in tmux on its menu, for the tests of its screens.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "e2e/scratch_dir.hpp"
#include "e2e/screens.hpp"
#include "e2e/tmux_session.hpp"

namespace korvane::testing {

class InTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    session_.emplace(dir_.path());
    ASSERT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
  }

  static bool is_menu(const Screen& screen) {
    static const std::regex clock(" {9}[0-2][0-9]:[0-5][0-9]:[0-5][0-9] {25}[01][0-9]-[0-3][0-9]-[0-9]{4} {28}");
    return row_is(screen, 1, kTitleRow) && row_is(screen, 7, kEncodeRow) && row_is(screen, 8, kDecodeRow) &&
           row_is(screen, 9, kQuitRow) && std::regex_match(screen[23], clock);
  }
  static bool is_prompt(const Screen& screen) { return row_is(screen, 1, kHintRow); }

  static std::string dump(const Screen& screen) {
    std::string text;
    for (const auto& row : screen) text += "|" + row + "|\n";
    return text;
  }

  /// Waits until row 24 shows `text` and nothing else on the prompt screen.
  bool wait_for_prompt_text(const std::string& text) {
    return session_->wait_for([&](const Screen& screen) {
      if (!is_prompt(screen) || !row_is(screen, 24, text)) return false;
      for (int row = 2; row <= 25; ++row)
        if (row != 24 && !row_is(screen, row, "")) return false;
      return true;
    });
  }

  ScratchDir dir_;
  std::optional<TmuxSession> session_;
};

}  // namespace korvane::testing
