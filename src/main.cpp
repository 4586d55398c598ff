// korvane: converts one file at a time, in place, between its bytes and hex text.
#include <span>

#include "commands/command_line.hpp"
#include "menu/main_menu.hpp"
#include "menu_run/program_run.hpp"

int main(int argc, char* argv[]) {
  if (argc > 1) return korvane::answer_arguments(std::span(argv + 1, std::size_t(argc - 1)));
  korvane::run_program(korvane::run_main_menu);
}
