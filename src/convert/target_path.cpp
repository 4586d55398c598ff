#include "convert/target_path.hpp"

#include <cmath>
#include <limits>

#include "program_state.hpp"
#include "services/file_names.hpp"
#include "services/runtime_errors.hpp"

namespace korvane {

void split_directory() {
  auto& state = program_state();
  const std::string& name = state.file_name;
  state.dir_prefix.clear();
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  // "/" separates as "\" does: a work file anywhere but in the target's own
  // directory would have to cross to it, perhaps onto another file system.
  if (name.find_first_of("\\/") == std::string::npos && !has_drive) return;
  state.dir_prefix = name.substr(0, name.find_last_of("\\/:") + 1);
}

std::string work_file_name() { return program_state().dir_prefix + kWorkFileName; }

void replace_target() { replace_file(work_file_name(), program_state().file_name); }

std::int32_t rounded_record_number(double record_number) {
  const double rounded = std::nearbyint(record_number);
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max()))
    raise_error(63);
  return std::int32_t(rounded);
}

}  // namespace korvane
