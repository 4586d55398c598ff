// How the shell commands speak: names shown on one line, and the one line
// that tells of a file that failed. Lines go out with write_shown_line.
#pragma once

#include <string>
#include <string_view>

#include "host/shown_text.hpp"

namespace korvane {

/// "korvane: NAME: WHAT" on standard error, shown as shown_text: the name,
/// and every name WHAT holds.
void tell_file_failure(std::string_view name, std::string_view what);

}  // namespace korvane
