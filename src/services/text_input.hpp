// The reading side of Input channels: text items and the end of the data.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "services/file_channels.hpp"

namespace korvane {

class InputBytes;

/// The next text item: the comma, quote, blank, line-end, NUL and Ctrl-Z
/// rules decide where it ends and what it holds.
std::string read_line(int number, std::source_location where = std::source_location::current());

/// -1 when the next byte is the end of the data, else 0; takes nothing.
int at_end(int number, std::source_location where = std::source_location::current());

/// read_line and at_end for the many items of one channel: each item is a
/// view of a buffer that the next read reuses, and the channel is found as
/// a ChannelStream finds it, so an item costs no allocation and no look-up.
class ItemReader {
 public:
  explicit ItemReader(int number) : channel_(number) {}

  /// As read_line; the view holds until the next read.
  std::string_view read_line(std::source_location where = std::source_location::current());
  /// As at_end.
  int at_end(std::source_location where = std::source_location::current());

 private:
  InputBytes& input_or_raise();

  ChannelStream channel_;
  std::string item_;
};

}  // namespace korvane
