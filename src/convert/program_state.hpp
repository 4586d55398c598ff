// The variables through which the program's own routines talk to each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channels/field_variables.hpp"

namespace korvane {

struct ProgramState {
  std::string file_name;   // the target as entered
  std::string dir_prefix;  // where the work file goes
  // How file_name reaches its file: as a DOS name (the menu) or as a host
  // path that stands as it is (the shell commands).
  bool file_name_is_host_path = false;

  // Working values of the conversions; none carries over to the next one.
  double target_length = 0;
  double record_number = 0;
  std::string line_text;
  std::string_view item_text;  // a view of the item reader's buffer
  std::string pair_text;
  std::int16_t byte_value = 0;
  FieldVariable current_byte;
  FieldVariable out_byte;
  bool replacing_target = false;  // the result is complete and replace_target runs
  // The blocks the conversions move at once: bytes read or decoded, and
  // hex text made; reused from block to block.
  std::vector<std::uint8_t> byte_block;
  std::string hex_block;
};

ProgramState& program_state();

}  // namespace korvane
