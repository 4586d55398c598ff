// The devices the menu lends its channel table, KYBD:, SCRN: and CONS:,
// over the keyboard and the console that the run owns.
#pragma once

#include <string>
#include <string_view>

#include "channels/channel_devices.hpp"

namespace korvane {

/// Keys come from the run's keyboard and lines go to its console: the ones
/// the key and screen operations work on while the run lives, so this holds
/// nothing of its own.
class ConsoleDevices final : public ChannelDevices {
 public:
  /// Waits in the program's one wait, so that the screen is drawn and the
  /// clock of an escape sequence runs meanwhile.
  std::string read_key() override;
  /// The line as a statement's last item prints it.
  void print_line(std::string_view text) override;
};

}  // namespace korvane
