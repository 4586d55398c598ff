// How the shell commands speak: names shown on one line, and the one line
// that tells of a file that failed. Whole texts go out with write_all.
#pragma once

#include <string>
#include <string_view>

#include "host/shown_text.hpp"

namespace korvane {

/// "korvane: NAME: WHAT" on standard error, the name shown as shown_text.
void tell_file_failure(std::string_view name, std::string_view what);

}  // namespace korvane
