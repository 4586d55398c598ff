// The operations on whole files by DOS name: delete and rename. They
// respect the channels: a file open on one is not deleted.
#pragma once

#include <source_location>
#include <string_view>

namespace korvane {

void delete_file(std::string_view name, std::source_location where = std::source_location::current());
void rename_file(std::string_view old_name, std::string_view new_name,
                 std::source_location where = std::source_location::current());
}  // namespace korvane
