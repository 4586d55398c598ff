// Where a normalised name lands in the host's file system. Drive C: is the
// directory korvane was started in. Each component of a name, directories
// included, reaches one host entry or none, in this order:
//   1. the entry named exactly as the component was typed;
//   2. else the entry named exactly as the normalised component;
//   3. else the one entry whose short form (its name upper-cased and cut,
//      see short_form) is the normalised component; more than one such
//      entry is ambiguous and raises 64, before anything is opened.
// The kind wanted (a regular file for the last component, a directory on
// the way) goes before any other kind: the steps run over the entries of
// that kind first, then over the rest. An entry of another kind found by
// step 1 or 2 gives way only to one whose name differs from it in letter
// case alone. A symbolic link in the last component is a link, of no kind
// wanted, whatever it leads to; on the way it counts as what it leads to.
// Host names without a short form are unreachable. A directory
// on the way that the user may not read (list or search) raises 75
// wherever a name is looked up in it. The directories are walked by their
// descriptors: each is listed through its own, the entry chosen there, and
// the next opened relative to it, so that what a name was chosen from and
// what is later done with it are one directory, whatever happens to the
// path meanwhile.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_files.hpp"
#include "host/host_entries.hpp"
#include "names/dos_names.hpp"
#include "names/host_drive.hpp"

namespace korvane {

/// The identity of an open file, for telling whether two names meet.
struct FileIdentity {
  std::string normalized_name;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

/// A SymbolicLink is a link in the last component, which korvane never
/// follows; a link on the way to it counts as what it leads to.
enum class EntryKind { Missing, RegularFile, Directory, SymbolicLink, Other };

struct HostEntry {
  /// Relative to the start directory, host names joined by "/": the entry
  /// found, or the name a new entry of this name gets ("." for the start
  /// directory itself). For the user's eyes and for comparisons: nothing
  /// is reached by it.
  std::string path;
  EntryKind kind = EntryKind::Missing;
  bool read_only = false;  // no write permission bit at all
  /// The directory that holds the entry, opened once, the path the user
  /// knows it by, and the entry's name in it ("." for a directory reached
  /// as a whole).
  SharedDirectory directory;
  std::string directory_path;
  std::string name;
  /// The entry itself, a link as the link, as it was found; none for a
  /// missing one.
  std::optional<FileId> id;
};

/// The directory that holds the entry at `path` ("." for the start
/// directory, "/" for an entry of the root).
std::string parent_path(std::string_view path);

/// Resolves, on `drive`, a normalised name that `typed_name` normalised to. A directory
/// of the path that does not exist raises 76, an ambiguous component 64. A
/// new entry takes the last component as typed when that already is a short
/// name, case kept, and the normalised component otherwise, or the host name
/// of a file of the same normalised name that delete_file removed last.
HostEntry find_host_entry(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                          std::source_location where = std::source_location::current());

/// Where rename_file puts a file of this name. A file of the same normalised
/// name that delete_file removed leaves its host entry free; while it is,
/// that entry is the target, even when another host name now cuts to the
/// same short form: the work file takes exactly the place of the target it
/// replaces. Otherwise as find_host_entry.
HostEntry find_rename_target(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                             std::source_location where = std::source_location::current());

/// A regular file that a normalised name designates.
struct HostFile {
  std::string path;       // as in HostEntry
  FileIdentity identity;  // its normalised name is the one the file is reached by
  bool read_only = false;
  SharedDirectory directory;  // as in HostEntry
  std::string name;
};

/// The regular files a normalised name designates: the one it reaches, or,
/// with a pattern in its last component, every match in its directory, in
/// byte order of the host names. None when a directory of the path is
/// missing or the name ends with a separator; an ambiguous component
/// raises 64. `typed_name` as for find_host_entry, so that a delete reaches
/// the file an open of the same name reached.
std::vector<HostFile> find_host_files(HostDrive& drive, const NormalizedName& name, std::string_view typed_name,
                                      std::source_location where = std::source_location::current());

/// The entry at a host path as given, relative to the start directory or
/// absolute, with no DOS-name look-up: what an open would reach there. Its
/// directory is opened once, following links as a path does. A directory
/// of the path that does not exist raises 76, one that may not be searched
/// 75.
HostEntry host_path_entry(HostDrive& drive, const std::string& path);

/// What the entry `name` of `directory` (known to the user as
/// `directory_path`) holds now, the entry known as `path`: with its links
/// Kept, a file's name as it is opened; Followed, a directory on the way.
HostEntry entry_in(const SharedDirectory& directory, const std::string& directory_path, const std::string& path,
                   const std::string& name, Links links);

/// How the path of a directory held open stands now.
enum class DirectoryReach { Same, Gone, Other, Unseen };  // Unseen: the look failed (errno says why)

/// Whether `path`, looked up from the start directory, still reaches the
/// directory open on `directory`: a comparison, never a look-up to act on.
DirectoryReach directory_reached(HostDrive& drive, const std::string& path, const HostHandle& directory);

}  // namespace korvane
