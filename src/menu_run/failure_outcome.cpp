// The menu's line after a fatal report: a cause (why the conversion
// stopped) and an outcome (where the user's data is) put together.
#include "menu_run/failure_outcome.hpp"

#include <unistd.h>

#include <cstdint>

#include "convert/failure_causes.hpp"
#include "host/shown_text.hpp"

namespace korvane {
namespace {

using E = ErrorNumber;

std::string bytes_words(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Whether the cause is that the target stands as another program or the
// user made it, so that the outcome says it was left so.
bool cause_is_about_target(ErrorNumber number, const FailureScene& scene) {
  const bool fixed = scene.target == EntryState::ReadOnlyFile || scene.target_immutable || scene.target_append_only;
  return (number == E::PathFileAccessError && fixed) ||
         (number == E::PermissionDenied && scene.target != EntryState::Missing);
}

// The directory went away under the conversion, the target and the work
// file with it: whether anything is left is beyond korvane's sight.
std::string vanished_directory_words(const FailureScene& scene) {
  return "the directory of " + scene.typed_name +
         " was removed or renamed while korvane converted it; where it still is, it holds " + scene.typed_name +
         " as it was and HEX.WRK with the complete result";
}

// A target that is there while the work file is not, or is another file:
// the result went with the work file.
std::string lost_work_file_words(const FailureScene& scene) {
  const std::string name = shown_name(scene);
  return work_file_subject(name) + " was removed or replaced by another program before it could take its "
         "place; " + name + " was left as it was and the result is lost";
}

// What HEX.WRK holds after a failure while it was written; `certain` when
// the error can only have come after this run had begun to write it.
std::string partial_result_words(const FailureScene& scene, bool certain) {
  if (!is_regular(scene.work_file)) return "";
  const std::string holds = certain ? " holds the " : " may hold part of the result, ";
  if (scene.work_size == 0) return "; " + work_file_words() + " is empty";
  return "; " + work_file_words() + holds + bytes_words(scene.work_size) +
         (certain ? " converted before the failure" : "");
}

// Where the data is once the replacement had begun: under one of the two
// names, complete, or (when an earlier program deleted the target before
// its rename failed) only in HEX.WRK.
std::string replacement_outcome(const FailureScene& scene, bool cause_about_target, bool refused) {
  const std::string name = shown_name(scene);
  const bool target_there = scene.target != EntryState::Missing;
  // HEX.WRK beside the target by its path, and the work file of this run.
  const bool work_there = is_regular(scene.work_file) && scene.names.work_file == NameHolds::Result;
  const std::string complete_in_work = work_file_words() + " holds the complete result";
  const std::string left = cause_about_target ? " and was left as it was; " : "; " + name + " was left as it was; ";
  if (target_there && work_there) return left + complete_in_work;
  // A refusal comes before the rename: what stands under the name is not the result.
  if (target_there && refused) return left + "HEX.WRK, which held the complete result, is no longer beside it";
  if (target_there) return "; " + name + " holds the complete result";
  if (work_there) return "; " + name + " is gone and " + complete_in_work;
  return "; neither " + name + " nor HEX.WRK is there any more";
}

std::string conversion_outcome(const Cause& cause, const FailureScene& scene, bool certain) {
  if (cause.changed_nothing) return "; nothing was changed";
  if (scene.target == EntryState::Missing)
    return "; there is no file " + scene.typed_name + partial_result_words(scene, certain);
  return "; " + shown_name(scene) + " was left as it was" + partial_result_words(scene, certain);
}

// Once the names were swapped: why, then what each name holds at the end;
// the result is said lost where neither is seen to hold it.
std::string after_swap_line(RunTimeError error, const FailureScene& scene) {
  const std::string work = work_name_holds_words(scene);
  const auto may_hold_result = [](NameHolds held) { return held == NameHolds::Result || held == NameHolds::Unseen; };
  const bool lost = !may_hold_result(scene.names.target) && !may_hold_result(scene.names.work_file);
  return after_swap_cause(error, scene, false) + "; " + target_name_holds_words(scene) +
         (work.empty() ? "" : " and " + work) + (lost ? "; the result is lost" : "");
}

std::string replacement_line(ErrorNumber number, const FailureScene& scene) {
  if (number == E::FileNotFound && is_regular(scene.target)) return lost_work_file_words(scene);
  const bool refused = number == E::PermissionDenied || number == E::PathFileAccessError;
  return replacement_cause(number, scene) + replacement_outcome(scene, cause_is_about_target(number, scene), refused);
}

}  // namespace

std::string failure_outcome_line(RunTimeError error, const FailureScene& scene) {
  const auto number = ErrorNumber(error_number(error));
  if (scene.typed_name.empty())
    return number == E::BadFileNameOrNumber ? "no file name was typed; nothing was changed" : "";
  if (scene.replacing && scene.name_fault == NameFault::NoDirectory) return vanished_directory_words(scene);
  const CauseKind kind = cause_kind(number, scene);
  if (kind == CauseKind::NameFault) return *name_fault_words(scene) + "; nothing was changed";
  if (scene.name_unresolved)
    return message_text(error) + " while " + scene.typed_name + " was looked up; nothing was changed";
  switch (kind) {
    case CauseKind::AfterSwap: return after_swap_line(error, scene);
    case CauseKind::Replacement: return replacement_line(number, scene);
    case CauseKind::Conversion: {
      const Cause cause = *conversion_cause(number, scene);
      return cause.text + conversion_outcome(cause, scene, true);
    }
    case CauseKind::NameFault:
    case CauseKind::Medium: break;
  }
  const Cause medium{medium_cause(error, scene)};
  return medium.text + conversion_outcome(medium, scene, false);
}

void tell_failure_outcome(RunTimeError error, const Conversion* conversion) {
  // The report has been written and the status is fixed: nothing that goes
  // wrong while the scene is looked at may change how the program ends.
  try {
    const std::string line =
        failure_outcome_line(error, conversion ? observe_failure_scene(*conversion) : FailureScene{});
    if (line.empty()) return;
    write_shown_line(STDERR_FILENO, "korvane: " + line);  // nowhere left to tell it if this fails
  } catch (...) {
  }
}

}  // namespace korvane
