// The operations on whole files by name: delete, rename, and the replace
// of a target by its work file. They respect the channels: a file open on
// one is neither deleted nor replaced.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace korvane {

void delete_file(std::string_view name, std::source_location where = std::source_location::current());
void rename_file(std::string_view old_name, std::string_view new_name,
                 std::source_location where = std::source_location::current());
/// Puts the file `old_name` in the place of the file `new_name` in one
/// step: the replaced file must pass the checks delete_file makes (53, 55,
/// 75), the moved one takes its host name, permissions, owner and extended
/// attributes and is committed before the rename, the directory after it.
/// Each of the two must still be the file its name reached when it was
/// last opened on a channel: a file that another program put in the place
/// of the replaced one is not overwritten (70), one in the place of the
/// moved one is not moved (53, as when it is gone). Step 4 of the rule in
/// file_replacement.hpp.
void replace_file(std::string_view old_name, std::string_view new_name,
                  std::source_location where = std::source_location::current());

/// replace_file for host paths as they stand (see open_path_channel).
void replace_path(const std::string& old_path, const std::string& new_path,
                  std::source_location where = std::source_location::current());

}  // namespace korvane
