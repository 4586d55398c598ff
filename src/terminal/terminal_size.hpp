// The size of a terminal, as its driver tells it.
#pragma once

namespace korvane {

struct TerminalSize {
  int columns = 80;
  int rows = 25;
  bool operator==(const TerminalSize&) const = default;
};

/// The size of the terminal on `fd`; one that does not tell it counts as
/// 80 x 25, the size of korvane's screen.
TerminalSize terminal_size(int fd);

}  // namespace korvane
