/*
 * Works out where a conversion's work file lies and puts the result in the target's place. All
 * routines share the one ProgramState: file_name_is_host_path picks the host-path or DOS-name form
 * of each call. split_directory must run once file_name is set and before the work file is opened
 * or replaces the target, since both build its name from dir_prefix.
 */
#include "convert/target_path.hpp"

#include <cmath>
#include <exception>
#include <limits>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/file_operations.hpp"
#include "channels/file_replacement.hpp"
#include "convert/program_state.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

void split_directory() {
  auto& state = program_state();
  const std::string& name = state.file_name;
  state.dir_prefix.clear();
  if (state.file_name_is_host_path) {
    // Without a "/", npos + 1 wraps to 0 and the prefix is empty; "/a/b.txt" gives "/a/".
    state.dir_prefix = name.substr(0, name.find_last_of('/') + 1);
    return;
  }
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  // "/" separates as "\" does: a work file anywhere but in the target's own
  // directory would have to cross to it, perhaps onto another file system.
  if (name.find_first_of("\\/") == std::string::npos && !has_drive) return;
  // The separator or colon stays in the prefix: "C:X.TXT" gives "C:".
  state.dir_prefix = name.substr(0, name.find_last_of("\\/:") + 1);
}

void open_target(std::string_view mode_text, int number, int record_length, std::source_location where) {
  const auto& state = program_state();
  if (state.file_name_is_host_path)
    open_path_channel(mode_text, number, state.file_name, record_length, where);
  else
    open_channel(mode_text, number, state.file_name, record_length, where);
}

void open_work_file(std::string_view mode_text, int number, int record_length, std::source_location where) {
  if (program_state().file_name_is_host_path)
    open_private_path_channel(mode_text, number, work_file_name(), record_length, where);
  else
    open_private_channel(mode_text, number, work_file_name(), record_length, where);
}

std::string work_file_name() { return program_state().dir_prefix + kWorkFileName; }

void replace_target() {
  const auto& state = program_state();
  if (state.file_name_is_host_path)
    replace_path(work_file_name(), state.file_name);
  else
    replace_file(work_file_name(), state.file_name);
}

void abandon_conversion() {
  abandon_channels();
  release_work_directory();
  auto& state = program_state();
  state.replacing_target = false;
  state.item_text = {};
  state.pair_text.clear();
}

ReplacementUnderway::ReplacementUnderway() : exceptions_at_start_(std::uncaught_exceptions()) {
  program_state().replacing_target = true;
}

// An exception leaves the flag set, so a handler can tell that the replacement was cut short;
// abandon_conversion clears it.
ReplacementUnderway::~ReplacementUnderway() {
  if (std::uncaught_exceptions() == exceptions_at_start_) program_state().replacing_target = false;
}

std::int32_t rounded_record_number(double record_number) {
  // In the default rounding mode halves go to the even number: 2.5 gives 2, 3.5 gives 4.
  const double rounded = std::nearbyint(record_number);
  // Negated so that NaN, which fails both comparisons, raises too.
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max()))
    raise_error(ErrorNumber::BadRecordNumber);
  return std::int32_t(rounded);
}

}  // namespace korvane
