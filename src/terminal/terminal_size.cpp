// The terminal's size from its driver.
#include "terminal/terminal_size.hpp"

#include <sys/ioctl.h>

namespace korvane {

TerminalSize terminal_size(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {};
  return {size.ws_col, size.ws_row};
}

}  // namespace korvane
