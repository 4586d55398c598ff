// Where the work file lies, and how it takes the target's place.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

inline constexpr const char* kWorkFileName = "HEX.WRK";

/// ProgramState.dir_prefix from ProgramState.file_name: empty, or the name
/// up to and including its last "\", "/" or ":".
void split_directory();

/// The work file's name beside the target.
std::string work_file_name();

/// Puts the work file in the target's place in one step, keeping the
/// target's name, permissions and attributes (services/file_replacement.hpp).
void replace_target();

/// A conversion's record counter as the record number of the next transfer,
/// rounded; one beyond the signed 32-bit range raises 63.
std::int32_t rounded_record_number(double record_number);

}  // namespace korvane
