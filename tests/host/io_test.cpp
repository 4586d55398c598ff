// Whole writes: through a pipe, to a full non-blocking terminal, and refused;
// writes that give up after a while on output that nobody takes.
#include "host/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"
#include "screen/terminal_emulator.hpp"
#include "terminal/terminal_glyphs.hpp"

namespace korvane {
namespace {

using testing::PseudoTerminal;
using testing::run_child;
using testing::TerminalEmulator;

TEST(TerminalWrites, LongWriteArrivesWholeThroughAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::string sent(1 << 20, '\0');
  for (std::size_t at = 0; at < sent.size(); ++at) sent[at] = char(at * 7 % 251);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(got));
  });
  write_all(pipe_fds[1], sent, WhenBlocked::Wait);
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  EXPECT_TRUE(received == sent);
}

TEST(TerminalWrites, RefusedWriteIsDropped) {
  const auto previous = signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  errno = 0;
  write_all(pipe_fds[1], "nobody reads this", WhenBlocked::Wait);
  EXPECT_EQ(errno, EPIPE);
  close(pipe_fds[1]);
  const int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    write_all(full, "no room", WhenBlocked::Wait);
    EXPECT_EQ(errno, ENOSPC);
    close(full);
  }
  signal(SIGPIPE, previous);
}

// A pipe whose reader takes nothing, filled to the brim; `non_blocking`
// leaves its write end so.
struct FullPipe {
  explicit FullPipe(bool non_blocking) {
    if (pipe(fds) != 0) return;
    const int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(fds[1], block.data(), block.size()) > 0) {
    }
    if (!non_blocking) fcntl(fds[1], F_SETFL, flags);
  }
  ~FullPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// Blocked inside write() or in the wait for room, the write ends all the
// same, and leaves SIGALRM and the timer as they were.
TEST(BoundedWrites, GiveUpOnOutputThatNobodyTakes) {
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    FullPipe full(non_blocking);
    ASSERT_GE(full.fds[1], 0);
    EXPECT_FALSE(write_all_within(full.fds[1], "more", std::chrono::milliseconds(50)));
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    EXPECT_EQ(timer.it_value.tv_sec + timer.it_value.tv_usec + timer.it_interval.tv_sec + timer.it_interval.tv_usec, 0);
    struct sigaction alarm_action {};
    sigaction(SIGALRM, nullptr, &alarm_action);
    EXPECT_EQ(alarm_action.sa_handler, SIG_DFL);
  }
}

TEST(BoundedWrites, WriteEverythingThatIsTakenInTime) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string sent(1 << 20, 'k');
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(got));
  });
  EXPECT_TRUE(write_all_within(pipe_fds[1], sent, std::chrono::seconds(60)));
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace korvane
