// A pseudo-terminal for tests of the console: a child process takes its
// slave side as standard input and output, the test reads what the child
// wrote and whether the settings came back as they were found.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace korvane::testing {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ >= 0) tcgetattr(slave_, &found_);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ready() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  /// The side the test writes keys to.
  int master() const { return master_; }

  /// Every field of the settings is what it was when the terminal was opened.
  bool settings_as_found() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_iflag == found_.c_iflag && now.c_oflag == found_.c_oflag && now.c_cflag == found_.c_cflag &&
           now.c_lflag == found_.c_lflag && std::memcmp(now.c_cc, found_.c_cc, sizeof now.c_cc) == 0 &&
           cfgetispeed(&now) == cfgetispeed(&found_) && cfgetospeed(&now) == cfgetospeed(&found_);
  }

  /// What has been written to the terminal and not read yet.
  std::string output() const {
    std::string bytes;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char chunk[4096];
    for (ssize_t got; (got = read(master_, chunk, sizeof chunk)) > 0;) bytes.append(chunk, std::size_t(got));
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios found_{};
};

/// Runs `body` in a child process with `input` and `output` as its fds 0
/// and 1; the child ends when `body` returns. Returns its wait status.
inline int run_child(int input, int output, const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace korvane::testing
