// Resolution of a DOS name or a host path into a Target.
#include "names/target.hpp"

#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

Target resolve_dos_name(HostDrive& drive, std::string_view typed) {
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

Target resolve_work_file(HostDrive& drive, const TargetName& name, std::source_location where) {
  const ServiceCall call(where);
  return resolve(drive, directory_prefix(name) + kWorkFileName, name.kind);
}

std::string directory_prefix(const TargetName& name) {
  const std::string& text = name.text;
  if (name.kind == TargetName::Kind::HostPath) return text.substr(0, text.find_last_of('/') + 1);
  const bool has_drive = text.size() >= 2 && text[1] == ':';
  // "/" separates as "\" does: a work file anywhere but in the target's own
  // directory would have to cross to it, perhaps onto another file system.
  if (text.find_first_of("\\/") == std::string::npos && !has_drive) return "";
  return text.substr(0, text.find_last_of("\\/:") + 1);
}

}  // namespace korvane
