// What the file system holds under a name, looked at through a directory
// descriptor after a conversion failed: what the entry is, how large, whether
// it is immutable or append-only, what this user may do with it, and whether
// its file system takes writes. Only
// looks: nothing here opens, changes or raises, and a look that fails
// answers no: missing, not allowed, not read-only.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

/// What a host entry turned out to be.
enum class EntryState { Missing, File, ReadOnlyFile, Directory, NamedPipe, Device, Socket, SymbolicLink };

struct EntryLook {
  EntryState state = EntryState::Missing;
  std::uint64_t size = 0;  // 0 when nothing is there
  std::string link;        // what a symbolic link holds, as it holds it
  // The file's own attributes (chattr +i, +a), where its file system tells
  // them: nobody may rename or remove such a file, root neither.
  bool immutable = false;
  bool append_only = false;
};

/// The entry `name` in the directory itself, as an open of a file's name
/// finds it: a symbolic link is a SymbolicLink, whatever it leads to.
EntryLook look_at_entry(int directory_fd, const std::string& name);

// The rights are judged by the effective ids, as an open is.

/// Whether this user may read the entry `name` itself (a link is no file
/// to read, and korvane reads none through it).
bool may_read_entry(int directory_fd, const std::string& name);

/// Whether this user may list and search the directory itself.
bool may_list_directory(int directory_fd);

/// Whether this user may make and remove entries in the directory.
bool may_write_directory(int directory_fd);

/// Whether the system refuses to follow symbolic links that a user does not
/// own in directories that others may write (fs.protected_symlinks).
bool links_protected();

/// Whether the symbolic link `name` of the directory is one that protection
/// refuses to follow for this user: a link in a sticky directory that
/// anyone may write, owned neither by this user nor by the directory's
/// owner.
bool link_refused_by_protection(int directory_fd, const std::string& name);

/// Whether the file system that holds the open file or directory is
/// mounted read-only.
bool on_read_only_file_system(int fd);

}  // namespace korvane
