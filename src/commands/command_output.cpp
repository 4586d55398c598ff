/*
 * Builds the whole failure line as one string before writing it to standard error, ignoring the
 * write's result.
 */
#include "commands/command_output.hpp"

#include <unistd.h>

#include "host/io.hpp"

namespace korvane {

void tell_file_failure(std::string_view name, std::string_view what) {
  write_all(STDERR_FILENO, "korvane: " + shown_text(name) + ": " + std::string(what) + "\n", WhenBlocked::Wait);
}

}  // namespace korvane
