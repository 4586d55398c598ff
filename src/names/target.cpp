// Resolution of a DOS name or a host path into a Target.
#include "names/target.hpp"

#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

Target resolve_dos_name(HostDrive& drive, std::string_view typed) {
  // Devices are tested on the raw typed text, before normalisation, and get an empty entry: no
  // directory is opened for them.
  if (const auto device = device_name(typed)) return {std::string(typed), {}, device};
  const NormalizedName normalized = normalized_without_pattern(typed);
  return {normalized.text, find_host_entry(drive, normalized, typed), std::nullopt};
}

Target resolve(HostDrive& drive, const std::string& text, TargetName::Kind kind) {
  if (text.empty()) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (kind == TargetName::Kind::DosName) return resolve_dos_name(drive, text);
  return {text, host_path_entry(drive, text), std::nullopt};
}

}  // namespace

Target resolve_target(HostDrive& drive, const TargetName& name, std::source_location where) {
  const ServiceCall call(where);
  return resolve(drive, name.text, name.kind);
}

// Looks at the same entry name through the directory already held, without resolving the DOS name
// again, so the result cannot move to another host file. A device has no directory to look in and
// is returned as it is.
Target target_again(const Target& target) {
  if (target.device) return target;
  const HostEntry& entry = target.entry;
  return {target.key, entry_in(entry.directory, entry.directory_path, entry.path, entry.name, Links::Kept), std::nullopt};
}

std::string work_file_path(const std::string& target_path, const std::string& name) {
  const std::size_t slash = target_path.find_last_of('/');
  if (slash == std::string::npos) return name;
  // The slash stays in the prefix: "dir/a.txt" with "w" gives "dir/w", and "/a.txt" gives "/w".
  return target_path.substr(0, slash + 1) + name;
}

}  // namespace korvane
