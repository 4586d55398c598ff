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

// Symlinks are followed: what counts is what an open would reach. A link
// that leads nowhere is an entry all the same, just not a file.
std::optional<struct stat> stat_of(HostDrive& drive, const std::string& path) {
  struct stat status {};
  if (fstatat(drive.fd(), path.c_str(), &status, 0) != 0) return std::nullopt;
  return status;
}

HostEntry entry_at(HostDrive& drive, const std::string& path) {
  const auto status = stat_of(drive, path);
  // A directory on the way that may not be searched: what the entry is cannot be told.
  if (!status && errno == EACCES) raise_error(ErrorNumber::PathFileAccessError);
  if (!status) return {path, EntryKind::Other, false};
  const EntryKind kind = S_ISREG(status->st_mode)   ? EntryKind::RegularFile
                         : S_ISDIR(status->st_mode) ? EntryKind::Directory
                                                    : EntryKind::Other;
  return {path, kind, (status->st_mode & 0222) == 0};
}

// The names in a directory, in byte order; none when it is not there. A
// listing that fails raises, 75 where the user may not read it: which entry a
// name reaches there cannot be told, and a name that reached none would pass
// for a missing file, which a conversion would then create.
std::vector<std::string> directory_names(HostDrive& drive, const std::string& directory) {
  const int fd = openat(drive.fd(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
std::optional<HostEntry> reached_entry(HostDrive& drive, const std::string& directory, const Component& component,
                                       EntryKind wanted) {
  std::vector<Candidate> candidates;
  for (auto& host_name : directory_names(drive, directory)) {
    if (short_form(host_name) != component.normalized) continue;
    const Match match = host_name == component.typed        ? Match::Typed
                        : host_name == component.normalized ? Match::Normalized
                                                            : Match::ShortForm;
    candidates.push_back({entry_at(drive, joined(directory, host_name)), std::move(host_name), match});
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

std::optional<std::string> host_directory(HostDrive& drive, const std::vector<Component>& components) {
  std::string path(kStartDirectory);
  for (const auto& component : components) {
    const auto found = reached_entry(drive, path, component, EntryKind::Directory);
    if (!found || found->kind != EntryKind::Directory) return std::nullopt;
    path = found->path;
  }
  return path;
}

std::string new_host_name(const HostDrive& drive, const NormalizedName& name, const Component& last) {
  if (auto deleted = drive.deleted_host_name(name.text)) return *deleted;
  return upper_name(last.typed) == last.normalized ? last.typed : last.normalized;
}

std::optional<HostFile> regular_file(HostDrive& drive, const std::string& path, std::string normalized_name) {
  const auto status = stat_of(drive, path);
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  return HostFile{path, {std::move(normalized_name), status->st_dev, status->st_ino},
                  (status->st_mode & 0222) == 0};
}

std::vector<HostFile> matching_files(HostDrive& drive, const std::string& directory, const SplitName& split) {
  std::vector<HostFile> files;
  for (const auto& host_name : directory_names(drive, directory)) {
    const auto short_name = short_form(host_name);
    if (!short_name || !matches_pattern(split.last.normalized, *short_name)) continue;
    if (auto file = regular_file(drive, joined(directory, host_name), split.directory_text + *short_name))
      files.push_back(std::move(*file));
  }
  return files;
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
  const auto directory = host_directory(drive, split.directories);
  if (!directory) raise_error(ErrorNumber::PathNotFound);
  if (split.last.normalized.empty()) return entry_at(drive, *directory);
  const auto found = reached_entry(drive, *directory, split.last, EntryKind::RegularFile);
  if (found) return *found;
  return {joined(*directory, new_host_name(drive, name, split.last)), EntryKind::Missing, false};
}

HostEntry find_rename_target(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                             std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name, typed_name);
  const auto directory = host_directory(drive, split.directories);
  if (!directory) raise_error(ErrorNumber::PathNotFound);
  const auto deleted = drive.deleted_host_name(name.text);
  if (!split.last.normalized.empty() && deleted) {
    std::string path = joined(*directory, *deleted);
    if (!stat_of(drive, path)) return {std::move(path), EntryKind::Missing, false};
  }
  return find_host_entry(drive, name, typed_name);
}

std::vector<HostFile> find_host_files(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                                      std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name, typed_name);
  const auto directory = host_directory(drive, split.directories);
  if (!directory) return {};
  if (name.has_pattern) return matching_files(drive, *directory, split);
  const auto found = reached_entry(drive, *directory, split.last, EntryKind::RegularFile);
  if (!found) return {};
  auto file = regular_file(drive, found->path, name.text);
  if (!file) return {};
  return {std::move(*file)};
}

HostEntry host_path_entry(HostDrive& drive, const std::string& path) {
  if (stat_of(drive, path)) return entry_at(drive, path);
  // A directory on the way that may not be searched: as a DOS name's look-up there.
  if (errno == EACCES) raise_error(ErrorNumber::PathFileAccessError);
  const auto directory = stat_of(drive, parent_path(path));
  if (!directory || !S_ISDIR(directory->st_mode)) raise_error(ErrorNumber::PathNotFound);
  return {path, EntryKind::Missing, false};
}

}  // namespace korvane
