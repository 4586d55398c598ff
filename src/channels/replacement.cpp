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

Replacement::Replacement(const Target& target, const HostHandle& target_file)
    : target_key_(target.key),
      target_path_(target.entry.path),
      target_name_(base_name(target.entry.path)),
      work_name_(kWorkFileName),
      directory_(open_host_directory(host_drive().fd(), parent_path(target.entry.path))),
      target_id_{target_file.device(), target_file.inode()},
      entry_id_(host_entry_status(directory_.fd(), target_name_, Links::Kept).value_or(EntryStatus{}).id),
      target_(reading_descriptor(directory_.fd(), target_name_, target_file)),
      stamp_(host_file_stamp(target_.fd())),
      work_file_{work_file_path(target.entry.path), {work_file_path(target.entry.path)}, std::nullopt} {}

bool Replacement::names_target() const {
  const auto now = host_entry_status(host_drive().fd(), target_path_);
  return now && now->id == target_id_;
}

// Another holder of the lock is another conversion: 70. Any other refusal
// leaves the file unprotected, which is not what was asked: 75.
void Replacement::lock_or_raise(const HostHandle& file) {
  const HostFailure failure = lock_host_file(file.fd());
  if (failure == HostFailure::Locked) raise_error(ErrorNumber::PermissionDenied);
  if (failure != HostFailure::None) raise_error(ErrorNumber::PathFileAccessError);
}

void Replacement::lock() {
  if (locked_) return;
  directory_lock_ = open_readable_directory(directory_.fd(), ".");
  if (!directory_lock_.is_open()) raise_error(ErrorNumber::PathFileAccessError);
  lock_or_raise(target_);
  if (!names_target()) raise_error(ErrorNumber::PermissionDenied);
  lock_or_raise(directory_lock_);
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

bool Replacement::stamp_changed() const { return target_.is_open() && host_file_stamp(target_.fd()) != stamp_; }

bool Replacement::target_changed() const { return stamp_changed() && names_target(); }

void Replacement::check_unchanged() const {
  if (target_changed()) raise_error(ErrorNumber::PermissionDenied);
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
  if (now->id != target_id_ || stamp_changed()) raise_error(ErrorNumber::PermissionDenied);
  // The work file is reached through no link: it is the file made for this.
  OpenResult moved = open_own_host_file(host_drive().fd(), work_file_.entry.path);
  if (moved.failure != HostFailure::None || FileId{moved.file.device(), moved.file.inode()} != work_id_)
    raise_error(ErrorNumber::FileNotFound);
  copy_host_attributes(target_.fd(), moved.file.fd());
  commit_host_file(moved.file.fd());
  close_written_host_file(std::move(moved.file));
  swap_entries();
  commit_host_file(directory_lock_.fd());
  directory_lock_ = HostHandle();
  target_ = HostHandle();
  locked_ = false;
}

// The work file and the target's entry change places; the entry now under
// the work file's name must be the one seen at the start, and the one under
// the target's name the work file, or another program put its own in the
// place of either meanwhile: the two go back, untouched.
void Replacement::swap_entries() {
  const Exchange exchanged = exchange_host_entries(directory_.fd(), work_name_, target_name_);
  if (!exchanged.supported) {
    const HostFailure renamed = replace_host_entry(directory_.fd(), work_name_, target_name_);
    if (renamed != HostFailure::None) raise_error(error_for(renamed, HostOperation::Replace));
    return;
  }
  if (exchanged.failure != HostFailure::None) raise_error(error_for(exchanged.failure, HostOperation::Replace));
  const auto old_entry = host_entry_status(directory_.fd(), work_name_, Links::Kept);
  const auto result = host_entry_status(directory_.fd(), target_name_, Links::Kept);
  if (!old_entry || old_entry->id != entry_id_ || !result || result->id != work_id_) {
    exchange_host_entries(directory_.fd(), work_name_, target_name_);
    raise_error(ErrorNumber::PermissionDenied);
  }
  const HostFailure removed = delete_host_file(directory_.fd(), work_name_);
  if (removed != HostFailure::None) raise_error(error_for(removed, HostOperation::Transfer));
}

}  // namespace korvane
