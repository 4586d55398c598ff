// korvane: converts one file at a time, in place, between its bytes and hex text.
#include <string_view>
#include <vector>

#include "commands/command_line.hpp"
#include "convert/failure_outcome.hpp"
#include "menu/main_menu.hpp"
#include "channels/file_channels.hpp"
#include "errors/runtime_errors.hpp"

int main(int argc, char* argv[]) {
  if (argc > 1) return korvane::answer_arguments(std::vector<std::string_view>(argv + 1, argv + argc));
  korvane::start_services();
  korvane::start_channels();
  korvane::set_after_report_action(korvane::tell_failure_outcome);
  korvane::run_program(korvane::run_main_menu);
}
