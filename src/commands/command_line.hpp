// What korvane does with the words on its command line. With none it is the
// menu. `--help` and `--version` answer and end; `encode` and `decode` run
// the shell commands (src/commands/); anything else is refused before the
// terminal is touched.
#pragma once

#include <span>
#include <string>

namespace korvane {

/// The usage text that --help prints.
std::string help_text();

/// "korvane VERSION".
std::string version_text();

/// Answers a non-empty argument list (main's, after the program's name) and
/// returns the exit status: the help or the version on standard output with
/// 0 (1 when it cannot be written); encode or decode run, with 0, 1 or 2 (a
/// usage error); for any other first argument that is not --help or
/// --version, a one-line refusal on standard error with 2. A failure outside
/// the files' conversions, memory that runs out among them, is told on one
/// line with 1. Touches no terminal.
int answer_arguments(std::span<char* const> arguments);

}  // namespace korvane
