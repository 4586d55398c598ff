// Where a normalised name lands in the host's file system: drive C: is the
// start directory, and each component reaches a host entry by the order the
// header states. Delete, rename and replace (channels/file_operations) resolve
// their names here.
#include "names/host_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <utility>

#include "errors/runtime_errors.hpp"
#include "host/host_failure.hpp"
#include "names/host_drive.hpp"
#include "names/short_component.hpp"

namespace korvane {
namespace {

constexpr char kHostDrive = 'C';
constexpr std::size_t kRootLength = 3;  // "C:\"
constexpr std::string_view kStartDirectory = ".";


std::string joined(const std::string& directory, std::string_view name) {
  if (directory == kStartDirectory) return std::string(name);
  return directory + "/" + std::string(name);
}

// One component of a name: as the user typed it, and normalised.
struct Component {
  std::string typed;
  std::string normalized;
};

// A normalised name taken apart at its separators.
struct SplitName {
  std::vector<Component> directories;
  Component last;              // empty when the name ends with a separator
  std::string directory_text;  // the normalised text up to the last separator
};

// The components of a typed name as they were spelled, "." and ".."
// resolved as normalisation resolves them, the last one empty when the
// name ends with a separator, "." or "..".
std::vector<std::string> typed_components(std::string_view typed_name) {
  if (typed_name.size() >= 2 && typed_name[1] == ':') typed_name.remove_prefix(2);
  if (!typed_name.empty() && is_name_separator(typed_name.front())) typed_name.remove_prefix(1);
  std::vector<std::string> components;
  for (;;) {
    const auto end = std::find_if(typed_name.begin(), typed_name.end(), is_name_separator);
    const std::string_view component(typed_name.begin(), end);
    const bool dots = component == "." || component == "..";
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!dots) {
      components.emplace_back(component);
    }
    if (end == typed_name.end()) {
      if (dots) components.emplace_back();
      return components;
    }
    typed_name.remove_prefix(std::size_t(end - typed_name.begin()) + 1);
  }
}

// The normalised components, each with its typed spelling. The typed
// components are the last ones: any before them come from the drive's
// current directory and were never typed, so they stand for themselves.
SplitName split_name(const NormalizedName& name, std::string_view typed_name) {
  const std::string& text = name.text;
  if (text.size() < kRootLength || text[0] != kHostDrive) raise_error(ErrorNumber::DeviceUnavailable);
  const std::size_t last_separator = text.find_last_of("\\/");
  std::vector<Component> components;
  for (std::size_t start = kRootLength;;) {
    const std::size_t end = text.find_first_of("\\/", start);
    components.push_back({{}, text.substr(start, end - start)});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> typed = typed_components(typed_name);
  for (std::size_t from_end = 1; from_end <= components.size(); ++from_end) {
    Component& component = components[components.size() - from_end];
    component.typed = from_end <= typed.size() ? typed[typed.size() - from_end] : component.normalized;
  }
  SplitName split{{}, components.back(), text.substr(0, last_separator + 1)};
  components.pop_back();
  split.directories = std::move(components);
  return split;
}

// A directory on the way, held open, and its path as the user knows it.
struct HeldDirectory {
  SharedDirectory handle;
  std::string path;
};

HeldDirectory start_directory(HostDrive& drive) {
  auto start = open_shared_directory(drive.fd(), ".");
  if (!start) raise_error(ErrorNumber::PathNotFound);
  return {std::move(*start), std::string(kStartDirectory)};
}

EntryKind kind_of(mode_t mode) {
  return S_ISREG(mode) ? EntryKind::RegularFile : S_ISDIR(mode) ? EntryKind::Directory : EntryKind::Other;
}

// The names in a directory, in byte order; none when it is gone. A
// listing that fails raises, 75 where the user may not read it: which entry a
// name reaches there cannot be told, and a name that reached none would pass
// for a missing file, which a conversion would then create.
std::vector<std::string> directory_names(const HostHandle& directory) {
  const int fd = openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  if (fd < 0) raise_error(errno_error(errno, HostOperation::Inspect));
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    close(fd);
    raise_error(errno_error(error, HostOperation::Inspect));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  const int error = errno;
  closedir(listing);
  if (error != 0) raise_error(errno_error(error, HostOperation::Inspect));
  std::sort(names.begin(), names.end());
  return names;
}

// How closely a host name answers a component whose short form it has.
enum class Match { Typed, Normalized, ShortForm };

struct Candidate {
  HostEntry entry;
  std::string host_name;
  Match match;
};

bool closer(const Candidate& a, const Candidate& b) { return a.match < b.match; }

// The entry of the best match among `candidates`; more than one
// answering by their short form alone is a name that reaches no entry.
std::optional<HostEntry> best_match(const std::vector<const Candidate*>& candidates) {
  const auto best = std::min_element(candidates.begin(), candidates.end(),
                                     [](const Candidate* a, const Candidate* b) { return closer(*a, *b); });
  if (best == candidates.end()) return std::nullopt;
  if ((*best)->match == Match::ShortForm && candidates.size() > 1) raise_error(ErrorNumber::BadFileName);
  return (*best)->entry;
}

// The entry a component reaches in `directory`: among the entries whose
// short form is the normalised component, those of the kind wanted before
// any other, and within each kind the one named exactly as typed, else the
// one named exactly as the normalised component, else the only one left.
// An entry of another kind named exactly so gives way only to one whose
// name differs from it in letter case alone: the name reaches no file of
// another name than the one it spells.
std::optional<HostEntry> reached_entry(const HeldDirectory& directory, const Component& component,
                                       EntryKind wanted) {
  const Links links = wanted == EntryKind::Directory ? Links::Followed : Links::Kept;
  std::vector<Candidate> candidates;
  for (auto& host_name : directory_names(*directory.handle)) {
    if (short_form(host_name) != component.normalized) continue;
    const Match match = host_name == component.typed        ? Match::Typed
                        : host_name == component.normalized ? Match::Normalized
                                                            : Match::ShortForm;
    candidates.push_back(
        {entry_in(directory.handle, directory.path, joined(directory.path, host_name), host_name, links),
         std::move(host_name), match});
  }
  const auto exact = std::min_element(candidates.begin(), candidates.end(), closer);
  const bool exact_is_other =
      exact != candidates.end() && exact->match != Match::ShortForm && exact->entry.kind != wanted;
  std::vector<const Candidate*> of_kind, others;
  for (const auto& candidate : candidates) {
    if (candidate.entry.kind != wanted) {
      others.push_back(&candidate);
    } else if (!exact_is_other || upper_name(candidate.host_name) == upper_name(exact->host_name)) {
      of_kind.push_back(&candidate);
    }
  }
  if (auto found = best_match(of_kind)) return found;
  return best_match(others);
}

// The directories of the path, each opened relative to the one before.
std::optional<HeldDirectory> host_directory(HostDrive& drive, const std::vector<Component>& components) {
  HeldDirectory directory = start_directory(drive);
  for (const auto& component : components) {
    const auto found = reached_entry(directory, component, EntryKind::Directory);
    if (!found || found->kind != EntryKind::Directory) return std::nullopt;
    auto next = open_shared_directory(directory.handle->fd(), found->name);
    if (!next) return std::nullopt;
    directory = {std::move(*next), found->path};
  }
  return directory;
}

HeldDirectory directory_or_raise(HostDrive& drive, const SplitName& split) {
  auto directory = host_directory(drive, split.directories);
  if (!directory) raise_error(ErrorNumber::PathNotFound);
  return std::move(*directory);
}

std::string new_host_name(const HostDrive& drive, const NormalizedName& name, const Component& last) {
  if (auto deleted = drive.deleted_host_name(name.text)) return *deleted;
  return upper_name(last.typed) == last.normalized ? last.typed : last.normalized;
}

HostEntry new_entry(const HeldDirectory& directory, std::string name) {
  return {joined(directory.path, name), EntryKind::Missing, false, directory.handle, directory.path, name,
          std::nullopt};
}

HostEntry entry_reached(HostDrive& drive, const NormalizedName& name, const SplitName& split,
                        const HeldDirectory& directory) {
  if (split.last.normalized.empty())
    return entry_in(directory.handle, directory.path, directory.path, ".", Links::Followed);
  const auto found = reached_entry(directory, split.last, EntryKind::RegularFile);
  if (found) return *found;
  return new_entry(directory, new_host_name(drive, name, split.last));
}

std::optional<HostFile> regular_file(const HeldDirectory& directory, const std::string& host_name,
                                     std::string normalized_name) {
  const HostEntry entry =
      entry_in(directory.handle, directory.path, joined(directory.path, host_name), host_name, Links::Kept);
  const auto status = host_entry_status(directory.handle->fd(), host_name, Links::Kept);
  if (entry.kind != EntryKind::RegularFile || !status) return std::nullopt;
  return HostFile{entry.path, {std::move(normalized_name), status->id.device, status->id.inode}, entry.read_only,
                  directory.handle, host_name};
}

std::vector<HostFile> matching_files(const HeldDirectory& directory, const SplitName& split) {
  std::vector<HostFile> files;
  for (const auto& host_name : directory_names(*directory.handle)) {
    const auto short_name = short_form(host_name);
    if (!short_name || !matches_pattern(split.last.normalized, *short_name)) continue;
    if (auto file = regular_file(directory, host_name, split.directory_text + *short_name))
      files.push_back(std::move(*file));
  }
  return files;
}

// A host path's directory and its last component; a path that ends in a
// directory of its own ("dir/", ".", "a/..") is that directory as a whole.
std::pair<std::string, std::string> split_host_path(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return {path, "."};
  return {parent_path(path), name};
}

}  // namespace

std::string parent_path(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string(kStartDirectory);
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

HostEntry find_host_entry(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                          std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name, typed_name);
  return entry_reached(drive, name, split, directory_or_raise(drive, split));
}

HostEntry find_rename_target(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                             std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name, typed_name);
  const HeldDirectory directory = directory_or_raise(drive, split);
  const auto deleted = drive.deleted_host_name(name.text);
  if (!split.last.normalized.empty() && deleted && !host_entry_status(directory.handle->fd(), *deleted, Links::Kept))
    return new_entry(directory, *deleted);
  return entry_reached(drive, name, split, directory);
}

