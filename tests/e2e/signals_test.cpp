// Signals from outside while korvane runs in a real terminal: an ending
// signal gives the terminal back exactly, cleared as ESC leaves it, and
// loses no file, so does the
// signal of a fault, a stop and a
// continue give korvane its mode and its whole screen back, signals and
// resizes during a conversion change only the drawing, and a key split
// across two writes is still one key.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "channels/file_cache.hpp"
#include "convert/conversion_runs.hpp"
#include "convert/hex_text.hpp"
#include "menu/terminal_fixture.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// A shell as a user has it: interactive, with job control, its prompt "$ ".
constexpr const char* kInteractiveShell = "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i";

// korvane_paced reads 16 windows in about 1.3 s, so this takes about 2.6
// s: the progress line shows for more than a second of it.
std::string slow_target() {
  std::string bytes(32 * FileCache::kWindowSize, '\0');
  std::mt19937 random(10);
  for (auto& byte : bytes) byte = char(random());
  return bytes;
}

bool shows_progress(const Screen& screen) { return screen[24].find("% read") != std::string::npos; }

// korvane_paced on its menu in tmux.
class SignalledTerminal : public InTerminal {
 protected:
  TerminalOptions terminal_options() const override { return {.binary = KORVANE_PACED_BINARY}; }

  // F1 on big.bin.
  void start_conversion() {
    session_->send_keys({"F1"});
    session_->type("big.bin");
    session_->send_keys({"Enter"});
  }
};

struct EndingCase {
  const char* name;
  int signal_number;
  int status;  // as the shell reports a process ended by the signal
  bool converting;
};

