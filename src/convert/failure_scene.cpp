// Observing the scene: the Conversion's marks first, then the target's name
// judged again where it was never resolved, then what the directory it was
// resolved to holds now.
#include "convert/failure_scene.hpp"

#include <optional>

#include "channels/channel_table.hpp"
#include "convert/conversion.hpp"
#include "convert/hex_decoder.hpp"
#include "errors/runtime_errors.hpp"
#include "names/dos_names.hpp"
#include "names/host_names.hpp"
#include "names/target.hpp"

namespace korvane {
namespace {

using E = ErrorNumber;

NameFault fault_of(ErrorNumber number, bool normalised) {
  switch (number) {
    case E::BadFileName: return normalised ? NameFault::Ambiguous : NameFault::BadForm;
    // After the name was normalised, drive C: itself could not be read.
    case E::DeviceUnavailable: return normalised ? NameFault::UnreadableDirectory : NameFault::NoDrive;
    case E::PathNotFound: return NameFault::NoDirectory;
    case E::PathFileAccessError: return NameFault::UnreadableDirectory;  // a directory on the way could not be listed
    default: return NameFault::None;  // the entry then counts as missing
  }
}

// Why a name that was never resolved reaches no entry. A DOS name is
// normalised first, and a fault after that is one of the look-up. Only a
// raised error says why; anything else goes on to the caller.
NameFault resolution_fault(HostDrive& drive, const TargetName& target) {
  std::optional<NormalizedName> name;
  try {
    if (target.kind == TargetName::Kind::HostPath) {
      name = NormalizedName{target.text};
      host_path_entry(drive, target.text);
      return NameFault::None;
    }
    const std::string& typed = target.text;
    name = normalize_file_name(typed);
    if (name->has_pattern) return NameFault::Pattern;
    find_host_entry(drive, *name, typed);
    return NameFault::None;
  } catch (const RaisedError& error) {
    const NameFault fault = fault_of(ErrorNumber(error_number(error.id)), name.has_value());
    return fault == NameFault::BadForm && leaves_drive(target.text) ? NameFault::LeavesDrive : fault;
  }
}

// The first symbolic link on the way to the name that the system refuses
// to follow for this user, by its path; none where there is none. Each
// directory on the way is looked up as a name of its own, where a link is
// kept as the link.
std::optional<std::string> protected_link_on_the_way(HostDrive& drive, const TargetName& target) {
  if (!links_protected()) return std::nullopt;
  const std::string& text = target.text;
  const char* separators = target.kind == TargetName::Kind::HostPath ? "/" : "\\/";
  for (std::size_t at = text.find_first_of(separators, 1); at != std::string::npos;
       at = text.find_first_of(separators, at + 1)) {
    try {
      const HostEntry entry = resolve_target(drive, {text.substr(0, at), target.kind}).entry;
      if (entry.kind == EntryKind::SymbolicLink && link_refused_by_protection(entry.directory->fd(), entry.name))
        return entry.path;
    } catch (const RaisedError&) {
      // Not reached this way; a later directory may be.
    }
  }
  return std::nullopt;
}

bool is_negative_pair(const std::string& pair_text) {
  if (pair_text.size() != 2) return false;
  try {
    decode_pair(pair_text);
    return false;
  } catch (const RaisedError& error) {
    return ErrorNumber(error_number(error.id)) == E::IllegalFunctionCall;
  }
}

// What the replacement had come to, as far as it had begun.
void observe_replacement(const Conversion& conversion, FailureScene& scene) {
  if (!conversion.replacement) return;
  const Replacement& replacement = *conversion.replacement;
  const ReplacementStage stage = replacement.stage();
  scene.target_changed = replacement.target_changed();
  scene.held_lock = replacement.lock_held_elsewhere();
  scene.stage = stage;
  scene.work_name = replacement.work_file_name();
  // Once the result was complete, what HEX.WRK holds is told only where it is the result.
  if (scene.replacing || stage != ReplacementStage::NotBegun) scene.names = replacement.names_held();
  if (replacement.work_file_left()) scene.left_work_file = replacement.work_file_name();
}

// What korvane opened is looked at through the directory it was resolved
// to; the path is only compared with it.
void observe_directory(HostDrive& drive, const HostEntry& entry, bool private_work_file, FailureScene& scene) {
  scene.target_path = entry.path;
  const DirectoryReach reach = directory_reached(drive, entry.directory_path, *entry.directory);
  if (reach == DirectoryReach::Gone) {
    scene.name_fault = NameFault::NoDirectory;
    return;
  }
  const int directory = entry.directory->fd();
  EntryLook target = look_at_entry(directory, entry.name);
  scene.target = target.state;
  scene.target_link = std::move(target.link);
  scene.target_immutable = target.immutable;
  scene.target_append_only = target.append_only;
  scene.target_named_work_file = entry.name == kWorkFileName;
  scene.target_unreadable = scene.target != EntryState::Missing && !may_read_entry(directory, entry.name);
  scene.directory_unreadable = !may_list_directory(directory);
  scene.directory_unwritable = !may_write_directory(directory);
  scene.read_only_file_system = on_read_only_file_system(directory);

  // A command's work file is gone once it failed; only HEX.WRK can stand in
  // the way. It lies beside the target; a directory put in the place of the
  // one that holds them has no HEX.WRK of this run's.
  if (private_work_file || reach == DirectoryReach::Other) return;
  const EntryLook work = look_at_entry(directory, kWorkFileName);
  scene.work_file = work.state;
  scene.work_size = work.size;
  scene.work_file_immutable = work.immutable;
  scene.work_file_append_only = work.append_only;
}

}  // namespace

FailureScene observe_failure_scene(const Conversion& conversion) {
  FailureScene scene;
  scene.typed_name = conversion.name.text;
  scene.replacing = conversion.replacing;
  scene.private_work_file = conversion.work_files == WorkFilePolicy::Private;
  observe_replacement(conversion, scene);
  scene.negative_pair = is_negative_pair(conversion.pair_text);
  if (scene.typed_name.empty()) return scene;
  scene.device_name = conversion.name.kind == TargetName::Kind::DosName && device_name(scene.typed_name).has_value();
  if (scene.device_name) return scene;
  if (!conversion.target) {
    HostDrive& drive = conversion.channels.drive();
    scene.name_fault = resolution_fault(drive, conversion.name);
    scene.name_unresolved = scene.name_fault == NameFault::None;
    // The walk meets such a link as a directory it may not search.
    if (scene.name_fault == NameFault::UnreadableDirectory) {
      if (auto link = protected_link_on_the_way(drive, conversion.name)) {
        scene.name_fault = NameFault::ProtectedLink;
        scene.protected_link = std::move(*link);
      }
    }
    return scene;
  }
  observe_directory(conversion.channels.drive(), conversion.target->entry, scene.private_work_file, scene);
  return scene;
}

FailureScene observe_stream_failure_scene(std::string name, const ConversionValues& values) {
  FailureScene scene;
  scene.typed_name = std::move(name);
  scene.negative_pair = is_negative_pair(values.pair_text);
  return scene;
}

}  // namespace korvane
