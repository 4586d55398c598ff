// How a file is replaced in place by a work file written beside it, so that
// the replaced file is never lost, never leaked and nothing else is written,
// whatever other programs and other users do meanwhile. One Replacement does
// it for one target, through the descriptors it holds: the target's own (the
// file the channel opened, so that no step looks its name up again to find
// it or to read its attributes), the target's directory, opened once when
// the name was resolved and shared with the Target (names/target.hpp), in
// which it makes, swaps and removes entries and which it commits, and, for a
// private work file, the work file's own. The names are looked at only to
// check that they still hold the files this replacement is about; the path
// of the directory, from the start directory, is only compared with the
// directory held, never used to reach anything. The target's name is opened
// and looked at as itself, never through a symbolic link: a link found
// there is refused before anything is made (channels/channel_open.hpp), and
// one put there later is another program's entry in the file's place (70).
//
// The front end chooses the work file's kind (WorkFilePolicy):
// - Shared, the menu's: the entry named exactly HEX.WRK in the target's
//   directory. Every conversion in that directory uses the same name, so
//   the directory is locked with the target, and a work file left after a
//   failure stays there until the next conversion in the directory needs
//   the name.
// - Private, the shell commands': a file of this replacement's own, without
//   a name until just before the swap; conversions side by side in one
//   directory never meet, nothing is locked but the target, and no name of
//   the user's is touched. Under a name it is removed with the replacement
//   unless it was swapped in (step 5).
//
// The whole rule:
//
// 1. Lock (create_work_file; for a private work file lock_target, before
//    the target is read). Before the work file is touched, the directory
//    must open for reading (for its lock and its commit; else 75), the
//    target is locked (on its own descriptor an exclusive flock and a
//    whole-file lock of that open file description, so that a lock of any
//    kind another program holds is met: lock_host_file) and its name must
//    still hold it. Shared: the lock is not waited for, and the
//    directory is locked too, for as long as the one HEX.WRK there is ours:
//    two conversions in one directory would share it. A second conversion of
//    the same file, or of any file in the same directory, meets a lock and
//    ends with 70 before it changes anything. Private: the target's lock is
//    waited for up to kPrivateLockWait; a second conversion of the same file
//    waits for the first, and ends with 70 (lock_held_elsewhere)
//    when it is still held then. When the first replaced the target
//    meanwhile, lock_target says so: the caller opens the name again and
//    converts what it holds now. The target's stamp (step 3) is taken again
//    once it is locked, as nothing was read of it before. A lock refused for
//    another reason is 75. The locks die with the process, so a killed run
//    blocks nobody; a file system that keeps no locks protects nothing with
//    them, and the conversion goes on.
// 2. Create (create_work_file). Shared: whatever has the name HEX.WRK is
//    removed as an entry, never opened through: a symbolic link, a file
//    with other links, a FIFO. Then an exclusive create that follows no link
//    makes a new file readable and writable by its owner only, since it will
//    hold the target's contents. A directory or a file without any write bit
//    of that name is refused with 75, and a file open on a channel with 55,
//    as an open of it would be.
//    Private: an unnamed file (O_TMPFILE) in the target's directory,
//    readable and writable by its owner only. Where the file system makes
//    none, the same exclusive create of a hidden name of its own,
//    `.NAME.korvane-XXXXXX` (the target's NAME, cut to fit; six random
//    letters and digits, drawn again while the name is taken), noted at once
//    for the ending signals (host/ending_signals.hpp). The dot keeps the name
//    out of ls and of the shell's patterns, so that no later command takes
//    a work file for a file to convert; the target's name says whose it is
//    should a SIGKILL leave it, and "korvane" who made it.
// 3. Write. The channels write the work file; its commit is left to step 4.
//    The target was measured when the replacement was made; the conversion
//    reads it only up to that length and asks check_unchanged after its last
//    read: a target whose stamp (size, times, mode, owner, group) changed
//    meanwhile was changed by another program, and the conversion stops
//    with 70. What stays unseen is a rewrite of the same size within one
//    tick of the file system's clock.
// 4. Replace (replace). The directory's path still reaches the directory
//    held (gone: 53, another in its place: 70); the target's name passes the
//    checks a delete makes (53, 55, 75), still holds the file this
//    replacement locked (70), and that file is unchanged (70); a named work
//    file's name still holds the work file (53, as a missing work file; an
//    unnamed one nobody can reach).
//    The work file takes the target's owner and group where the host allows,
//    then its extended attributes and access list, then its permission bits,
//    all read from the target's own descriptor, so that at no moment can
//    anyone read it who could not read the target; then it is committed,
//    once. For a private work file the ending signals wait from here until
//    the old entry is gone: an unnamed work file takes its hidden name now
//    (as in step 2, linked through /proc/self/fd) and is noted for them.
//    Right before the swap, after the commit, the slowest step, comes the
//    last look: the target's entry is still the one seen at the start and
//    the target's stamp (size, times, mode, owner, group) still the one
//    taken then (70). It and the target's entry are swapped in one step.
//    From then on the replacement goes by what the two names are seen to
//    hold (entries looked at where they are, never through a link): the
//    target's name should hold the work file, the work file's name the
//    entry seen at the start, and the old file's stamp, but for the change
//    time that the swap itself moves on, should be the one taken at the
//    start. As seen so, the old entry goes, and the directory is committed.
//    Otherwise:
//    - a look that fails raises the medium's error and nothing is undone:
//      nothing may be undone on what could not be seen;
//    - another program's file under the work file's name (put under the
//      target's name just before the swap, which carried it over) goes
//      back to the target's name by a second swap: 70;
//    - the old file changed since the last look (a write that would go
//      with it): the swap is undone, and then looked at as above, so that
//      a file another program put under the target's name meanwhile ends
//      under the target's name again: 70;
//    - the old file's new name already gone, the old file unchanged:
//      another program removed it, and nothing is lost; the replacement
//      goes on to the commit;
//    - anything else is another program's doing that korvane leaves as it
//      is: 70.
//    Nothing another program put under either name is ever removed, and
//    whatever the outcome, names_held() tells what each name holds for the
//    failure's line. A file system that cannot swap two entries gets a
//    plain rename right after the last look instead, which leaves that one
//    moment to another program and cannot be undone. stage() tells how far
//    this step got.
// 5. End (private only). A private work file still under its name when the
//    replacement ends without the swap is removed, and only while its name
//    holds that very file (device and inode); the front end has it done
//    before it tells the failure (end_without_swap), so that a work file
//    that could not be removed, or whose name could not be checked, is
//    named in the failure's line. The removal needs no memory, and the name
//    is noted before anything after its making can throw: memory that runs
//    out leaves no work file either. An ending signal does the same and
//    then ends the process as the signal would; since the signals wait
//    over the naming, the swap and the removal of the old entry, they find
//    the target as it was or completely converted.
//
// So a crash at any moment leaves the untouched target (with a partial or
// complete work file beside it), or the complete result under the target's
// name, with the old target under the work file's name or gone; there is no
// instant without a file of the target's name. A private work file is beside
// the target only after a SIGKILL between its naming and the removal of the
// old entry (or at any moment where it has a name from the start), and an
// unnamed one goes with the process. The work file lies in the target's own
// directory, so neither the swap nor the rename crosses file systems.
//
// What stays unseen: a writer that holds the old file open and writes after
// the last look before the swap, or after the look that follows it (its
// bytes go with the old file, and the conversion ends well); a change that
// moves only the old file's change time right after the swap, which the
// swap itself moves too; a change of its extended attributes or access
// list after the swap; and a rewrite of the same size within one tick of
// the file system's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/host_files.hpp"
#include "host/host_locks.hpp"
#include "host/host_entries.hpp"
#include "names/target.hpp"

