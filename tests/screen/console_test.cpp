// The console as the program sees it, in child processes whose standard
// input and output are a pseudo-terminal, a file or /dev/null.
#include "screen/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"
#include "screen/terminal_emulator.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::PseudoTerminal;
using testing::raised_number;
using testing::run_child;

// What a child found wrong, one bit per check; 0 when all held.
class ChildChecks {
 public:
  void check(bool holds) {
    if (!holds) failed_ |= 1 << count_;
    ++count_;
  }
  [[noreturn]] void finish() { _exit(failed_); }

 private:
  int failed_ = 0;
  int count_ = 0;
};

// The child's exit status, or -1 when it did not exit.
int run_checked_child(int input, int output, const std::function<void(ChildChecks&)>& body) {
  const int status = run_child(input, output, [&] {
    ChildChecks checks;
    body(checks);
    checks.finish();
  });
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child whose input is /dev/null and whose output is the file `out` in
// `directory`, with a console started on them: its exit status, as above.
int run_redirected_console(const testing::ScratchDir& directory, const std::function<void(ChildChecks&)>& body) {
  const int out = open((directory / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_RDONLY);
  const int status = run_checked_child(null, out, [&](ChildChecks& checks) {
    Console console;
    start_console();
    body(checks);
  });
  close(out);
  close(null);
  return status;
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string kFirstFrameStart = "\x1b[?25l\x1b[0;37;40m\x1b=\x1b[2J";
const std::string kGivenBack = "\x1b[?25h\x1b[0m\x1b>";

TEST(Console, OnATerminalDrawsTheScreenAndGivesTheTerminalBack) {
  struct Case {
    const char* name;
    bool input_from_terminal;
  };
  for (const auto& c : {Case{"keys from the terminal", true}, Case{"keys redirected", false}}) {
    SCOPED_TRACE(c.name);
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const int null = open("/dev/null", O_RDONLY);
    const int status = run_checked_child(c.input_from_terminal ? terminal.slave() : null, terminal.slave(), [&](auto& checks) {
      Console console;
      start_console();
      checks.check(input_redirected() == !c.input_from_terminal);
      checks.check(!output_redirected());
      set_text_mode();
      key_line_off();
      clear_screen();
      print_item("HELLO", ItemSeparator::StatementEnd);
      flush_screen();
      restore_screen();
      restore_screen();
    });
    close(null);
    EXPECT_EQ(status, 0);
    const std::string output = terminal.output();
    EXPECT_TRUE(starts_with(output, kFirstFrameStart)) << output;
    EXPECT_NE(output.find("HELLO"), std::string::npos) << output;
    EXPECT_TRUE(ends_with(output, kGivenBack)) << output;
    EXPECT_EQ(output.find(kGivenBack), output.size() - kGivenBack.size()) << "given back once only";
    EXPECT_TRUE(terminal.settings_as_found());
  }
}

TEST(Console, RawOutputGoesOutUnchangedAndEndsTheFrames) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const int status = run_checked_child(terminal.slave(), terminal.slave(), [](auto&) {
    Console console;
    start_console();
    clear_screen();
    print_item("BEFORE", ItemSeparator::Semicolon);
    write_console_raw("\r\nREPORT\n");
    note_raw_line_end();
    print_item("AFTER", ItemSeparator::Semicolon);
    flush_screen();
    restore_screen();
  });
  EXPECT_EQ(status, 0);
  const std::string output = terminal.output();
  const auto before = output.find("BEFORE");
  const auto report = output.find("\r\nREPORT\n");
  EXPECT_NE(before, std::string::npos) << output;
  EXPECT_NE(report, std::string::npos) << output;
  EXPECT_LT(before, report) << "the screen is brought out before the raw bytes";
  EXPECT_EQ(output.substr(report), "\r\nREPORT\n" + kGivenBack) << "no frame after raw output";
  EXPECT_TRUE(terminal.settings_as_found());
}

// The line shows at once, and whatever comes next, a change of the screen
// or bytes written past it, finds it gone.
TEST(Console, StatusLineGoesBeforeAnythingElseIsDrawn) {
  struct Case {
    const char* name;
    void (*next)();
    int row;  // where the next thing landed
    const char* shown;
  };
  const Case cases[] = {
      {"a change of the screen", [] { print_item("NEXT", ItemSeparator::Semicolon); }, 2, "NEXT"},
      {"raw output", [] { write_console_raw("RAW"); }, 2, "RAW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const int status = run_checked_child(terminal.slave(), terminal.slave(), [&](auto&) {
      Console console;
      start_console();
      clear_screen();
      print_item("HELLO", ItemSeparator::StatementEnd);
      show_status_line("WORKING");
      c.next();
      flush_screen();
      // Not restored: the last frame of the end would draw the screen alone.
    });
    EXPECT_EQ(status, 0);
    const std::string output = terminal.output();
    EXPECT_NE(output.find("WORKING"), std::string::npos) << "shown at once";
    testing::TerminalEmulator shown;
    shown.feed(output);
    EXPECT_EQ(shown.row_text(1), "HELLO" + std::string(75, ' '));
    EXPECT_EQ(shown.row_text(c.row), c.shown + std::string(80 - std::strlen(c.shown), ' '));
    EXPECT_EQ(shown.row_text(25), std::string(80, ' '));
  }
}

TEST(Console, RedirectedOutputIsAByteStream) {
  testing::ScratchDir directory;
  const int status = run_redirected_console(directory, [](auto& checks) {
    checks.check(input_redirected());
    checks.check(output_redirected());
    clear_screen();
    locate(24, 10);
    print_item("a\nb", ItemSeparator::StatementEnd);
    print_item("12", ItemSeparator::Comma);
    print_item("x", ItemSeparator::Semicolon);
    checks.check(raised_number([] { locate(0, 1); }) == 5);
    checks.check(raised_number([] { locate(25, 80); }) == 0);
    show_status_line("progress");
    write_console_raw("\r\nraw\n");
    restore_screen();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(directory.read("out"), "a\r\nb\r\n12" + std::string(12, ' ') + "x\r\nraw\n");
}

TEST(Console, LongStreamOutputGoesOutBeforeAnyFlush) {
  testing::ScratchDir directory;
  const int status = run_redirected_console(directory, [](auto& checks) {
    struct stat written {};
    print_item(std::string(100, 's'), ItemSeparator::Semicolon);
    fstat(STDOUT_FILENO, &written);
    checks.check(written.st_size == 0);  // short output waits for the flush
    for (int line = 0; line < 100; ++line) print_item(std::string(70, 'l'), ItemSeparator::StatementEnd);
    fstat(STDOUT_FILENO, &written);
    checks.check(written.st_size > 0);
    restore_screen();
  });
  EXPECT_EQ(status, 0);
  // The first long line goes to a line of its own by the fit rule.
  EXPECT_EQ(directory.read("out").size(), 100u + 2u + 100u * 72u);
}

}  // namespace
}  // namespace korvane
