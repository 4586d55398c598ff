// What a failed conversion of the menu means for the user's files, in plain
// words. The report keeps its fixed form; after it, once the terminal is
// handed back, the end sequence writes one line to standard error that
// names the file, says why the conversion stopped and where the user's data
// is now, for example
//   korvane: data.bin is read-only and was left as it was; HEX.WRK beside it
//   holds the complete result
// The line is judged from the error number and the FailureScene
// (convert/failure_scene.hpp); its causes are shared with the shell
// commands (convert/failure_causes.hpp), the words for where the data is
// are the menu's own.
#pragma once

#include <string>

#include "convert/failure_scene.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

/// The line without its "korvane: " and line end; empty when no conversion
/// was under way. `error` is a number 1 to 255 or a full id.
std::string failure_outcome_line(RunTimeError error, const FailureScene& scene);

/// Writes the line for `error` after `conversion` (none: no conversion was
/// under way) to standard error; the end sequence calls it.
void tell_failure_outcome(RunTimeError error, const Conversion* conversion);

}  // namespace korvane
