// Why a conversion stopped, in the words both fronts give it: the menu's
// line after its report (menu_run/failure_outcome.hpp) and a shell command's
// line for a file (commands/command_failure.hpp) each put one of these
// causes beside their own words for where the user's data is. Each is
// judged from the error number and the FailureScene alone.
#pragma once

#include <optional>
#include <string>

#include "convert/failure_scene.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

/// The name as typed, and the host name it reached where that differs. As
/// every name in these words it is raw: the line it ends up on is shown
/// whole (host/shown_text.hpp).
std::string shown_name(const FailureScene& scene);

/// A plain file, writable or not.
bool is_regular(EntryState state);

/// HEX.WRK where it lies, seen from the target ("HEX.WRK beside it").
std::string work_file_words();

/// The same as the subject of a sentence that has not named the target
/// yet, which is shown as `name`.
std::string work_file_subject(const std::string& name);

/// Why a name reaches no file; none when it reaches one. Nothing has been
/// touched then.
std::optional<std::string> name_fault_words(const FailureScene& scene);

/// Which cause tells a failure: both fronts try them in this order, a name
/// that reaches no file first, then how far the replacement got, then what
/// stood in the way of the conversion, and the medium last.
enum class CauseKind { NameFault, AfterSwap, Replacement, Conversion, Medium };
CauseKind cause_kind(ErrorNumber number, const FailureScene& scene);

/// Why the conversion stopped before its replacement began.
struct Cause {
  std::string text;
  bool changed_nothing = false;  // it stopped before anything was written
};

/// The cause of a failure before the replacement began, by what stands in
/// the way, then by the error; none for a failure of the medium or the
/// host (medium_cause).
std::optional<Cause> conversion_cause(ErrorNumber number, const FailureScene& scene);

/// A failure of the medium or the host, which may have come at any step:
/// the error's text and the file it came over.
std::string medium_cause(RunTimeError error, const FailureScene& scene);

/// Why the replacement of a complete result failed.
std::string replacement_cause(ErrorNumber number, const FailureScene& scene);

/// Whether the failure came once the names were swapped (or the
/// conversion was done): the line then goes by what the names hold.
bool after_swap(const FailureScene& scene);

/// Why a failure after the swap came: the step of the replacement that
/// failed, another program's doing, or the medium's. `file_named`: the line
/// has named the file before its cause (a command's does), so the cause
/// speaks of "its directory" rather than naming it again.
std::string after_swap_cause(RunTimeError error, const FailureScene& scene, bool file_named);

/// The work file's name as the line shows it, beside the target.
std::string work_name_words(const FailureScene& scene);

/// What the work file's name holds after the swap, as a clause of its own
/// ("HEX.WRK beside it holds the old contents"); empty when it holds nothing.
std::string work_name_holds_words(const FailureScene& scene);

/// What the target's name holds after the swap ("data.bin holds the
/// complete result").
std::string target_name_holds_words(const FailureScene& scene);

}  // namespace korvane
