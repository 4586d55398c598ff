// What the text reader (text_input) needs of the channel table; the table
// itself stays inside file_channels.
#pragma once

#include <optional>

#include "channels/file_channels.hpp"
#include "channels/input_bytes.hpp"

namespace korvane {

/// The mode of the stream's channel, or nothing when it is not open.
std::optional<ChannelMode> open_channel_mode(ChannelStream& stream);

/// The byte hand-out of the stream's channel when it is an open Input
/// channel, else nullptr.
InputBytes* channel_input_bytes(ChannelStream& stream);

/// Whether the last record transfer of the stream's open Random channel was
/// a read that came back short.
bool channel_read_came_short(ChannelStream& stream);

}  // namespace korvane
