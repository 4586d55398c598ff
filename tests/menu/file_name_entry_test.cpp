// The file-name prompt and its editor, in a real terminal and on a stream.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/korvane_process.hpp"
#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

using FileNameEntry = InTerminal;

TEST_F(FileNameEntry, PromptShowsOnlyTheHintAndTheTypedText) {
  session_->send_keys({"F1"});
  ASSERT_TRUE(wait_for_prompt_text("")) << dump(session_->screen());
  session_->type("abc.dat");
  EXPECT_TRUE(wait_for_prompt_text("abc.dat")) << dump(session_->screen());
  session_->send_keys({"BSpace", "BSpace"});
  EXPECT_TRUE(wait_for_prompt_text("abc.d")) << dump(session_->screen());
}

TEST_F(FileNameEntry, BackspaceAtColumnOneBlanksColumnOne) {
  session_->send_keys({"F2"});
  session_->type("x");
  ASSERT_TRUE(wait_for_prompt_text("x"));
  session_->send_keys({"BSpace", "BSpace", "BSpace"});
  ASSERT_TRUE(wait_for_prompt_text(""));
  // The buffer stayed empty: what is typed now is the whole name.
  session_->type("q");
  EXPECT_TRUE(wait_for_prompt_text("q"));
}

TEST_F(FileNameEntry, EscapeAfterTypingReturnsToTheMenuAndOpensNothing) {
  session_->send_keys({"F1"});
  session_->type("data.bin");
  ASSERT_TRUE(wait_for_prompt_text("data.bin"));
  session_->send_keys({"Escape"});
  EXPECT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(FileNameEntry, FunctionKeysTypeTheCharacterOfTheirScanCode) {
  session_->send_keys({"F1"});
  ASSERT_TRUE(wait_for_prompt_text(""));
  session_->send_keys({"F1", "F2", "Up", "Left"});
  EXPECT_TRUE(wait_for_prompt_text(";<HK")) << dump(session_->screen());
}

TEST_F(FileNameEntry, TheSeventyNinthCharacterEndsTheEntryUnseen) {
  session_->send_keys({"F2"});
  const std::string shown(78, 'n');
  session_->type(shown);
  ASSERT_TRUE(wait_for_prompt_text(shown));
  session_->type("z");
  // The 79-character name of a missing file fails to open; the report
  // comes below the 78 characters shown, and the 79th never appeared.
  ASSERT_TRUE(session_->wait_for([&](const Screen& screen) {
    return row_is(screen, 22, shown) && screen[22].starts_with("File not found in line") &&
           row_is(screen, 24, "") && row_is(screen, 25, "Hit any key to return to system");
  })) << dump(session_->screen());
  ASSERT_TRUE(wait_until_waiting_for_a_key());
  session_->send_keys({"a"});
  EXPECT_EQ(session_->exit_status(), 255);
}

TEST_F(FileNameEntry, KeypadEnterEndsTheEntryLikeEnter) {
  session_->send_keys({"F1"});
  session_->type("ab");
  ASSERT_TRUE(wait_for_prompt_text("ab"));
  session_->send_keys({"KPEnter"});
  // The name of a missing file: the encoder leaves it created empty.
  EXPECT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"ab"});
}

TEST(FileNameEntryStream, EchoesTypedCharactersAndHandsTheNameOn) {
  ScratchDir dir;
  const auto result = run_korvane(dir.path(), ";ab\bc\x1b\x1b");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find(prompt_stream("ab c")), std::string::npos) << result.output;
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace korvane::testing
