// The command's line: an outcome, a reason and the error's words.
#include "commands/command_failure.hpp"

#include "convert/failure_causes.hpp"

namespace korvane {
namespace {

// Why the file failed: its name, then the cause of the replacement or of
// the conversion.
std::string command_failure_reason(RunTimeError error, const FailureScene& scene) {
  const auto number = ErrorNumber(error_number(error));
  switch (cause_kind(number, scene)) {
    case CauseKind::NameFault: return *name_fault_words(scene);
    case CauseKind::AfterSwap: return after_swap_cause(error, scene, true);
    case CauseKind::Replacement: return replacement_cause(number, scene);
    case CauseKind::Conversion: return conversion_cause(number, scene)->text;
    case CauseKind::Medium: break;
  }
  return medium_cause(error, scene);
}

// After the swap, by what the target's name holds at the end.
std::string after_swap_outcome(const FailureScene& scene) {
  switch (scene.names.target) {
    case NameHolds::Result:
      if (scene.stage == ReplacementStage::Done) return "converted";
      if (scene.stage == ReplacementStage::SwappedNotCommitted) return "converted, but not yet made durable";
      return "already converted: do not run it again";
    case NameHolds::OldFile: return "left unchanged";
    case NameHolds::OtherFile: return "left as another program saved it";
    case NameHolds::Nothing: return "no longer there";
    case NameHolds::Unseen: return "in a state korvane could not see";
  }
  return "";
}

std::string command_outcome(const FailureScene& scene) {
  if (after_swap(scene)) return after_swap_outcome(scene);
  // A link is refused before anything is read: there was no file of the name to leave.
  const bool no_file = scene.target == EntryState::Missing || scene.target == EntryState::SymbolicLink;
  return no_file ? "nothing was changed" : "left unchanged";
}

// After the swap the work file's name is told by what it holds, whatever
// its removal came to.
std::string beside_words(const FailureScene& scene) {
  if (!after_swap(scene)) return left_work_file_words(scene);
  const std::string work = work_name_holds_words(scene);
  return work.empty() ? "" : "; " + work;
}

}  // namespace

std::string command_failure_line(RunTimeError error, const FailureScene& scene) {
  return command_outcome(scene) + ": " + command_failure_reason(error, scene) + beside_words(scene) + "; " +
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
