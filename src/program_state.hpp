// The variables through which the program's own routines talk to each other.
#pragma once

#include <cstdint>
#include <string>

#include "services/file_channels.hpp"
#include "services/keyboard.hpp"

namespace korvane {

struct ProgramState {
  KeyString key;           // the key last read, later the entered line
  std::string file_name;   // the target as entered
  std::string dir_prefix;  // where the work file goes

  // Working values of the conversions; none carries over to the next one.
  double target_length = 0;
  double record_number = 0;
  std::string line_text;
  std::string item_text;
  std::string pair_text;
  std::int16_t byte_value = 0;
  FieldVariable current_byte;
  FieldVariable out_byte;
  bool replacing_target = false;  // the result is complete and replace_target runs
};

ProgramState& program_state();

}  // namespace korvane
