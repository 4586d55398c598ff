// The command line through the real binary: --help and --version answer on
// standard output, anything else is refused on standard error with status
// 2, and none of them touches the terminal.
#include "commands/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"

namespace korvane::testing {
namespace {

ProcessResult run_with(const std::vector<std::string>& arguments, const ScratchDir& dir) {
  return run_korvane(dir.path(), "", {}, {.arguments = arguments});
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
  const ScratchDir dir;
  // Of --version and --help the first one given wins, and -h answers even after encode and a file
  // that is not there.
  const struct {
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {{"--help"}, help_text()},
      {{"-h"}, help_text()},
      {{"encode", "data.bin", "-h"}, help_text()},
      {{"--version"}, "korvane " KORVANE_VERSION "\n"},
      {{"--version", "--help"}, "korvane " KORVANE_VERSION "\n"},
  };
  for (const auto& row : cases) {
    const auto result = run_with(row.arguments, dir);
    EXPECT_EQ(result.status, 0) << row.arguments[0];
    EXPECT_EQ(result.output, row.expected);
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(CommandLine, HelpSaysWhatItDoesTheKeysAndWhereTheManualIs) {
  const std::string help = help_text();
  for (const char* part :
       {"Usage: korvane", "F1", "F2", "ESC", "ENTER", "HEX.WRK", "man korvane", "--version", "--strict", "--tolerant"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // It fits a terminal of 80 x 24 with the shell's prompt below it.
  EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 23);
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
}

TEST(CommandLine, AnyOtherArgumentIsRefusedInOneLineNamingIt) {
  const ScratchDir dir;
  dir.write("data.bin", "AB");
  // A --help that stands first does not save the line: the other argument is refused and named.
  // "--" is refused like any other word, and a newline is shown as a backslash and an n, which
  // keeps the message on one line.
  const struct {
    std::vector<std::string> arguments;
    std::string named;
  } cases[] = {
      {{"data.bin"}, "'data.bin'"},     {{"-help"}, "'-help'"},
      {{"--helpme"}, "'--helpme'"},     {{"--help", "data.bin"}, "'data.bin'"},
      {{""}, "''"},                     {{"--"}, "'--'"},
      {{"two\nlines"}, "'two\\nlines'"},
  };
  for (const auto& row : cases) {
    const auto result = run_with(row.arguments, dir);
    EXPECT_EQ(result.status, 2) << row.named;
    EXPECT_EQ(result.output, "") << row.named;
    EXPECT_EQ(result.errors, "korvane: unknown argument " + row.named +
                                 " (korvane takes encode, decode, --help or --version); try 'korvane --help'\n");
  }
  // The name of an existing file without encode or decode before it must start no conversion.
  EXPECT_EQ(dir.read("data.bin"), "AB");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"data.bin"});
}

TEST(CommandLine, HelpThatCannotBeWrittenEndsWithStatusOne) {
  // /dev/full can be opened, but each write to it fails as on a full disk, so korvane meets the
  // failure only when it writes the help.
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const int status = run_child(STDIN_FILENO, full, [] {
    execl(KORVANE_BINARY, KORVANE_BINARY, "--help", static_cast<char*>(nullptr));
  });
  close(full);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// With the terminal as standard input, output and error: only the answer
// reaches it (no control sequence), and its settings are as they were.
TEST(CommandLine, NoArgumentAnswerTouchesTheTerminal) {
  const std::pair<const char*, const char*> cases[] = {
      {"--help", "Usage: korvane"}, {"--version", "korvane " KORVANE_VERSION}, {"data.bin", "'data.bin'"}};
  for (const auto& [argument, answer] : cases) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const int status = run_child(terminal.slave(), terminal.slave(), [&] {
      // run_child is given only an input and an output here; the refusal of data.bin goes to
      // standard error and would otherwise miss the terminal.
      dup2(STDOUT_FILENO, STDERR_FILENO);
      alarm(10);  // a korvane that opened its menu instead would wait for keys
      execl(KORVANE_BINARY, KORVANE_BINARY, argument, static_cast<char*>(nullptr));
    });
    const std::string shown = terminal.output();
    // The alarm outlasts execl, so a korvane that waits for keys is ended by SIGALRM and has not
    // exited: the test fails here and does not hang.
    EXPECT_TRUE(WIFEXITED(status)) << argument;
    // 0x1b is ESC, the byte that terminal control sequences begin with.
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << argument << ": " << shown;
    EXPECT_NE(shown.find(answer), std::string::npos) << argument << ": " << shown;
    EXPECT_TRUE(terminal.settings_as_found()) << argument;
  }
}

}  // namespace
}  // namespace korvane::testing
