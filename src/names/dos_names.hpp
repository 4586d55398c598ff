// File names as the user types them: normalisation to the absolute short
// form, and the device names. Pure: nothing here looks at the host.
#pragma once

#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace korvane {

/// The drives a name is normalised against. korvane has one drive, C:, the
/// directory it was started in, whose current directory is its root.
struct DriveState {
  char current_drive = 'C';
  /// Existing drives and their current directories, without drive letter
  /// and leading backslash ("" for the root).
  std::map<char, std::string> current_directories{{'C', ""}};
};

struct NormalizedName {
  std::string text;          // "C:\SUB\FILE.DAT"
  bool has_pattern = false;  // "*" or "?" in the last component
};

/// The one rule by which a name becomes absolute, upper case and short.
/// Raises 64 for a bad name and 68 for a drive that does not exist.
NormalizedName normalize_file_name(std::string_view name, const DriveState& drives,
                                   std::source_location where = std::source_location::current());
/// The same, against this run's drive state.
NormalizedName normalize_file_name(std::string_view name,
                                   std::source_location where = std::source_location::current());

/// Whether this run's normalisation refuses `name` (64) because a ".."
/// in it climbs above the root of its drive, which no name may leave.
bool leaves_drive(std::string_view name);

/// A normalised name with every "/" written as "\\": two names reach the
/// same file when these are equal, whichever separators were typed.
std::string comparable_name(std::string_view normalized_name);

enum class Device { Kybd, Scrn, Cons, Com1, Com2, Lpt1, Lpt2, Lpt3, Pipe };

/// A name of five or more characters whose fifth is ":" and whose first
/// four name a device, letter case ignored.
std::optional<Device> device_name(std::string_view name);

/// normalize_file_name, raising 64 for a pattern in the last component too.
NormalizedName normalized_without_pattern(std::string_view name);

}  // namespace korvane