class EndingSignal : public SignalledTerminal, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndLosesNothing) {
  const std::string target = slow_target();
  const std::string result = hex_text(target);
  dir_.write("big.bin", target);
  if (GetParam().converting) {
    start_conversion();
    ASSERT_TRUE(session_->wait_for(shows_progress)) << dump(session_->screen());
  }
  ASSERT_EQ(kill(session_->child_pid(), GetParam().signal_number), 0);
  EXPECT_EQ(session_->exit_status(), GetParam().status);
  EXPECT_EQ(session_->stty_after(), session_->stty_before());
  const std::string now = dir_.read("big.bin");
  ASSERT_TRUE(now == target || now == result) << "the target holds neither its bytes nor the result";
  if (now == target && dir_.exists("HEX.WRK")) {
    EXPECT_EQ(dir_.names(), (Names{"HEX.WRK", "big.bin"}));
    EXPECT_TRUE(result.starts_with(dir_.read("HEX.WRK"))) << "the work file holds more than a part of the result";
  } else {
    EXPECT_EQ(dir_.names(), Names{"big.bin"});
  }
  // The directory's lock went with the process: the next run converts.
  EXPECT_EQ(run_korvane(dir_.path(), ";big.bin\r\x1b").status, 0);
  EXPECT_TRUE(dir_.read("big.bin") == hex_text(now));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(EndingCase{"SigtermOnTheMenu", SIGTERM, 143, false},
                                           EndingCase{"SighupOnTheMenu", SIGHUP, 129, false},
                                           EndingCase{"SigtermDuringAConversion", SIGTERM, 143, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  int signal_number;
};

class FaultSignal : public InTerminal, public ::testing::WithParamInterface<FaultCase> {};

// Sent from outside, as a fault would raise it: the terminal comes back
// before the signal ends korvane as it would have.
TEST_P(FaultSignal, GivesTheTerminalBackAndEndsWithTheSignal) {
  ASSERT_EQ(kill(session_->child_pid(), GetParam().signal_number), 0);
  EXPECT_EQ(session_->exit_status(), 128 + GetParam().signal_number);
  EXPECT_EQ(session_->stty_after(), session_->stty_before());
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultSignal,
                         ::testing::Values(FaultCase{"Sigsegv", SIGSEGV}, FaultCase{"Sigabrt", SIGABRT},
                                           FaultCase{"Sigbus", SIGBUS}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* what;
  int signal_number;
  bool on_prompt;
};

// korvane started at the shell's prompt in `session`, until it shows its
// menu; false when either never came.
bool start_from_the_shell(TmuxSession& session) {
  if (!session.wait_for([](const Screen& screen) { return row_is(screen, 1, "$"); })) return false;
  session.type(KORVANE_BINARY);
  session.send_keys({"Enter"});
  return session.wait_for([](const Screen& screen) { return shows_menu(screen, 80, 25); });
}

// korvane run from an interactive shell with job control, as a user runs
// it. Stopped from outside, it leaves the terminal to the shell, which sets
// its own line mode and writes over the screen; after `fg` the screen is
// whole again and keys are keys.
TEST(Signals, AfterAStopAndFgTheModeAndTheWholeScreenComeBack) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession session(dir.path(), {.binary = kInteractiveShell});
  ASSERT_TRUE(start_from_the_shell(session));
  const auto on_menu = [](const Screen& screen) { return shows_menu(screen, 80, 25); };
  const auto shows = [](const Screen& wanted) { return [=](const Screen& screen) { return screen == wanted; }; };
  const pid_t pid = first_child(session.child_pid());  // the shell's child
  const auto terminal_mode = [&] { return command_output({"stty", "-F", session.terminal_device(), "-g"}); };
  const std::string raw_mode = terminal_mode();
  const StopCase cases[] = {
      {"SIGSTOP on the prompt", SIGSTOP, true},
      {"SIGTTIN on the menu", SIGTTIN, false},
      {"SIGTTOU on the prompt", SIGTTOU, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.on_prompt) {
      session.send_keys({"F1"});
      session.type("abc");
      ASSERT_TRUE(session.wait_for(shows(prompt_screen("abc"))));
    }
    ASSERT_EQ(kill(pid, c.signal_number), 0);
    ASSERT_TRUE(session.wait_for([](const Screen& screen) {
      return std::any_of(screen.begin(), screen.end(), [](const std::string& row) { return row.starts_with("$ "); });
    })) << "the shell did not take the terminal";
    ASSERT_NE(terminal_mode(), raw_mode);
    session.type("fg");
    session.send_keys({"Enter"});
    EXPECT_TRUE(session.wait_for(c.on_prompt ? shows(prompt_screen("abc")) : std::function(on_menu)));
    EXPECT_EQ(terminal_mode(), raw_mode);
    // In the shell's mode these keys would echo and wait for ENTER.
    if (c.on_prompt) {
      session.type("d");
      EXPECT_TRUE(session.wait_for(shows(prompt_screen("abcd"))));
    } else {
      session.send_keys({"F1"});
      EXPECT_TRUE(session.wait_for(shows(prompt_screen(""))));
    }
    session.send_keys({"Escape"});
    ASSERT_TRUE(session.wait_for(on_menu));
  }
  session.send_keys({"Escape"});
  ASSERT_TRUE(session.wait_for([](const Screen& screen) { return row_is(screen, 1, "$"); }));
  session.type("echo status $?");
  session.send_keys({"Enter"});
  EXPECT_TRUE(session.wait_for([](const Screen& screen) { return row_is(screen, 2, "status 0"); }));
}

struct ShellEndCase {
  const char* name;
  int signal_number;       // 0: ESC ends the menu
  const char* shell_line;  // what the shell writes of the job's end before its prompt
  bool on_prompt;
};

class EndInAShell : public ::testing::TestWithParam<ShellEndCase> {};

// ESC leaves the terminal cleared, its cursor at the start of the first
// line, where the shell goes on; an ending signal leaves it so too, and the
// shell's word for the signal stands alone on that line.
TEST_P(EndInAShell, LeavesAClearedTerminalToTheShell) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession session(dir.path(), {.binary = kInteractiveShell});
  ASSERT_TRUE(start_from_the_shell(session));
  if (GetParam().on_prompt) {
    session.send_keys({"F1"});
    ASSERT_TRUE(session.wait_for([](const Screen& screen) { return screen == prompt_screen(""); }));
  }
  if (GetParam().signal_number == 0) {
    session.send_keys({"Escape"});
  } else {
    ASSERT_EQ(kill(first_child(session.child_pid()), GetParam().signal_number), 0);
  }
  Screen cleared(25, std::string(80, ' '));
  const std::string shell_line = GetParam().shell_line;
  int prompt_row = 1;
  if (!shell_line.empty()) cleared[std::size_t(prompt_row++ - 1)].replace(0, shell_line.size(), shell_line);
  cleared[std::size_t(prompt_row - 1)].replace(0, 2, "$ ");
  EXPECT_TRUE(session.wait_for([&](const Screen& screen) { return screen == cleared; })) << [&] {
    std::string shown;
    for (const auto& row : session.screen()) shown += "|" + row + "|\n";
    return shown;
  }();
  EXPECT_EQ(session.cursor(), std::make_pair(prompt_row, 3));
}

INSTANTIATE_TEST_SUITE_P(Ends, EndInAShell,
                         ::testing::Values(ShellEndCase{"EscOnTheMenu", 0, "", false},
                                           ShellEndCase{"SigtermOnTheMenu", SIGTERM, "Terminated", false},
                                           ShellEndCase{"SighupOnThePrompt", SIGHUP, "Hangup", true}),
                         [](const auto& info) { return std::string(info.param.name); });

using DuringAConversion = SignalledTerminal;

TEST_F(DuringAConversion, ResizesAndSignalsChangeOnlyTheDrawing) {
  const std::string target = slow_target();
  dir_.write("big.bin", target);
  start_conversion();
  ASSERT_TRUE(session_->wait_for(shows_progress)) << dump(session_->screen());
  const pid_t pid = session_->child_pid();
  session_->resize(60, 15);
  for (int round = 0; round < 20; ++round) {
    kill(pid, round % 2 == 0 ? SIGWINCH : SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  session_->resize(120, 40);
  session_->resize(80, 25);
  EXPECT_TRUE(session_->wait_for(is_menu)) << dump(session_->screen());
  EXPECT_TRUE(dir_.read("big.bin") == hex_text(target));
  EXPECT_EQ(dir_.names(), Names{"big.bin"});
  session_->send_keys({"Escape"});
  EXPECT_EQ(session_->exit_status(), 0);
}

using SplitKeys = InTerminal;

// As over a slow link: the ESC of a key arrives, the rest some 50 ms later.
// Had the ESC of the Up key been taken for the ESC key, the menu would
// have ended and F1 would open nothing.
TEST_F(SplitKeys, AKeySplitAcrossTwoWritesIsReadAsItsKey) {
  session_->type_split("\x1b", std::chrono::milliseconds(50), "[A");
  session_->type_split("\x1b", std::chrono::milliseconds(50), "OP");
  EXPECT_TRUE(session_->wait_for([](const Screen& screen) { return screen == prompt_screen(""); }))
      << dump(session_->screen());
  EXPECT_FALSE(session_->exit_status(std::chrono::milliseconds(0)).has_value());
}

}  // namespace
}  // namespace korvane::testing
