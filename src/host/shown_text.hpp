// Text for one line of a terminal, a log or a pipe: host paths, typed names
// and whatever else may hold control bytes, shown so that none of them acts
// on the terminal or breaks the line. The commands' output and every line
// for standard error pass through here.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// `text` with control characters written out (\n, \t, \xNN), so that a
/// name stays on its line; bytes above 127 pass as they are.
std::string shown_text(std::string_view text);

}  // namespace korvane
