// What korvane does with the words on its command line. It takes none for
// its work: the menu asks for everything. `--help` and `--version` answer
// and end; anything else is refused before the terminal is touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

/// The usage text that --help prints.
std::string help_text();

/// "korvane VERSION".
std::string version_text();

/// Answers a non-empty argument list and returns the exit status: the help
/// or the version on standard output with 0 (1 when it cannot be written),
/// or, for the first argument that is neither, a one-line refusal on
/// standard error with 2. Writes nothing else and touches no terminal.
int answer_arguments(const std::vector<std::string_view>& arguments);

}  // namespace korvane
