// The device channels over the run's keyboard and console.
#include "menu_run/console_devices.hpp"

#include <optional>

#include "keys/keyboard.hpp"
#include "screen/console.hpp"

namespace korvane {

std::string ConsoleDevices::read_key() {
  KeyString key = poll_key();
  while (key.empty()) {
    await_key(std::nullopt);
    key = poll_key();
  }
  return key;
}

void ConsoleDevices::print_line(std::string_view text) { print_item(text, ItemSeparator::StatementEnd); }

}  // namespace korvane
