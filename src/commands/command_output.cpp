/*
 * Writes one failure's line to standard error.
 */
#include "commands/command_output.hpp"

#include <unistd.h>

namespace korvane {

void tell_file_failure(std::string_view name, std::string_view what) {
  // Joining allocates; convert_files answers a bad_alloc with its prepared lines.
  write_shown_line(STDERR_FILENO, "korvane: " + std::string(name) + ": " + std::string(what));
}

}  // namespace korvane
