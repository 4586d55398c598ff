// korvane started in tmux on its menu, for the tests of its screens, and
// what a terminal of any size shows of those screens.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "e2e/scratch_dir.hpp"
#include "e2e/screens.hpp"
#include "e2e/tmux_session.hpp"
#include "screen/screen_writer.hpp"

namespace korvane::testing {

/// A 25 x 80 screen with the given rows (1-based) and blanks elsewhere.
inline Screen screen_of(std::initializer_list<std::pair<int, std::string>> rows) {
  Screen screen(25, std::string(80, ' '));
  for (const auto& [row, text] : rows) screen[std::size_t(row - 1)].replace(0, text.size(), text);
  return screen;
}

inline Screen menu_screen(const std::string& clock_row) {
  return screen_of({{1, kTitleRow}, {7, kEncodeRow}, {8, kDecodeRow}, {9, kQuitRow}, {24, clock_row}});
}

inline Screen prompt_screen(const std::string& typed) { return screen_of({{1, kHintRow}, {24, typed}}); }

inline bool too_small(int columns, int rows) { return columns < 80 || rows < 24; }

/// What a terminal of `columns` x `rows` shows of the 25 x 80 `screen`: all
/// of it at the top left, rows 1 to 24 on 24 rows, the writer's size notice
/// when smaller.
inline Screen view_of(const Screen& screen, int columns, int rows) {
  Screen view(std::size_t(rows), std::string(std::size_t(columns), ' '));
  if (too_small(columns, rows)) {
    const std::string notice = size_notice({columns, rows});
    view[0].replace(0, std::min(notice.size(), std::size_t(columns)), notice, 0, std::size_t(columns));
    return view;
  }
  for (int row = 0; row < std::min(rows, 25); ++row) view[std::size_t(row)].replace(0, 80, screen[std::size_t(row)]);
  return view;
}

/// The menu in the view of a terminal of that size, whatever time it shows.
inline bool shows_menu(const Screen& shown, int columns, int rows) {
  static const std::regex clock(" {9}[0-2][0-9]:[0-5][0-9]:[0-5][0-9] {25}[01][0-9]-[0-3][0-9]-[0-9]{4} {28}");
  std::string clock_row(80, ' ');
  if (!too_small(columns, rows)) {
    if (shown.size() < 24 || shown[23].size() < 80) return false;
    clock_row = shown[23].substr(0, 80);
    if (!std::regex_match(clock_row, clock)) return false;
  }
  return shown == view_of(menu_screen(clock_row), columns, rows);
}

class InTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    session_.emplace(dir_.path(), terminal_options());
    ASSERT_TRUE(session_->wait_for(
        [this](const Screen& screen) { return shows_menu(screen, terminal_options().columns, terminal_options().rows); }))
        << dump(session_->screen());
  }
  virtual TerminalOptions terminal_options() const { return {}; }

  static bool is_menu(const Screen& screen) { return shows_menu(screen, 80, 25); }
  static bool is_prompt(const Screen& screen) { return row_is(screen, 1, kHintRow); }

  static std::string dump(const Screen& screen) {
    std::string text;
    for (const auto& row : screen) text += "|" + row + "|\n";
    return text;
  }

  /// Waits until korvane sleeps in its wait for a key. After the exit
  /// prompt that is once the pause that swallows keys typed in a hurry is
  /// over: a key sent then is the one that ends the prompt.
  bool wait_until_waiting_for_a_key() {
    const pid_t korvane = session_->child_pid();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (system_call_of(korvane) != SYS_ppoll) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  /// Waits until the prompt screen shows `text` and nothing else.
  bool wait_for_prompt_text(const std::string& text) {
    return session_->wait_for([&](const Screen& screen) { return screen == prompt_screen(text); });
  }

  ScratchDir dir_;
  std::optional<TmuxSession> session_;
};

}  // namespace korvane::testing