std::vector<HostFile> find_host_files(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                                      std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name, typed_name);
  const auto directory = host_directory(drive, split.directories);
  if (!directory) return {};
  if (name.has_pattern) return matching_files(*directory, split);
  const auto found = reached_entry(*directory, split.last, EntryKind::RegularFile);
  if (!found) return {};
  auto file = regular_file(*directory, found->name, name.text);
  if (!file) return {};
  return {std::move(*file)};
}

HostEntry host_path_entry(HostDrive& drive, const std::string& path) {
  const auto [directory_path, name] = split_host_path(path);
  auto directory = open_shared_directory(drive.fd(), directory_path);
  if (!directory) raise_error(ErrorNumber::PathNotFound);
  return entry_in(*directory, directory_path, path, name, Links::Kept);
}

HostEntry entry_in(const SharedDirectory& directory, const std::string& directory_path, const std::string& path,
                   const std::string& name, Links links) {
  HostEntry entry{path, EntryKind::Missing, false, directory, directory_path, name, std::nullopt};
  struct stat status {};
  if (fstatat(directory->fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A directory that may not be searched: what the entry is cannot be told.
    if (errno == EACCES) raise_error(ErrorNumber::PathFileAccessError);
    if (errno != ENOENT && errno != ENOTDIR) raise_error(errno_error(errno, HostOperation::Inspect));
    return entry;
  }
  entry.id = FileId{status.st_dev, status.st_ino};
  if (S_ISLNK(status.st_mode) && links == Links::Kept) {
    entry.kind = EntryKind::SymbolicLink;
    return entry;
  }
  entry.kind = EntryKind::Other;  // a link that leads nowhere is an entry all the same, just not a directory
  // What counts on the way is what the walk reaches through the link.
  if (S_ISLNK(status.st_mode) && fstatat(directory->fd(), name.c_str(), &status, 0) != 0) {
    if (errno == EACCES) raise_error(ErrorNumber::PathFileAccessError);
    return entry;
  }
  entry.kind = kind_of(status.st_mode);
  entry.read_only = (status.st_mode & 0222) == 0;
  return entry;
}

DirectoryReach directory_reached(HostDrive& drive, const std::string& path, const HostHandle& directory) {
  const auto now = host_entry_status(drive.fd(), path, Links::Followed);
  if (!now && errno != ENOENT && errno != ENOTDIR) return DirectoryReach::Unseen;
  if (!now || !now->directory) return DirectoryReach::Gone;
  return now->id == FileId{directory.device(), directory.inode()} ? DirectoryReach::Same : DirectoryReach::Other;
}

}  // namespace korvane
