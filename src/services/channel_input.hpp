// What the text reader (text_input) needs of the channel table; the table
// itself stays inside file_channels.
#pragma once

#include <optional>

#include "services/file_channels.hpp"
#include "services/input_bytes.hpp"

namespace korvane {

/// The mode of channel `number`, or nothing when it is not open.
std::optional<ChannelMode> open_channel_mode(int number);

/// The byte hand-out of open Input channel `number`.
InputBytes& channel_input_bytes(int number);

/// Whether the last record transfer of open Random channel `number` was a
/// read that came back short.
bool channel_read_came_short(int number);

}  // namespace korvane