namespace korvane {

enum class WorkFilePolicy { Shared, Private };

/// How long a private work file's replacement waits for the target's lock.
inline constexpr std::chrono::milliseconds kPrivateLockWait{2000};

/// Which of step 1's locks another program held: the target's, or (for a
/// shared work file) its directory's. Who holds it is beyond korvane's
/// sight: another korvane, or any program that locks the file.
enum class HeldLock { None, Target, Directory };

/// How far step 4 got.
enum class ReplacementStage {
  NotBegun,             // the target is as it was
  Exchanged,            // the names were swapped, and perhaps back: names_held() tells what each holds
  SwappedOldEntryLeft,  // the result has the target's name; the old target lies under the work file's
  SwappedNotCommitted,  // the old entry is gone; the directory is not yet committed
  Done,
};

/// What one of the replacement's two names holds when it is looked at.
enum class NameHolds {
  Unseen,     // the look failed
  Nothing,
  OldFile,    // the entry the target's name held at the start
  Result,     // the work file
  OtherFile,  // another program's
};

struct NamesHeld {
  NameHolds target = NameHolds::Unseen;
  NameHolds work_file = NameHolds::Unseen;
  bool operator==(const NamesHeld&) const = default;
};

class Replacement {
 public:
  /// For `target`, open on `target_file`, as it is now; `drive` is the
  /// start directory the target's path is known from.
  Replacement(HostDrive& drive, const Target& target, const HostHandle& target_file, WorkFilePolicy policy);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  /// Step 1 for a private work file, waiting for the lock until `until`:
  /// false when the target's name holds another file by then. Raises 70
  /// and 75 as above.
  bool lock_target(std::chrono::steady_clock::time_point until);

