// The file a conversion is about, as a front end names it: a DOS name typed
// on the menu, or a host path given to a command. Name resolution turns
// either into one Target, and everything after that goes by the Target:
// the channels open its host path, the replacement works in its directory,
// where the menu's work file is HEX.WRK by that exact name and a command's
// has a name of its own (channels/replacement.hpp).
#pragma once

#include <optional>
#include <source_location>
#include <string>

#include "names/dos_names.hpp"
#include "names/host_names.hpp"

namespace korvane {

struct TargetName {
  enum class Kind { DosName, HostPath };
  std::string text;
  Kind kind = Kind::DosName;
};

/// Where a name reaches.
struct Target {
  /// How channels tell two names of one file apart from two files: the
  /// normalised DOS name, or the host path itself.
  std::string key;
  /// The host entry: its path relative to the start directory or absolute,
  /// what it is now, and the directory that holds it, opened once and
  /// shared by the Target's copies; everything done with the target later
  /// goes through that directory and the entry's name. Unused for a device.
  HostEntry entry;
  std::optional<Device> device;  // a DOS device name such as SCRN:
};

/// The work file's name.
inline constexpr const char* kWorkFileName = "HEX.WRK";

/// Resolves the name: an empty one raises 52; a DOS name raises as its
/// normalisation and look-up do (64 for a pattern too); a host path 76 or
/// 75 for a directory on the way that is missing or may not be searched.
Target resolve_target(HostDrive& drive, const TargetName& name,
                      std::source_location where = std::source_location::current());

/// The same name looked at again in the directory it was resolved to:
/// what the entry holds now.
Target target_again(const Target& target);

/// The work file beside the target at host path `target_path`: the entry
/// named exactly `name` (HEX.WRK, the menu's) in its directory, and no other.
std::string work_file_path(const std::string& target_path, const std::string& name = kWorkFileName);

}  // namespace korvane
