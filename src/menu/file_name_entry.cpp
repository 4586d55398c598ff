#include "menu/file_name_entry.hpp"

#include <cstdint>
#include <string>

#include "menu/key_prefix.hpp"
#include "screen/console.hpp"
#include "keys/keyboard.hpp"

namespace korvane {
namespace {

constexpr const char* kHint = "FORMAT = DRIVE:\\DIRECTORY\\FILENAME.  eg...  A:\\YOUR\\FILE.DAT";
constexpr int kEditorRow = 24;
constexpr std::int16_t kLastColumn = 79;
const std::string kEscape = "\x1b";
const std::string kEnter = "\r";
const std::string kBackspace = "\b";

}  // namespace

std::optional<std::string> ask_file_name() {
  clear_screen();
  print_item(kHint, ItemSeparator::StatementEnd);
  auto name = edit_line();
  // The prompt stays up while the conversion runs, also when the keys were
  // typed ahead and no wait has drawn it yet.
  flush_screen();
  return name;
}

std::optional<std::string> edit_line() {
  std::string edit_buffer;
  locate(kEditorRow, 1);
  std::int16_t column = 1;
  for (;;) {
    const KeyString key = wait_key();
    if (key == kEscape) return std::nullopt;
    if (key == kEnter) return edit_buffer;
    if (key == kBackspace) {
      if (column > 1) --column;
      locate(kEditorRow, column);
      print_item(" ", ItemSeparator::Semicolon);
      if (!edit_buffer.empty()) edit_buffer.pop_back();
      continue;
    }
    if (column == kLastColumn) return edit_buffer + key;
    // A control character acts on the screen as printed, yet still takes
    // exactly one column and one place in the text.
    locate(kEditorRow, column);
    print_item(key, ItemSeparator::Semicolon);
    ++column;
    edit_buffer += key;
  }
}

KeyString wait_key() {
  KeyString key;
  for (key = poll_key(); key.empty(); key = poll_key()) await_key(std::nullopt);
  return without_key_prefix(key);
}

}  // namespace korvane
