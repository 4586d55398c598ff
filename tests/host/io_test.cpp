// Whole writes: through a pipe, to a full non-blocking terminal, and refused.
#include "host/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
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

}  // namespace
}  // namespace korvane
