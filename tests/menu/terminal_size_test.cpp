// The screens in terminals of every size, and while the terminal is
// resized: the 25 x 80 screens stay, only their view adapts.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <thread>

#include "menu/terminal_fixture.hpp"
#include "keys/key_queue.hpp"

namespace korvane::testing {
namespace {

struct Size {
  int columns;
  int rows;
};

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.columns << " x " << size.rows; }

std::string size_name(const ::testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
}

Screen blank_terminal(int columns, int rows) { return Screen(std::size_t(rows), std::string(std::size_t(columns), ' ')); }

class SizedTerminal : public InTerminal, public ::testing::WithParamInterface<Size> {
 protected:
  TerminalOptions terminal_options() const override { return {.columns = GetParam().columns, .rows = GetParam().rows}; }
  bool wait_for_view(const Screen& screen) {
    return session_->wait_for([&](const Screen& shown) { return shown == view_of(screen, GetParam().columns, GetParam().rows); });
  }
  bool shows_menu_in_size(const Screen& shown) const { return shows_menu(shown, GetParam().columns, GetParam().rows); }
};

// The menu was seen in its view as the program started; keys work in
// every view, a conversion runs, and the terminal is blank at the end.
TEST_P(SizedTerminal, ShowsItsViewOfEveryScreenAndTakesEveryKey) {
  session_->send_keys({"F1"});
  session_->type("abc");
  ASSERT_TRUE(wait_for_view(prompt_screen("abc"))) << dump(session_->screen());
  session_->send_keys({"Escape"});
  ASSERT_TRUE(session_->wait_for([&](const Screen& shown) { return shows_menu_in_size(shown); })) << dump(session_->screen());
  // Behind a notice nothing tells that ESC was taken: the next key must not
  // come within the escape timeout, or the two would read as one key.
  if (too_small(GetParam().columns, GetParam().rows)) std::this_thread::sleep_for(3 * KeyQueue::kEscapeTimeout);

  dir_.write("data.bin", "\x01\x02");
  session_->send_keys({"F1"});
  session_->type("data.bin");
  session_->send_keys({"Enter"});
  ASSERT_TRUE(session_->wait_for([&](const Screen& shown) {
    return shows_menu_in_size(shown) && dir_.read("data.bin") == "0102\r\n";
  })) << dump(session_->screen());

  session_->send_keys({"Escape"});
  EXPECT_EQ(session_->exit_status(), 0);
  EXPECT_EQ(session_->screen(), blank_terminal(GetParam().columns, GetParam().rows));
  EXPECT_EQ(session_->cursor(), std::make_pair(1, 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizedTerminal,
                         ::testing::Values(Size{80, 25}, Size{120, 40}, Size{80, 24}, Size{60, 15}, Size{79, 30},
                                           Size{100, 24}, Size{40, 10}),
                         size_name);

struct NoticeCase {
  Size size;
  std::string notice;
};

std::ostream& operator<<(std::ostream& out, const NoticeCase& notice) { return out << notice.size; }

class NoticeInSizedTerminal : public InTerminal, public ::testing::WithParamInterface<NoticeCase> {
 protected:
  TerminalOptions terminal_options() const override {
    return {.columns = GetParam().size.columns, .rows = GetParam().size.rows};
  }
};

// One row short of the screen, and a terminal of 10 columns: the notice
// names 80 x 24, the smallest size that shows the screen, in the words the
// width holds.
TEST_P(NoticeInSizedTerminal, NamesTheSmallestSizeThatWorks) {
  Screen expected = blank_terminal(GetParam().size.columns, GetParam().size.rows);
  expected[0].replace(0, GetParam().notice.size(), GetParam().notice);
  EXPECT_EQ(session_->screen(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoticeInSizedTerminal,
                         ::testing::Values(NoticeCase{{80, 23}, "KORVANE needs 80 x 24; this terminal is 80 x 23"},
                                           NoticeCase{{10, 3}, "need 80x24"}),
                         [](const auto& info) { return size_name({info.param.size, info.index}); });

using ResizedTerminal = InTerminal;

const Screen kNotice60x15 = view_of(screen_of({}), 60, 15);

TEST_F(ResizedTerminal, MenuGivesWayToTheNoticeAndComesBackExactly) {
  session_->resize(60, 15);
  ASSERT_TRUE(session_->wait_for([](const Screen& shown) { return shown == kNotice60x15; })) << dump(session_->screen());
  session_->resize(80, 25);
  EXPECT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
}

TEST_F(ResizedTerminal, PromptTakesKeysBehindTheNoticeAndComesBackExactly) {
  session_->send_keys({"F2"});
  session_->type("x.hex");
  ASSERT_TRUE(wait_for_prompt_text("x.hex"));
  session_->resize(60, 15);
  ASSERT_TRUE(session_->wait_for([](const Screen& shown) { return shown == kNotice60x15; })) << dump(session_->screen());
  session_->type("yz");
  session_->send_keys({"BSpace"});
  // The keys are taken unseen; the notice stays as it was.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(session_->screen(), kNotice60x15);
  session_->resize(80, 25);
  EXPECT_TRUE(wait_for_prompt_text("x.hexy")) << dump(session_->screen());
}

// A missing file's report, written past the screen at the terminal's
// cursor, in the views that change where it lands; then the terminal goes
// to 80 x 25 and shows the report exactly as a terminal of that size does.
struct ReportView {
  Size size;
  std::string first_row;  // the hint when nothing scrolls, the notice, or blank
  int name_row;           // where the typed name stands, 0 when it is not in view
  int report_row;
  int prompt_row;
};

std::ostream& operator<<(std::ostream& out, const ReportView& view) { return out << view.size; }

bool shows_report(const Screen& shown, const ReportView& view) {
  static const std::regex report("File not found in line No line number in module KORVANE  at address 0F3A:[0-9A-F]{4}");
  // The report fills whole rows as the terminal wraps it.
  std::string joined;
  for (int row = view.report_row; row < view.prompt_row - 1; ++row) joined += shown[std::size_t(row - 1)];
  joined.erase(joined.find_last_not_of(' ') + 1);
  if (!std::regex_match(joined, report)) return false;
  for (int row = 1; row <= int(shown.size()); ++row) {
    if (row >= view.report_row && row < view.prompt_row - 1) continue;
    const std::string expected = row == 1                  ? view.first_row
                                 : row == view.name_row    ? "missing.hex"
                                 : row == view.prompt_row  ? "Hit any key to return to system"
                                                           : "";
    if (!row_is(shown, row, expected)) return false;
  }
  return true;
}

class ReportInSizedTerminal : public InTerminal, public ::testing::WithParamInterface<ReportView> {
 protected:
  TerminalOptions terminal_options() const override {
    return {.columns = GetParam().size.columns, .rows = GetParam().size.rows};
  }
};

TEST_P(ReportInSizedTerminal, KeepsTheReportAndThePromptInViewAndRedrawsThemAfterAResize) {
  session_->send_keys({"F2"});
  session_->type("missing.hex");
  session_->send_keys({"Enter"});
  ASSERT_TRUE(session_->wait_for([](const Screen& shown) { return shows_report(shown, GetParam()); }))
      << dump(session_->screen());
  session_->resize(80, 25);
  EXPECT_TRUE(session_->wait_for([](const Screen& shown) { return shows_report(shown, {{80, 25}, "", 22, 23, 25}); }))
      << dump(session_->screen());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReportInSizedTerminal,
                         ::testing::Values(ReportView{{80, 24}, "", 21, 22, 24},
                                           ReportView{{60, 15}, view_of(screen_of({}), 60, 15)[0], 0, 2, 5},
                                           ReportView{{120, 40}, kHintRow, 24, 25, 27}),
                         [](const auto& info) { return size_name({info.param.size, info.index}); });

}  // namespace
}  // namespace korvane::testing
