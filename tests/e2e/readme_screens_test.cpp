// The screens that README.md shows are the real ones: each framed capture
// there is compared with the 80 x 25 terminal korvane draws in tmux.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

// The framed 80 x 25 captures of the guide, in order.
std::vector<Screen> readme_screens() {
  std::ifstream readme(std::string(KORVANE_SOURCE_DIR) + "/README.md");
  const std::string frame = "    +" + std::string(80, '-') + "+";
  std::vector<Screen> screens;
  std::optional<Screen> open;
  for (std::string line; std::getline(readme, line);) {
    if (line == frame) {
      if (open) screens.push_back(*open);
      open = open ? std::nullopt : std::optional<Screen>(Screen{});
    } else if (open && line.size() == 86 && line.starts_with("    |") && line.ends_with("|")) {
      open->push_back(line.substr(5, 80));
    }
  }
  return screens;
}

using ReadmeScreens = InTerminal;

TEST_F(ReadmeScreens, MenuAndPromptAreTheRealScreens) {
  const auto screens = readme_screens();
  ASSERT_EQ(screens.size(), 2u);
  for (const auto& screen : screens) ASSERT_EQ(screen.size(), 25u);

  Screen menu = session_->screen();
  Screen shown_menu = screens[0];
  ASSERT_TRUE(is_menu(shown_menu)) << dump(shown_menu);
  menu[23] = shown_menu[23] = "";  // the clock's digits differ, its place is checked by is_menu
  EXPECT_EQ(shown_menu, menu) << dump(menu);

  session_->send_keys({"F1"});
  session_->type("data.bin");
  ASSERT_TRUE(wait_for_prompt_text("data.bin"));
  EXPECT_EQ(screens[1], session_->screen()) << dump(session_->screen());
  session_->send_keys({"Escape", "Escape"});
  EXPECT_EQ(session_->exit_status(), 0);
}

}  // namespace
}  // namespace korvane::testing
