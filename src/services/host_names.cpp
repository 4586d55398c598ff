// Where a normalised name lands in the host's file system: drive C: is the
// start directory, and each component reaches the host entry whose short
// form it is. The delete and rename of file_names resolve their names here.
#include "services/host_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "services/runtime_errors.hpp"
#include "services/short_component.hpp"

namespace korvane {
namespace {

constexpr RunTimeError kDeviceUnavailable = 68;
constexpr RunTimeError kPathNotFound = 76;
constexpr char kHostDrive = 'C';
constexpr std::size_t kRootLength = 3;  // "C:\"
constexpr std::string_view kStartDirectory = ".";

int start_fd = -1;

// Host names of the files delete_file removed, by normalised name with "/"
// written as "\": the file that takes the place of a deleted one (the work
// file renamed to the target's name) keeps the host name the user had.
std::map<std::string, std::string, std::less<>> deleted_host_names;

int open_directory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) raise_error(kDeviceUnavailable);
  return fd;
}

std::string joined(const std::string& directory, std::string_view name) {
  if (directory == kStartDirectory) return std::string(name);
  return directory + "/" + std::string(name);
}

std::string_view base_name(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

// A normalised name taken apart at its separators.
struct SplitName {
  std::vector<std::string> directories;
  std::string last;            // empty when the name ends with a separator
  std::string directory_text;  // the normalised text up to the last separator
};

SplitName split_name(const NormalizedName& name) {
  const std::string& text = name.text;
  if (text.size() < kRootLength || text[0] != kHostDrive) raise_error(kDeviceUnavailable);
  const std::size_t last_separator = text.find_last_of("\\/");
  SplitName split{{}, text.substr(last_separator + 1), text.substr(0, last_separator + 1)};
  for (std::size_t start = kRootLength; start <= last_separator;) {
    const std::size_t end = text.find_first_of("\\/", start);
    split.directories.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return split;
}

// Symlinks are followed: what counts is what an open would reach. A link
// that leads nowhere is an entry all the same, just not a file.
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat status {};
  if (fstatat(start_directory_fd(), path.c_str(), &status, 0) != 0) return std::nullopt;
  return status;
}

HostEntry entry_at(const std::string& path) {
  const auto status = stat_of(path);
  if (!status) return {path, EntryKind::Other, false};
  const EntryKind kind = S_ISREG(status->st_mode)   ? EntryKind::RegularFile
                         : S_ISDIR(status->st_mode) ? EntryKind::Directory
                                                    : EntryKind::Other;
  return {path, kind, (status->st_mode & 0222) == 0};
}

// The names in a directory, in byte order; none when it cannot be read.
std::vector<std::string> directory_names(const std::string& directory) {
  const int fd = openat(start_directory_fd(), directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return {};
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

struct Candidate {
  HostEntry entry;
  bool exact;  // the host name upper-cased is the component without a cut
};

bool ranks_before(const Candidate& a, const Candidate& b, EntryKind wanted) {
  return std::pair(a.entry.kind != wanted, !a.exact) < std::pair(b.entry.kind != wanted, !b.exact);
}

// The entry a component reaches in `directory`. The names come in byte
// order and only a better rank displaces the first found, so the same
// name always reaches the same entry.
std::optional<Candidate> best_candidate(const std::string& directory, std::string_view component,
                                        EntryKind wanted) {
  std::optional<Candidate> best;
  for (const auto& host_name : directory_names(directory)) {
    if (short_form(host_name) != component) continue;
    const Candidate candidate{entry_at(joined(directory, host_name)), upper_name(host_name) == component};
    if (!best || ranks_before(candidate, *best, wanted)) best = candidate;
  }
  return best;
}

std::optional<std::string> host_directory(const std::vector<std::string>& components) {
  std::string path(kStartDirectory);
  for (const auto& component : components) {
    const auto found = best_candidate(path, component, EntryKind::Directory);
    if (!found || found->entry.kind != EntryKind::Directory) return std::nullopt;
    path = found->entry.path;
  }
  return path;
}

std::string_view typed_last_component(std::string_view typed_name) {
  const std::size_t separator = typed_name.find_last_of("\\/");
  if (separator != std::string_view::npos) return typed_name.substr(separator + 1);
  if (typed_name.size() >= 2 && typed_name[1] == ':') return typed_name.substr(2);
  return typed_name;
}

std::string new_host_name(const NormalizedName& name, std::string_view component, std::string_view typed_name) {
  const auto deleted = deleted_host_names.find(comparable_name(name.text));
  if (deleted != deleted_host_names.end()) return deleted->second;
  const std::string_view typed = typed_last_component(typed_name);
  return upper_name(typed) == component ? std::string(typed) : std::string(component);
}

std::optional<HostFile> regular_file(const std::string& path, std::string normalized_name) {
  const auto status = stat_of(path);
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  return HostFile{path, {std::move(normalized_name), status->st_dev, status->st_ino},
                  (status->st_mode & 0222) == 0};
}

std::vector<HostFile> matching_files(const std::string& directory, const SplitName& split) {
  std::vector<HostFile> files;
  for (const auto& host_name : directory_names(directory)) {
    const auto short_name = short_form(host_name);
    if (!short_name || !matches_pattern(split.last, *short_name)) continue;
    if (auto file = regular_file(joined(directory, host_name), split.directory_text + *short_name))
      files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace

std::string parent_path(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string(kStartDirectory) : std::string(path.substr(0, slash));
}

int start_directory_fd() {
  if (start_fd < 0) start_fd = open_directory(std::string(kStartDirectory));
  return start_fd;
}

void set_start_directory_for_tests(std::string_view path) {
  if (start_fd >= 0) close(start_fd);
  start_fd = path.empty() ? -1 : open_directory(std::string(path));
  deleted_host_names.clear();
}

HostEntry find_host_entry(const NormalizedName& name, std::string_view typed_name, std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name);
  const auto directory = host_directory(split.directories);
  if (!directory) raise_error(kPathNotFound);
  if (split.last.empty()) return entry_at(*directory);
  const auto found = best_candidate(*directory, split.last, EntryKind::RegularFile);
  if (found) return found->entry;
  return {joined(*directory, new_host_name(name, split.last, typed_name)), EntryKind::Missing, false};
}

HostEntry find_rename_target(const NormalizedName& name, std::string_view typed_name,
                             std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name);
  const auto directory = host_directory(split.directories);
  if (!directory) raise_error(kPathNotFound);
  const auto deleted = deleted_host_names.find(comparable_name(name.text));
  if (!split.last.empty() && deleted != deleted_host_names.end()) {
    std::string path = joined(*directory, deleted->second);
    if (!stat_of(path)) return {std::move(path), EntryKind::Missing, false};
  }
  return find_host_entry(name, typed_name);
}

std::vector<HostFile> find_host_files(const NormalizedName& name, std::source_location where) {
  const ServiceCall call(where);
  const SplitName split = split_name(name);
  const auto directory = host_directory(split.directories);
  if (!directory) return {};
  if (name.has_pattern) return matching_files(*directory, split);
  const auto found = best_candidate(*directory, split.last, EntryKind::RegularFile);
  if (!found) return {};
  auto file = regular_file(found->entry.path, name.text);
  if (!file) return {};
  return {std::move(*file)};
}

void note_deleted_host_file(std::string_view normalized_name, std::string_view host_path) {
  deleted_host_names.insert_or_assign(comparable_name(normalized_name), std::string(base_name(host_path)));
}

}  // namespace korvane
