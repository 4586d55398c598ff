// The target of a conversion, ProgramState.file_name, and the work file
// beside it: how both are opened, where the work file lies, and how it takes
// the target's place. The name is a DOS name or, for the shell commands, a
// host path (ProgramState.file_name_is_host_path); everything else about a
// conversion is the same for both.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr const char* kWorkFileName = "HEX.WRK";

/// ProgramState.dir_prefix from ProgramState.file_name: empty, or the name
/// up to and including its last "\", "/" or ":" (only "/" in a host path).
void split_directory();

/// open_channel of the target (open_path_channel for a host path).
void open_target(std::string_view mode_text, int number, int record_length,
                 std::source_location where = std::source_location::current());

/// open_private_channel of the work file (open_private_path_channel).
void open_work_file(std::string_view mode_text, int number, int record_length,
                    std::source_location where = std::source_location::current());

/// The work file's name beside the target.
std::string work_file_name();

/// Puts the work file in the target's place in one step, keeping the
/// target's name, permissions and attributes (channels/file_replacement.hpp).
void replace_target();

/// Held by a conversion around its replace_target: while it lives, the
/// result is complete and the replacement is under way. A failure inside
/// leaves the mark set for the line; a replacement that returns clears it.
class ReplacementUnderway {
 public:
  ReplacementUnderway();
  ~ReplacementUnderway();
  ReplacementUnderway(const ReplacementUnderway&) = delete;
  ReplacementUnderway& operator=(const ReplacementUnderway&) = delete;

 private:
  int exceptions_at_start_;
};

/// For a front end that goes on after a run-time error ended a conversion:
/// every channel closed, the work directory's lock released, the marks of
/// the failed conversion cleared, so that the next one starts afresh.
void abandon_conversion();

/// A conversion's record counter as the record number of the next transfer,
/// rounded; one beyond the signed 32-bit range raises 63.
std::int32_t rounded_record_number(double record_number);

}  // namespace korvane