  /// Which lock another program held when step 1 ended for it.
  HeldLock lock_held_elsewhere() const { return held_elsewhere_; }

  /// Steps 1 and 2: a new, empty, private work file, open with `access`.
  /// Raises 70, 55 and 75 as above; a failure of the create itself is
  /// returned, for the caller to judge as any create.
  OpenResult create_work_file(Access access);

  /// The work file's name and entry (for a private one, the name it has or
  /// will have).
  const Target& work_file() const { return work_file_; }

  /// Raises 70 when the target, still under its name, has another stamp
  /// (size, times, mode, owner, group) than when the replacement was made:
  /// another program changed it. A target no longer under its name is left to replace().
  void check_unchanged() const;

  /// Whether the target, still under its name, changed so since the
  /// replacement was made; false once it was replaced.
  bool target_changed() const;

  /// Step 4, once every channel on the two files is closed and reset.
  void replace();

  /// The result's size, read through the work file's descriptor at its
  /// commit.
  std::int64_t result_size() const { return result_size_; }

  ReplacementStage stage() const { return stage_; }

  /// What the target's name and the work file's name hold now. Needs no
  /// memory: it is looked at after a failure of any kind.
  NamesHeld names_held() const;

  /// Whether the result has the target's name now; needs no memory either.
  bool result_in_place() const;

  /// Step 5 now rather than at the end of the replacement, so that a
  /// failure's line can tell what it left; nothing here needs memory.
  void end_without_swap();

  /// The private work file's name in the target's directory when step 5
  /// could not remove it, or could not check that its name still held it.
  bool work_file_left() const { return work_file_left_; }
  const std::string& work_file_name() const { return work_name_; }

 private:
  void lock();
  void lock_or_raise(HostFailure failure, HeldLock which);
  bool names_target() const;
  bool stamp_changed() const;
  void check_directory_reached() const;
  void look_before_exchange() const;
  void rename_work_file_entry();
  void clear_shared_name();
  OpenResult create_private_work_file(Access access);
  void name_work_file();
  HostHandle shared_work_file() const;
  void finish_work_file(const HostHandle& work);
  void swap_entries();
  void settle_exchange();
  void exchange_back();
  void undo_exchange();
  NameHolds holds(const std::string& name) const;
  NameHolds seen_holding(const std::string& name) const;
  void swapped(ReplacementStage stage);
  void note_named(bool named);
  void remove_named_work_file();

  HostDrive& drive_;
  WorkFilePolicy policy_;
  std::string target_key_;
  std::string target_path_;  // relative to the start directory, as the user knows it
  std::string target_name_;  // in the directory
  std::string work_name_;
  SharedDirectory directory_;  // the target's, opened once when its name was resolved
  HostHandle directory_lock_;  // open for reading: the lock and the commit
  FileId target_id_;
  FileId entry_id_;  // of the target's own entry: for a link, the link
  HostHandle target_;  // the target, read-only where it may be read
  FileStamp stamp_;
  bool locked_ = false;
  HeldLock held_elsewhere_ = HeldLock::None;
  FileId work_id_;  // the work file made last
  HostHandle work_;  // a private work file, until it is swapped in
  bool work_named_ = false;  // a private work file under work_name_, to remove should the swap not come
  bool work_file_left_ = false;
  ReplacementStage stage_ = ReplacementStage::NotBegun;
  std::int64_t result_size_ = 0;
  Target work_file_;
};

}  // namespace korvane
