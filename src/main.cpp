// korvane: converts one file at a time, in place, between its bytes and hex text.
#include <string_view>
#include <vector>

#include "commands/command_line.hpp"
#include "menu/main_menu.hpp"
#include "program/program_run.hpp"

int main(int argc, char* argv[]) {
  if (argc > 1) return korvane::answer_arguments(std::vector<std::string_view>(argv + 1, argv + argc));
  korvane::run_program(korvane::run_main_menu);
}
