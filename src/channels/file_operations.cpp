// Delete, rename and replace, which find their files through host_names.
#include "channels/file_operations.hpp"

#include "channels/channel_table.hpp"
#include "channels/file_replacement.hpp"
#include "errors/runtime_errors.hpp"
#include "host/host_files.hpp"
#include "names/dos_names.hpp"
#include "names/host_names.hpp"

namespace korvane {
namespace {

void check_deletable(const HostFile& file) {
  if (is_file_open(file.identity)) raise_error(ErrorNumber::FileAlreadyOpen);
  // Root may unlink anything; a file without write permission is refused
  // for every user alike.
  if (file.read_only) raise_error(ErrorNumber::PathFileAccessError);
}

void delete_one_file(const HostFile& file) {
  check_deletable(file);
  const HostFailure failure = delete_host_file(start_directory_fd(), file.path);
  if (failure != HostFailure::None) raise_error(error_for(failure, HostOperation::Delete));
  note_deleted_host_file(file.identity.normalized_name, file.path);
}

// What the name holds now is another file than the one a channel opened
// under it: another program put it there, and it is not ours to move or
// to overwrite. Raises `error`.
void refuse_a_file_put_in_its_place(const FileIdentity& now, ErrorNumber error) {
  const auto opened = opened_host_file(now.normalized_name);
  if (opened && (opened->device != now.device || opened->inode != now.inode)) raise_error(error);
}

// The rest of a replacement once the replaced file passed the delete's
// checks. `replaced_key` and `moved_key` are the names the two files'
// channels were opened under. The rename stands for a delete: it is
// refused where the delete would be.
void replace_host_file(const HostFile& replaced, const std::string& replaced_key, const std::string& moved_path,
                       const std::string& moved_key) {
  refuse_a_file_put_in_its_place({replaced_key, replaced.identity.device, replaced.identity.inode},
                                 ErrorNumber::PermissionDenied);
  // The moved file is reached through no link: it is the file made for this.
  OpenResult moved = open_own_host_file(start_directory_fd(), moved_path);
  if (moved.failure != HostFailure::None) raise_error(ErrorNumber::FileNotFound);
  refuse_a_file_put_in_its_place({moved_key, moved.file.device(), moved.file.inode()}, ErrorNumber::FileNotFound);
  const std::string& target = replaced.path;
  copy_host_attributes(start_directory_fd(), target, moved.file.fd());
  commit_host_file(moved.file.fd());
  close_written_host_file(std::move(moved.file));
  const HostFailure renamed = replace_host_entry(start_directory_fd(), moved_path, target);
  if (renamed != HostFailure::None) raise_error(error_for(renamed, HostOperation::Replace));
  commit_host_directory(start_directory_fd(), parent_path(target));
  release_work_directory();
  forget_opened_host_file(replaced_key);
  forget_opened_host_file(moved_key);
}

}  // namespace

void delete_file(std::string_view name, std::source_location where) {
  const ServiceCall call(where);
  const auto files = find_host_files(normalize_file_name(name), name);
  if (files.empty()) raise_error(ErrorNumber::FileNotFound);
  for (const auto& file : files) delete_one_file(file);
}

void rename_file(std::string_view old_name, std::string_view new_name, std::source_location where) {
  const ServiceCall call(where);
  const NormalizedName new_normalized = normalized_without_pattern(new_name);
  const NormalizedName old_normalized = normalized_without_pattern(old_name);
  const HostEntry source = find_host_entry(old_normalized, old_name);
  if (source.kind != EntryKind::RegularFile) raise_error(ErrorNumber::FileNotFound);
  const HostEntry target = find_rename_target(new_normalized, new_name);
  if (target.kind != EntryKind::Missing) raise_error(ErrorNumber::FileAlreadyExists);
  const HostFailure failure = rename_host_entry(start_directory_fd(), source.path, target.path);
  if (failure != HostFailure::None) raise_error(error_for(failure, HostOperation::Rename));
}

void replace_file(std::string_view old_name, std::string_view new_name, std::source_location where) {
  const ServiceCall call(where);
  const NormalizedName replaced_name = normalized_without_pattern(new_name);
  const NormalizedName moved_name = normalized_without_pattern(old_name);
  const auto replaced = find_host_files(replaced_name, new_name);
  if (replaced.empty()) raise_error(ErrorNumber::FileNotFound);
  check_deletable(replaced.front());
  replace_host_file(replaced.front(), replaced_name.text, find_host_entry(moved_name, old_name).path,
                    moved_name.text);
}

void replace_path(const std::string& old_path, const std::string& new_path, std::source_location where) {
  const ServiceCall call(where);
  const auto replaced = host_path_file(new_path);
  if (!replaced) raise_error(ErrorNumber::FileNotFound);
  check_deletable(*replaced);
  replace_host_file(*replaced, new_path, old_path, old_path);
}

}  // namespace korvane
