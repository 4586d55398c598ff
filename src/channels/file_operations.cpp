// Delete and rename, which find their files through host_names.
#include "channels/file_operations.hpp"

#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"
#include "host/host_files.hpp"
#include "host/host_entries.hpp"
#include "names/dos_names.hpp"
#include "names/host_names.hpp"

namespace korvane {
namespace {

// Both refusals come before the host is touched. The open check is first, so a file that is open
// and also read-only gives FileAlreadyOpen.
void check_deletable(const HostFile& file) {
  if (is_file_open(file.identity.normalized_name, {file.identity.device, file.identity.inode}))
    raise_error(ErrorNumber::FileAlreadyOpen);
  // Root may unlink anything; a file without write permission is refused
  // for every user alike.
  if (file.read_only) raise_error(ErrorNumber::PathFileAccessError);
}

void delete_one_file(const HostFile& file) {
  check_deletable(file);
  const HostFailure failure = remove_existing_host_entry(file.directory->fd(), file.name);
  if (failure != HostFailure::None) raise_error(error_for(failure, HostOperation::Delete));
  // Reached only after the removal succeeded, since raise_error does not return; a failed delete
  // leaves host_drive() without this note.
  host_drive().note_deleted(file.identity.normalized_name, file.name);
}

}  // namespace

void delete_file(std::string_view name, std::source_location where) {
  const ServiceCall call(where);
  const auto files = find_host_files(host_drive(), normalize_file_name(name), name);
  if (files.empty()) raise_error(ErrorNumber::FileNotFound);
  // Files are checked and deleted one by one, not checked all beforehand: if the third of five is
  // open, the first two are already gone and the last two stay.
  for (const auto& file : files) delete_one_file(file);
}

void rename_file(std::string_view old_name, std::string_view new_name, std::source_location where) {
  const ServiceCall call(where);
  // The new name is normalized first, so its error wins when both names are bad.
  const NormalizedName new_normalized = normalized_without_pattern(new_name);
  const NormalizedName old_normalized = normalized_without_pattern(old_name);
  const HostEntry source = find_host_entry(host_drive(), old_normalized, old_name);
  // A missing source and one that is not a regular file give the same error.
  if (source.kind != EntryKind::RegularFile) raise_error(ErrorNumber::FileNotFound);
  const HostEntry target = find_rename_target(host_drive(), new_normalized, new_name);
  if (target.kind != EntryKind::Missing) raise_error(ErrorNumber::FileAlreadyExists);
  // Each name goes with its own directory's descriptor, so the two directories may differ.
  const HostFailure failure =
      rename_host_entry(source.directory->fd(), source.name, target.directory->fd(), target.name);
  if (failure != HostFailure::None) raise_error(error_for(failure, HostOperation::Rename));
}

}  // namespace korvane
