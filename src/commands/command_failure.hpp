// A shell command's words for a file whose conversion failed: what happened
// to the file, why (a cause shared with the menu, convert/failure_causes.hpp)
// and the error, judged from the FailureScene (convert/failure_scene.hpp).
// A command's work file is its own and is removed after a failure, so the
// words say where the result went only when it took the target's place.
#pragma once

#include <string>

#include "convert/failure_scene.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

/// A shell command's line for a file that failed, without "korvane: NAME: "
/// and line end: what happened to the file ("left unchanged", "already
/// converted: do not run it again", "converted, but not yet made durable"),
/// why in words, and the error as "TEXT (N)".
std::string command_failure_line(RunTimeError error, const FailureScene& scene);

/// A filter's words for its conversion that failed, without "korvane: NAME: "
/// and line end: why, by the causes a file's line gives, with the scene's
/// name where the file's would stand, and the error as "TEXT (N)"; no
/// outcome, as no file was touched.
std::string stream_failure_words(RunTimeError error, const FailureScene& scene);

/// "; its work file NAME is left" for a command's named work file that could
/// not be removed or checked; empty when none is left.
std::string left_work_file_words(const FailureScene& scene);

}  // namespace korvane
