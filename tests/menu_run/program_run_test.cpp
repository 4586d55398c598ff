// The end through std::terminate, for an exception that nothing catches and
// for memory that ran out for good: in a child on a pseudo-terminal, which
// must get its settings back.
#include "menu_run/program_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "terminal/pseudo_terminal.hpp"

namespace korvane::testing {
namespace {

struct Unexpected {
  const char* what;
  void (*raise)();
  std::string line;
};

TEST(UnexpectedFailure, GivesTheTerminalBackAndEndsWith255AndOneLine) {
  const Unexpected cases[] = {
      {"a standard exception", [] { throw std::logic_error("lost\ttrack"); },
       "korvane: the program ended on an unexpected failure: lost\\ttrack\n"},
      {"something else thrown", [] { throw 21; }, "korvane: the program ended on an unexpected failure\n"},
  };
  for (const Unexpected& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    // noexcept: out of it, as out of main, the exception goes nowhere but
    // to std::terminate, and never back into the test.
    const int status = run_child(terminal.slave(), terminal.slave(), [&]() noexcept {
      dup2(errors[1], STDERR_FILENO);
      run_program([&](ConversionSlot&) { c.raise(); });
    });
    close(errors[1]);
    std::string line;
    char chunk[256];
    for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) > 0;) line.append(chunk, std::size_t(got));
    close(errors[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 255);
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(terminal.settings_as_found());
  }
}

// With no exception at all, as when the C++ runtime could not allocate one,
// std::terminate ends the menu as a fatal Out of memory: the fixed report
// on the terminal, the terminal given back, no file's line with no
// conversion under way, and 255.
TEST(UnexpectedFailure, MemoryThatRanOutForGoodEndsWithTheReportAndTheTerminalBack) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  const int status = run_child(terminal.slave(), terminal.slave(), [&]() noexcept {
    dup2(errors[1], STDERR_FILENO);
    run_program([](ConversionSlot&) { std::terminate(); });
  });
  close(errors[1]);
  char chunk[256];
  const ssize_t got = read(errors[0], chunk, sizeof chunk);
  close(errors[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 255);
  EXPECT_EQ(got, 0);
  EXPECT_NE(terminal.output().find("\r\nOut of memory in line No line number in module KORVANE  at address 0F3A:"),
            std::string::npos);
  EXPECT_TRUE(terminal.settings_as_found());
}

}  // namespace
}  // namespace korvane::testing
