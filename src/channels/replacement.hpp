// How a file is replaced in place by a work file written beside it, so that
// the replaced file is never lost, never leaked and nothing else is written,
// whatever other programs and other users do meanwhile. One Replacement does
// it for one target, through the descriptors it holds: the target's own (the
// file the channel opened, so that no step looks its name up again to find
// it or to read its attributes) and the target's directory, in which it
// makes, swaps and removes entries and which it commits. The names are looked
// at only to check that they still hold the files this replacement is about.
// The whole rule:
//
// 1. Lock (create_work_file). Before the work file is touched, the directory
//    must open for reading (for its lock and its commit; else 75), the
//    target is locked (flock on its own descriptor, exclusive, not waiting)
//    and its name must still hold it; then the directory is locked too, for
//    as long as the one HEX.WRK there is ours: two conversions in one
//    directory would share it. A second conversion of the same file, or of
//    any file in the same directory, meets a lock and ends with 70 before it
//    changes anything; a lock refused for another reason is 75. The locks die
//    with the process, so a killed run blocks nobody; a file system that
//    keeps no locks protects nothing with them, and the conversion goes on.
// 2. Create (create_work_file). The work file is the entry named exactly
//    HEX.WRK in the target's directory. Whatever has that name is removed as
//    an entry, never opened through: a symbolic link, a file with other
//    links, a FIFO. Then an exclusive create that follows no link makes a new
//    file readable and writable by its owner only, since it will hold the
//    target's contents. A directory or a file without any write bit of that
//    name is refused with 75, and a file open on a channel with 55, as an
//    open of it would be.
// 3. Write. The channels write the work file; its commit is left to step 4.
//    The target was measured when the replacement was made; the conversion
//    reads it only up to that length and asks check_unchanged after its last
//    read: a target whose size or times changed meanwhile was changed by
//    another program, and the conversion stops with 70. What stays unseen is
//    a rewrite of the same size within one tick of the file system's clock.
// 4. Replace (replace). The target's name passes the checks a delete makes
//    (53, 55, 75), still holds the file this replacement locked (70), and
//    that file is unchanged (70); the work file's name still holds the work
//    file (53, as a missing work file). The work file takes the target's
//    owner and group where the host allows, then its extended attributes and
//    access list, then its permission bits, all read from the target's own
//    descriptor, so that at no moment can anyone read it who could not read
//    the target; then it is committed, once. It and the target's entry are
//    swapped in one step, and what now has the work file's name must be the
//    entry this replacement saw at the start (for a linked target the link
//    itself), what has the target's name the work file: else the swap is
//    undone, nothing of theirs removed, and 70.
//    Then the old entry goes, and the directory is committed. A file system
//    that cannot swap two entries gets a plain rename right after the last
//    check instead, which leaves that one moment to another program.
//
// So a crash at any moment leaves the untouched target (with a partial or
// complete work file beside it), or the complete result under the target's
// name, with the old target under the work file's name or gone; there is no
// instant without a file of the target's name. The work file lies in the
// target's own directory, so neither the swap nor the rename crosses file
// systems.
#pragma once

#include <string>

#include "host/host_files.hpp"
#include "names/target.hpp"

namespace korvane {

class Replacement {
 public:
  /// For `target`, open on `target_file`, as it is now.
  Replacement(const Target& target, const HostHandle& target_file);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  /// Steps 1 and 2: a new, empty, private work file, open with `access`.
  /// Raises 70, 55 and 75 as above; a failure of the create itself is
  /// returned, for the caller to judge as any create.
  OpenResult create_work_file(Access access);

  /// The work file's name and entry.
  const Target& work_file() const { return work_file_; }

  /// Raises 70 when the target, still under its name, has another size or
  /// other times than when the replacement was made: another program
  /// changed it. A target no longer under its name is left to replace().
  void check_unchanged() const;

  /// Whether the target, still under its name, changed so since the
  /// replacement was made; false once it was replaced.
  bool target_changed() const;

  /// Step 4, once every channel on the two files is closed and reset.
  void replace();

 private:
  void lock();
  void lock_or_raise(const HostHandle& file);
  bool names_target() const;
  bool stamp_changed() const;
  void swap_entries();

  std::string target_key_;
  std::string target_path_;  // relative to the start directory, as the user knows it
  std::string target_name_;  // in the directory
  std::string work_name_;
  HostHandle directory_;       // for the entries in it
  HostHandle directory_lock_;  // open for reading: the lock and the commit
  FileId target_id_;
  FileId entry_id_;  // of the target's own entry: for a link, the link
  HostHandle target_;  // the target, read-only where it may be read
  FileStamp stamp_;
  bool locked_ = false;
  FileId work_id_;  // the work file made last
  Target work_file_;
};

}  // namespace korvane
