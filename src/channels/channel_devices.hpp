// The keyboard and the screen as the device channels reach them: KYBD:
// reads keys, SCRN: and CONS: print lines. The channels sit below the user
// interface, so the front end that owns a keyboard and a console lends
// them to its channel table through this; a table lent none (a shell
// command's, a test's) has no such devices and refuses them as unavailable.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

class ChannelDevices {
 public:
  virtual ~ChannelDevices() = default;
  /// The next key string (a character, or NUL and a scan code), waiting
  /// until one comes.
  virtual std::string read_key() = 0;
  /// `text` printed on the screen as a line of its own.
  virtual void print_line(std::string_view text) = 0;
};

}  // namespace korvane
