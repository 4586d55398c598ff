// Typed file names made absolute, upper case and short; the device names;
// and delete, rename and replace, which find their files through host_names.
#include "names/dos_names.hpp"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "channels/file_replacement.hpp"
#include "host/host_files.hpp"
#include "names/host_names.hpp"
#include "errors/runtime_errors.hpp"
#include "names/short_component.hpp"

namespace korvane {
namespace {

constexpr RunTimeError kIllegalFunctionCall = 5;
constexpr RunTimeError kFileNotFound = 53;
constexpr RunTimeError kFileAlreadyOpen = 55;
constexpr RunTimeError kFileAlreadyExists = 58;
constexpr RunTimeError kBadFileName = 64;
constexpr RunTimeError kDeviceUnavailable = 68;
constexpr RunTimeError kPermissionDenied = 70;
constexpr RunTimeError kPathFileAccess = 75;
constexpr RunTimeError kPathNotFound = 76;

constexpr std::size_t kMaxNameLength = 129;
constexpr std::size_t kRootLength = 3;  // "C:\"
constexpr char kAddedSeparator = '\\';
// The drive before A; it never exists, whatever the drive table says.
constexpr char kNoDrive = '@';

constexpr std::pair<std::string_view, Device> kDevices[] = {
    {"KYBD", Device::Kybd}, {"SCRN", Device::Scrn}, {"CONS", Device::Cons},
    {"COM1", Device::Com1}, {"COM2", Device::Com2}, {"LPT1", Device::Lpt1},
    {"LPT2", Device::Lpt2}, {"LPT3", Device::Lpt3}, {"PIPE", Device::Pipe},
};

std::function<bool(const FileIdentity&)> open_file_check;

// The output holds the finished components, each with its separator; the
// component being typed waits apart until its separator comes, so that a
// "." or ".." component can be dropped whole.
class NameBuilder {
 public:
  explicit NameBuilder(std::string start) : output_(std::move(start)) {}

  void append(char typed) {
    const char c = upper_name_character(typed);
    check_length(1);
    if (is_name_separator(c)) return end_component(c);
    if (is_forbidden_name_character(c)) raise_error(kBadFileName);
    if (is_pattern_character(c)) pattern_ = true;
    if (!component_.add(c)) raise_error(kBadFileName);
    // A "." put before a 9th character lengthens the name too.
    check_length(0);
  }

  NormalizedName finish() {
    // A name ending in "." or ".." names a directory: as if a separator followed.
    if (component_.is_dot_component()) end_component(kAddedSeparator);
    return {output_ + component_.text(), pattern_};
  }

 private:
  // Every character counts as it is appended, even one the extension drops.
  void check_length(std::size_t appended) const {
    if (output_.size() + component_.text().size() + appended > kMaxNameLength) raise_error(kBadFileName);
  }

  void end_component(char separator) {
    if (component_.text() == "..") {
      drop_last_component();
    } else if (component_.text() != ".") {
      output_ += component_.text();
      output_ += separator;
    }
    component_ = ShortComponent();
    pattern_ = false;
  }

  void drop_last_component() {
    if (output_.size() <= kRootLength) raise_error(kBadFileName);
    output_.resize(output_.find_last_of("\\/", output_.size() - 2) + 1);
  }

