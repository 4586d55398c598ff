// A run-time error as the shell commands tell it: the report's text and its
// number, "File not found (53)".
#pragma once

#include <string>

#include "errors/runtime_errors.hpp"

namespace korvane {

/// "TEXT (N)" for a numbered error, the text alone for any other id.
std::string error_words(RunTimeError id);

}  // namespace korvane
