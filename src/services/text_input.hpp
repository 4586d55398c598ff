// The reading side of Input channels: text items and the end of the data.
#pragma once

#include <source_location>
#include <string>

namespace korvane {

/// The next text item: the comma, quote, blank, line-end, NUL and Ctrl-Z
/// rules decide where it ends and what it holds.
std::string read_line(int number, std::source_location where = std::source_location::current());

/// -1 when the next byte is the end of the data, else 0; takes nothing.
int at_end(int number, std::source_location where = std::source_location::current());

}  // namespace korvane