  std::string output_;
  ShortComponent component_;
  bool pattern_ = false;
};

// A write-protected medium fails as a device does, whichever call meets it.
int delete_error_number(int error) {
  if (error == EROFS) return kPermissionDenied;
  return error == EACCES || error == EPERM ? kPathFileAccess : kFileNotFound;
}

void check_deletable(const HostFile& file) {
  if (is_open_on_a_channel(file.identity)) raise_error(kFileAlreadyOpen);
  // Root may unlink anything; a file without write permission is refused
  // for every user alike.
  if (file.read_only) raise_error(kPathFileAccess);
}

void delete_host_file(const HostFile& file) {
  check_deletable(file);
  if (unlinkat(start_directory_fd(), file.path.c_str(), 0) != 0)
    raise_error(delete_error_number(errno));
  note_deleted_host_file(file.identity.normalized_name, file.path);
}

// The rename stands for a delete: refused where the delete would be.
int replace_error_number(HostFailure failure) {
  switch (failure) {
    case HostFailure::FileMissing: return kFileNotFound;
    case HostFailure::PathMissing: return kPathNotFound;
    case HostFailure::AccessRefused:
    case HostFailure::Locked: return kPathFileAccess;
    case HostFailure::WriteProtected:
    case HostFailure::NoSpace:
    case HostFailure::MediumError: return transfer_error_number(failure);
    default: return kIllegalFunctionCall;
  }
}

// What the name holds now is another file than the one a channel opened
// under it: another program put it there, and it is not ours to move or
// to overwrite. Raises `error`.
void refuse_a_file_put_in_its_place(const FileIdentity& now, RunTimeError error) {
  const auto opened = opened_host_file(now.normalized_name);
  if (opened && (opened->device != now.device || opened->inode != now.inode)) raise_error(error);
}

// The rest of a replacement once the replaced file passed the delete's
// checks. `replaced_key` and `moved_key` are the names the two files'
// channels were opened under.
void replace_host_file(const HostFile& replaced, const std::string& replaced_key, const std::string& moved_path,
                       const std::string& moved_key) {
  refuse_a_file_put_in_its_place({replaced_key, replaced.identity.device, replaced.identity.inode},
                                 kPermissionDenied);
  // The moved file is reached through no link: it is the file made for this.
  OpenResult moved = open_own_host_file(start_directory_fd(), moved_path);
  if (moved.failure != HostFailure::None) raise_error(kFileNotFound);
  refuse_a_file_put_in_its_place({moved_key, moved.file.device(), moved.file.inode()}, kFileNotFound);
  const std::string& target = replaced.path;
  copy_host_attributes(start_directory_fd(), target, moved.file.fd());
  commit_host_file(moved.file.fd());
  close_written_host_file(std::move(moved.file));
  const HostFailure renamed = replace_host_entry(start_directory_fd(), moved_path, target);
  if (renamed != HostFailure::None) raise_error(replace_error_number(renamed));
  commit_host_directory(start_directory_fd(), parent_path(target));
  release_work_directory();
  forget_opened_host_file(replaced_key);
  forget_opened_host_file(moved_key);
}

}  // namespace

NormalizedName normalize_file_name(std::string_view name, const DriveState& drives, std::source_location where) {
  const ServiceCall call(where);
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const char drive = has_drive ? upper_name_character(name[0]) : drives.current_drive;
  if (has_drive) name.remove_prefix(2);
  const auto current = drives.current_directories.find(drive);
  if (drive == kNoDrive || current == drives.current_directories.end()) raise_error(kDeviceUnavailable);

  std::string start{drive, ':'};
  if (name.empty() || !is_name_separator(name.front())) {
    start += kAddedSeparator;
    start += current->second;
    if (start.back() != kAddedSeparator) start += kAddedSeparator;
  }
  NameBuilder builder(std::move(start));
  for (char c : name) builder.append(c);
  return builder.finish();
}

std::string comparable_name(std::string_view normalized_name) {
  std::string name(normalized_name);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

NormalizedName normalize_file_name(std::string_view name, std::source_location where) {
  static const DriveState kRunDrives;
  return normalize_file_name(name, kRunDrives, where);
}

std::optional<Device> device_name(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  const std::string head = upper_name(name.substr(0, 4));
  for (const auto& [text, device] : kDevices)
    if (head == text) return device;
  return std::nullopt;
}

void delete_file(std::string_view name, std::source_location where) {
  const ServiceCall call(where);
  const auto files = find_host_files(normalize_file_name(name), name);
  if (files.empty()) raise_error(kFileNotFound);
  for (const auto& file : files) delete_host_file(file);
}

void rename_file(std::string_view old_name, std::string_view new_name, std::source_location where) {
  const ServiceCall call(where);
  const NormalizedName new_normalized = normalized_without_pattern(new_name);
  const NormalizedName old_normalized = normalized_without_pattern(old_name);
  const HostEntry source = find_host_entry(old_normalized, old_name);
  if (source.kind != EntryKind::RegularFile) raise_error(kFileNotFound);
  const HostEntry target = find_rename_target(new_normalized, new_name);
  if (target.kind != EntryKind::Missing) raise_error(kFileAlreadyExists);
  // NOREPLACE: an entry that appeared since the look-up is not overwritten.
  const int directory = start_directory_fd();
  if (renameat2(directory, source.path.c_str(), directory, target.path.c_str(), RENAME_NOREPLACE) != 0)
    raise_error(errno == EEXIST ? kFileAlreadyExists : errno == EROFS ? kPermissionDenied : kIllegalFunctionCall);
}

void replace_file(std::string_view old_name, std::string_view new_name, std::source_location where) {
  const ServiceCall call(where);
  const NormalizedName replaced_name = normalized_without_pattern(new_name);
  const NormalizedName moved_name = normalized_without_pattern(old_name);
  const auto replaced = find_host_files(replaced_name, new_name);
  if (replaced.empty()) raise_error(kFileNotFound);
  check_deletable(replaced.front());
  replace_host_file(replaced.front(), replaced_name.text, find_host_entry(moved_name, old_name).path,
                    moved_name.text);
}

void replace_path(const std::string& old_path, const std::string& new_path, std::source_location where) {
  const ServiceCall call(where);
  const auto replaced = host_path_file(new_path);
  if (!replaced) raise_error(kFileNotFound);
  check_deletable(*replaced);
  replace_host_file(*replaced, new_path, old_path, old_path);
}

void set_open_file_check(std::function<bool(const FileIdentity&)> is_open) {
  open_file_check = std::move(is_open);
}

bool is_open_on_a_channel(const FileIdentity& file) { return open_file_check && open_file_check(file); }

NormalizedName normalized_without_pattern(std::string_view name) {
  NormalizedName normalized = normalize_file_name(name);
  if (normalized.has_pattern) raise_error(kBadFileName);
  return normalized;
}

}  // namespace korvane
