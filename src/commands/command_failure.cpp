// The command's line: an outcome, a reason and the error's words.
#include "commands/command_failure.hpp"

#include "convert/failure_causes.hpp"

namespace korvane {
namespace {

// Why the file failed: its name, then a result that stands where the target
// stood but is not yet whole, then the cause of the replacement or of the
// conversion.
std::string command_failure_reason(RunTimeError error, const FailureScene& scene) {
  const auto number = ErrorNumber(error_number(error));
  if (auto fault = name_fault_words(scene)) return *fault;
  if (scene.result_in_place && scene.old_entry_removed) return "its directory could not be committed to the medium";
  if (scene.result_in_place) return "the old contents, left beside it, could not be removed";
  if (scene.replacing) return replacement_cause(number, scene);
  if (auto cause = conversion_cause(number, scene)) return cause->text;
  return medium_cause(error, scene);
}

std::string command_outcome(const FailureScene& scene) {
  if (scene.result_in_place)
    return scene.old_entry_removed ? "converted, but not yet made durable" : "already converted: do not run it again";
  // A link is refused before anything is read: there was no file of the name to leave.
  const bool no_file = scene.target == EntryState::Missing || scene.target == EntryState::SymbolicLink;
  return no_file ? "nothing was changed" : "left unchanged";
}

}  // namespace

std::string command_failure_line(RunTimeError error, const FailureScene& scene) {
  return command_outcome(scene) + ": " + command_failure_reason(error, scene) + left_work_file_words(scene) + "; " +
         error_words(error);
}

std::string stream_failure_words(RunTimeError error, const FailureScene& scene) {
  const auto cause = conversion_cause(ErrorNumber(error_number(error)), scene);
  return cause ? cause->text + "; " + error_words(error) : error_words(error);
}

std::string left_work_file_words(const FailureScene& scene) {
  return scene.left_work_file.empty() ? "" : "; its work file " + scene.left_work_file + " is left";
}

}  // namespace korvane
