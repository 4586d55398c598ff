// Output and Append channels: text lines into a file through the channel's
// buffer, or to a device. CachedChannel::write_lines (channel_table.hpp),
// the bulk form, is defined here too.
#pragma once

#include <source_location>
#include <string_view>

#include "channels/channel_table.hpp"

namespace korvane {

/// The text and CR LF.
void write_line(int number, std::string_view text, std::source_location where = std::source_location::current());

/// Everything the channel's buffer holds goes to its file (after the cut
/// that an Output open asks for), after any other file's held-back bytes.
void flush_output(Channel& channel);

}  // namespace korvane
