// How a file is replaced in place by a work file written beside it, so that
// the replaced file is never lost, never leaked and nothing else is written.
// One Replacement does it for one target, through the descriptors it holds:
// the target's own (the file the channel opened, so that no step looks its
// name up again to find it) and the target's directory, in which it makes
// the work file and renames it. The names are looked at only to check that
// they still hold the files the replacement is about. The whole rule:
//
// 1. Lock (create_work_file). Before the work file is touched, the target
//    is locked (flock on its own descriptor, exclusive, not waiting) and its
//    name must still hold it; then the directory is locked too, for as long
//    as the one HEX.WRK there is ours: two conversions in one directory
//    would share it. A second conversion of the same file, or of any file in
//    the same directory, meets a lock and ends with 70 before it changes
//    anything; the locks die with the process, so a killed run blocks nobody.
//    A host that keeps no locks protects nothing with them, and a directory
//    that may not be read cannot be locked; the conversion goes on without.
// 2. Create (create_work_file). Whatever entry has the work file's name is
//    removed as an entry, never opened through: a symbolic link, a file with
//    other links, a FIFO. Then an exclusive create that follows no link
//    makes a new file readable and writable by its owner only, since it
//    holds the target's contents. A directory or a file without any write
//    bit of that name is refused with 75, and a file open on a channel with
//    55, as an open of it would be.
// 3. Commit (channel_close: reset_channels). The channels write the work
//    file; the reset commits every file written since the last one.
// 4. Replace (replace). The target's name passes the checks a delete makes
//    (53, 55, 75) and still holds the file this replacement locked: a file
//    another program put in its place is not overwritten (70); the work
//    file's name still holds the work file: one in its place is not moved
//    (53, as a missing work file). The work file takes the target's
//    permission bits, owner and group where the host allows, and extended
//    attributes, read from the target's own descriptor, is committed, and
//    is renamed over the target in one step; then the directory is
//    committed and the locks released.
//
// So a crash at any moment leaves either the untouched target (with a
// partial or complete work file beside it) or the complete result under
// the target's name, and there is no instant without a file of that name.
// The work file lies in the target's own directory (names/target.hpp), so
// the rename never crosses file systems.
#pragma once

#include <string>

#include "host/host_files.hpp"
#include "names/target.hpp"

namespace korvane {

class Replacement {
 public:
  /// For `target`, open on `target_file`, and its work file `work_file`.
  Replacement(const Target& target, const HostHandle& target_file, Target work_file);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  /// Steps 1 and 2: a new, empty, private work file, open with `access`.
  /// Raises 70, 55 and 75 as above; a failure of the create itself is
  /// returned, for the caller to judge as any create.
  OpenResult create_work_file(Access access);

  /// The work file's name and entry.
  const Target& work_file() const { return work_file_; }

  /// Step 4, once every channel on the two files is closed and reset.
  void replace();

 private:
  void lock();
  bool names_target() const;

  std::string target_key_;
  std::string target_path_;  // relative to the start directory, as the user knows it
  std::string target_name_;  // in the directory
  std::string work_name_;
  HostHandle directory_;
  HostHandle directory_lock_;  // open while the directory is locked
  FileId target_id_;
  HostHandle target_;  // the target, read-only where it may be read
  bool locked_ = false;
  FileId work_id_;  // the work file made last
  Target work_file_;
};

}  // namespace korvane
