// Where a normalised name lands in the host's file system. Drive C: is the
// directory korvane was started in. A component reaches the host entry whose
// name, upper-cased and cut to the short form, equals it: a regular file
// before anything else, an exact upper-case match before a cut one, then
// the first in byte order. Host names without a short form are unreachable.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "services/file_names.hpp"

namespace korvane {

enum class EntryKind { Missing, RegularFile, Directory, Other };

struct HostEntry {
  /// Relative to the start directory, host names joined by "/": the entry
  /// found, or the name a new entry of this name gets.
  std::string path;
  EntryKind kind = EntryKind::Missing;
  bool read_only = false;  // no write permission bit at all
};

/// The start directory, open for the *at() calls.
int start_directory_fd();

/// Resolves a normalised name that `typed_name` normalised to. A directory
/// of the path that does not exist raises 76. A new entry takes the last
/// component as typed when that already is a short name, case kept, and the
/// normalised component otherwise, or the host name of a file of the same
/// normalised name that delete_file removed last.
HostEntry find_host_entry(const NormalizedName& name, std::string_view typed_name,
                          std::source_location where = std::source_location::current());

}  // namespace korvane
