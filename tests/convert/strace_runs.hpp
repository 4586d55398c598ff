// Running korvane under strace, to watch or disturb its system calls.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvane::testing {

inline bool strace_available() { return system("strace -V >/dev/null 2>&1") == 0; }

/// The wrapper that runs korvane under strace with `options`, writing the
/// calls it traces to `log` ("/dev/null" to keep none).
inline std::vector<std::string> strace_command(const std::string& log, const std::vector<std::string>& options) {
  std::vector<std::string> command{"strace", "-o", log};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

/// The lines of a strace log.
inline std::vector<std::string> log_lines(const std::string& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvane::testing
