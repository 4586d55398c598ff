// korvane: converts one file at a time, in place, between its bytes and hex text.
#include "menu/main_menu.hpp"
#include "services/file_channels.hpp"
#include "services/runtime_errors.hpp"

int main() {
  korvane::start_services();
  korvane::start_channels();
  korvane::run_program(korvane::run_main_menu);
}
