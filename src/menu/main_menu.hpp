// The main menu: its screen, the running clock, and the dispatch of F1, F2
// and ESC. The program's main routine.
#pragma once

#include <string>

#include "convert/conversion.hpp"

namespace korvane {

/// Never returns: the program ends through ESC, the end of a redirected
/// standard input, or a run-time error.
void run_main_menu(ConversionSlot& slot);

/// ";" (F1), "<" (F2) and ESC, in the order of the choices.
std::string key_list();

}  // namespace korvane
