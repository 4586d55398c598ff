// The steps of one in-place replacement; the rule as a whole is in
// replacement.hpp.
#include "channels/replacement.hpp"

#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A descriptor of the file open on `opened`, for reading where it may be read:
// one open for writing would keep its medium from being made read-only.
HostHandle reading_descriptor(int directory_fd, const std::string& name, const HostHandle& opened) {
  OpenResult reopened = open_host_file(directory_fd, name, Access::Read);
  const bool same = reopened.failure == HostFailure::None && reopened.file.device() == opened.device() &&
                    reopened.file.inode() == opened.inode();
  return same ? std::move(reopened.file) : duplicate_host_handle(opened);
}

}  // namespace

Replacement::Replacement(const Target& target, const HostHandle& target_file, Target work_file)
    : target_key_(target.key),
      target_path_(target.entry.path),
      target_name_(base_name(target.entry.path)),
      work_name_(base_name(work_file.entry.path)),
      directory_(open_host_directory(host_drive().fd(), parent_path(target.entry.path))),
      target_id_{target_file.device(), target_file.inode()},
      target_(reading_descriptor(directory_.fd(), target_name_, target_file)),
      work_file_(std::move(work_file)) {}

bool Replacement::names_target() const {
  const auto now = host_entry_status(host_drive().fd(), target_path_);
  return now && now->id == target_id_;
}

void Replacement::lock() {
  if (locked_) return;
  if (lock_host_file(target_.fd()) != HostFailure::None || !names_target())
    raise_error(ErrorNumber::PermissionDenied);
  directory_lock_ = open_readable_directory(directory_.fd(), ".");
  if (directory_lock_.is_open() && lock_host_file(directory_lock_.fd()) != HostFailure::None)
    raise_error(ErrorNumber::PermissionDenied);
  locked_ = true;
}

// What an open of the entry would refuse stays refused; anything else of
// that name goes as an entry, whatever it leads to.
OpenResult Replacement::create_work_file(Access access) {
  lock();
  if (const auto entry = host_entry_status(directory_.fd(), work_name_, Links::Kept)) {
    if (entry->directory) raise_error(ErrorNumber::PathFileAccessError);
    if (entry->regular) {
      if (is_file_open("", entry->id)) raise_error(ErrorNumber::FileAlreadyOpen);
      if (entry->read_only) raise_error(ErrorNumber::PathFileAccessError);
    }
    const HostFailure removed = remove_host_entry(directory_.fd(), work_name_);
    if (removed != HostFailure::None) raise_error(error_for(removed, HostOperation::Transfer));
  }
  OpenResult created = create_private_host_file(directory_.fd(), work_name_, access);
  if (created.failure == HostFailure::None) work_id_ = {created.file.device(), created.file.inode()};
  return created;
}

// The names are checked as the user knows them, from the start directory: a
// directory renamed meanwhile no longer holds the target under its name.
void Replacement::replace() {
  const auto now = host_entry_status(host_drive().fd(), target_path_);
  if (!now || !now->regular) raise_error(ErrorNumber::FileNotFound);
  if (is_file_open(target_key_, now->id)) raise_error(ErrorNumber::FileAlreadyOpen);
  // Root may unlink anything; a file without write permission is refused
  // for every user alike.
  if (now->read_only) raise_error(ErrorNumber::PathFileAccessError);
  if (now->id != target_id_) raise_error(ErrorNumber::PermissionDenied);
  // The work file is reached through no link: it is the file made for this.
  OpenResult moved = open_own_host_file(host_drive().fd(), work_file_.entry.path);
  if (moved.failure != HostFailure::None || FileId{moved.file.device(), moved.file.inode()} != work_id_)
    raise_error(ErrorNumber::FileNotFound);
  copy_host_attributes(target_.fd(), moved.file.fd());
  commit_host_file(moved.file.fd());
  close_written_host_file(std::move(moved.file));
  const HostFailure renamed = replace_host_entry(directory_.fd(), work_name_, target_name_);
  if (renamed != HostFailure::None) raise_error(error_for(renamed, HostOperation::Replace));
  commit_host_directory(directory_.fd(), ".");
  directory_lock_ = HostHandle();
  target_ = HostHandle();
  locked_ = false;
}

}  // namespace korvane
