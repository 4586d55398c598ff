// File names as the user types them: normalisation to the absolute short
// form, device names, and the whole-file operations delete and rename.
#pragma once

#include <functional>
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

/// A normalised name with every "/" written as "\\": two names reach the
/// same file when these are equal, whichever separators were typed.
std::string comparable_name(std::string_view normalized_name);

enum class Device { Kybd, Scrn, Cons, Com1, Com2, Lpt1, Lpt2, Lpt3, Pipe };

/// A name of five or more characters whose fifth is ":" and whose first
/// four name a device, letter case ignored.
std::optional<Device> device_name(std::string_view name);

void delete_file(std::string_view name, std::source_location where = std::source_location::current());
void rename_file(std::string_view old_name, std::string_view new_name,
                 std::source_location where = std::source_location::current());
/// Puts the file `old_name` in the place of the file `new_name` in one
/// step: the replaced file must pass the checks delete_file makes (53, 55,
/// 75), the moved one takes its host name, permissions, owner and extended
/// attributes and is committed before the rename, the directory after it.
/// Each of the two must still be the file its name reached when it was
/// last opened on a channel: a file that another program put in the place
/// of the replaced one is not overwritten (70), one in the place of the
/// moved one is not moved (53, as when it is gone). Step 4 of the rule in
/// file_replacement.hpp.
void replace_file(std::string_view old_name, std::string_view new_name,
                  std::source_location where = std::source_location::current());

/// replace_file for host paths as they stand (see open_path_channel).
void replace_path(const std::string& old_path, const std::string& new_path,
                  std::source_location where = std::source_location::current());

/// The identity of an open file, for telling whether two names meet.
struct FileIdentity {
  std::string normalized_name;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

/// The channel layer tells the file names whether a file is open on a
/// channel (delete refuses such a file).
void set_open_file_check(std::function<bool(const FileIdentity&)> is_open);
bool is_open_on_a_channel(const FileIdentity& file);

/// normalize_file_name, raising 64 for a pattern in the last component too.
NormalizedName normalized_without_pattern(std::string_view name);

}  // namespace korvane
