// The message catalogue, the report's form, and the report of a real run.
#include "errors/runtime_errors.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "e2e/screens.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

TEST(RunTimeErrors, MessageTextFindsNumbersPiecesAndFallsBack) {
  // 5 and 0x1005 expect the same text, so adding 0x1000 must not change the message; 6, 255 and
  // 0x7777 share the fallback text.
  const std::pair<RunTimeError, const char*> cases[] = {
      {5, "Illegal function call"},  {0x1005, "Illegal function call"}, {53, "File not found"},
      {75, "Path/File access error"}, {255, "Unprintable error"},       {6, "Unprintable error"},
      {0x9000, "String space corrupt"}, {0x9007, "Out of stack space"}, {0x8007, "Hit any key to return to system"},
      {0x8008, " in "},               {0x800C, " at address "},         {0x9400, "No line number in "},
      {0x9A04, "R6004\r\n- DOS 2.10 or later required"}, {0x7777, "Unprintable error"},
  };
  for (auto [id, text] : cases) EXPECT_EQ(message_text(id), text) << id;
}

TEST(RunTimeErrors, ReportNamesTheModuleAndAFixedAddress) {
  // 0x1035 is 0x1000 + 53, hence the text that 53 has in the catalogue.
  const RaisedError error{0x1035, std::source_location::current()};
  EXPECT_TRUE(std::regex_match(report_text(error), std::regex(report_pattern("File not found"))))
      << report_text(error);
  // The address is the failing call's own.
  EXPECT_NE(report_text(error).find(" at address " + address_text(error.site) + "\r\n"), std::string::npos);
}

// The location is taken inside each body, so repeated calls of one function agree wherever they
// are made, while the two functions differ by line.
std::source_location site_a() { return std::source_location::current(); }
std::source_location site_b() { return std::source_location::current(); }

TEST(RunTimeErrors, EachCallSiteHasItsOwnOffset) {
  EXPECT_EQ(address_text(site_a()), address_text(site_a()));
  EXPECT_NE(address_text(site_a()), address_text(site_b()));
  EXPECT_EQ(address_text(site_a()).substr(0, 5), "0F3A:");
}

TEST(RunTimeErrors, OnlyTheOutermostServiceCallIsTheFailureLocation) {
  const auto outer = std::source_location::current();
  try {
    // Both guards are alive when the error is raised. Their locations must stay on separate lines,
    // because the handler tells them apart by line number alone.
    const ServiceCall call(outer);
    const ServiceCall inner(std::source_location::current());
    raise_error(ErrorNumber::BadFileNameOrNumber);
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.id, 0x1034);
    EXPECT_EQ(error.site.line(), outer.line());
    return;
  }
  FAIL() << "nothing was raised";
}

TEST(RunTimeErrors, RedirectedRunReportsOnStandardOutputWithStatus255) {
  ScratchDir dir;
  const auto first = run_korvane(dir.path(), "<\r");
  const auto second = run_korvane(dir.path(), "<\r");
  EXPECT_EQ(first.status, 255);
  // An assertion that stops the test, since on output shorter than 11 characters the subtraction
  // below would wrap and substr would throw.
  ASSERT_TRUE(std::regex_match(first.output, std::regex(regex_quote(menu_stream()) + kClockPattern +
                                                        regex_quote(prompt_stream("")) +
                                                        report_pattern("Bad file name or number"))))
      << first.output;
  // The tail holds the address: "0F3A:", four more characters and CR LF make 11.
  EXPECT_EQ(first.output.substr(first.output.size() - 11), second.output.substr(second.output.size() - 11));

  // Another failing call shows another address.
  const auto other = run_korvane(dir.path(), ";\r");
  EXPECT_EQ(other.status, 255);
  EXPECT_NE(first.output.substr(first.output.size() - 11), other.output.substr(other.output.size() - 11));
}

}  // namespace
}  // namespace korvane::testing

namespace korvane::testing {
namespace {

// Ctrl-C, Ctrl-\ and Ctrl-Z are keys: their signals neither end nor stop
// the program, also while it waits for redirected input.
TEST(RunTimeErrors, InterruptQuitAndStopSignalsAreIgnored) {
  int keys[2], screen[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(pipe(screen), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(keys[0], 0);
    dup2(screen[1], 1);
    // A copy of keys[1] left open in the child would keep its own input from ever reaching end of
    // file.
    for (int fd : {keys[0], keys[1], screen[0], screen[1]}) close(fd);
    execl(KORVANE_BINARY, KORVANE_BINARY, static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the test process's exit handlers, and 121 fails the
    // status check below.
    _exit(121);
  }
  close(keys[0]);
  // With the parent's writing end closed, a child that dies early makes read return 0 instead of
  // blocking forever.
  close(screen[1]);
  // The menu is written before the program waits for its first key.
  std::string shown;
  char chunk[512];
  // The row may arrive split over several reads, so the search covers everything received so far.
  // Signals sent before it appears could reach the child before it is ready for them.
  while (shown.find(kQuitRow) == std::string::npos) {
    const ssize_t got = read(screen[0], chunk, sizeof chunk);
    ASSERT_GT(got, 0);
    shown.append(chunk, std::size_t(got));
  }
  for (int signal_number : {SIGINT, SIGQUIT, SIGTSTP}) kill(child, signal_number);
  // ESC must end the program with status 0. keys[1] stays open until after the wait, so end of
  // input cannot be what ended it.
  ASSERT_EQ(write(keys[1], "\x1b", 1), 1);
  int status = 0;
  // WUNTRACED also returns for a stopped child, so a stop by SIGTSTP fails the check below instead
  // of hanging the test.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(keys[1]);
  close(screen[0]);
}

}  // namespace
}  // namespace korvane::testing
