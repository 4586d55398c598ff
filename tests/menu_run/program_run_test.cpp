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

struct EndedRun {
  int status = 0;
  std::string errors;  // what went to standard error
};

// The run on the terminal, ending through `main_routine`.
EndedRun run_on_terminal(PseudoTerminal& terminal, void (*main_routine)()) {
  int errors[2];
  if (pipe(errors) != 0) return {-1, "no pipe"};
  // noexcept: out of it, as out of main, the exception goes nowhere but
  // to std::terminate, and never back into the test.
  const int status = run_child(terminal.slave(), terminal.slave(), [&]() noexcept {
    dup2(errors[1], STDERR_FILENO);
    run_program([&](ConversionSlot&) { main_routine(); });
  });
  close(errors[1]);
  EndedRun ended{status, ""};
  char chunk[256];
  for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) > 0;) ended.errors.append(chunk, std::size_t(got));
  close(errors[0]);
  return ended;
}

void expect_failure_status(const EndedRun& ended) {
  EXPECT_TRUE(WIFEXITED(ended.status));
  EXPECT_EQ(WIFEXITED(ended.status) ? WEXITSTATUS(ended.status) : -1, 255);
}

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
    const EndedRun ended = run_on_terminal(terminal, c.raise);
    expect_failure_status(ended);
    EXPECT_EQ(ended.errors, c.line);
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
  const EndedRun ended = run_on_terminal(terminal, [] { std::terminate(); });
  expect_failure_status(ended);
  EXPECT_EQ(ended.errors, "");
  EXPECT_NE(terminal.output().find("\r\nOut of memory in line No line number in module KORVANE  at address 0F3A:"),
            std::string::npos);
  EXPECT_TRUE(terminal.settings_as_found());
}

}  // namespace
}  // namespace korvane::testing
