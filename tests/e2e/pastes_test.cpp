// Pastes far longer than any key into the menu in a real terminal: a run of
// ESC bytes is the ESC key, which ends korvane normally with the terminal
// as it was, however long the run.
#include <gtest/gtest.h>

#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

class PastedEscapes : public InTerminal, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PastedEscapes, EndTheMenuWithTheTerminalAsItWas) {
  session_->paste(std::string(GetParam(), '\x1b'));
  EXPECT_EQ(session_->exit_status(std::chrono::seconds(60)), 0);
  EXPECT_EQ(session_->stty_after(), session_->stty_before());
}

INSTANTIATE_TEST_SUITE_P(Pastes, PastedEscapes, ::testing::Values(40'000, 1'000'000),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

}  // namespace
}  // namespace korvane::testing
