#include "menu/main_menu.hpp"

#include <cstdint>

#include "keys/keyboard.hpp"
#include "menu/clock.hpp"
#include "menu/conversion_choices.hpp"
#include "menu/key_prefix.hpp"
#include "menu_run/program_run.hpp"
#include "screen/console.hpp"

namespace korvane {
namespace {

constexpr const char* kTitle = "     KORVANE (DOS VERSION) (C) 2026 THE KORVANE TEAM";
constexpr const char* kChoices[] = {
    "     F1   =  HEX CODE A FILE",
    "     F2   =  DE-CODE HEX FILE",
    "     ESC  =  QUIT",
};
constexpr std::int16_t kEncode = 1;
constexpr std::int16_t kDecode = 2;
constexpr std::int16_t kQuit = 3;

void draw_menu() {
  clear_screen();
  print_item(kTitle, ItemSeparator::StatementEnd);
  for (int row = 2; row <= 6; ++row) print_item("", ItemSeparator::StatementEnd);
  for (const char* choice : kChoices) print_item(choice, ItemSeparator::StatementEnd);
}

void show_clock() {
  locate(24, 10);
  print_item(time_string(), ItemSeparator::Semicolon);
  print_item("", ItemSeparator::Comma);
  print_item("", ItemSeparator::Comma);
  print_item(date_string(), ItemSeparator::Semicolon);
}

// Polls until a listed key comes; the clock is redrawn after every poll,
// and between polls the program sleeps until a key or the next second.
std::int16_t wait_for_choice(const std::string& keys) {
  for (;;) {
    const KeyString key = poll_key();
    show_clock();
    if (key.empty()) {
      await_key(next_time_string_change());
      continue;
    }
    const auto at = keys.find(without_key_prefix(key));
    // ESC, the third character of the list, is found at 2 and returns 3, which is kQuit; a key
    // outside the list leads to another poll.
    if (at != std::string::npos) return std::int16_t(at + 1);
  }
}

}  // namespace

std::string key_list() { return {';', '<', '\x1b'}; }

void run_main_menu(ConversionSlot& slot) {
  set_text_mode();
  key_line_off();
  for (;;) {
    draw_menu();
    switch (wait_for_choice(key_list())) {
      case kEncode:
        encode_file(slot);
        break;
      case kDecode:
        decode_file(slot);
        break;
      case kQuit:
        clear_screen();
        end_program();
    }
  }
}

}  // namespace korvane
