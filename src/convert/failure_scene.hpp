// The scene of a failed conversion: what the conversion had done (the name,
// the work file's place, whether the replacement had begun) and what the
// file system holds at the end, observed once after the failure. Both
// fronts tell the user from it and from the error alone, never from what
// the conversion meant to do; the words are in convert/failure_causes.hpp
// and beside each front's line. A failure never changes the target before
// its replacement begins, so a target that is still there when the
// replacement had not begun is the user's file as it was.
#pragma once

#include <cstdint>
#include <string>

#include "channels/replacement.hpp"
#include "host/entry_looks.hpp"

namespace korvane {

/// Why a typed name reached no host entry. LeavesDrive is a bad name (64)
/// whose ".." climbs above drive C:'s root; ProtectedLink a symbolic link
/// on the way that the system refuses to follow for this user (75).
enum class NameFault {
  None, BadForm, LeavesDrive, Pattern, Ambiguous, NoDrive, NoDirectory, UnreadableDirectory, ProtectedLink
};

/// What a front's line is built from.
struct FailureScene {
  std::string typed_name;           // the target as typed; empty when none was
  std::string target_path;          // its host path, "" when the name reaches none
  EntryState target = EntryState::Missing;
  std::string target_link;          // what a symbolic link under the name holds
  bool target_immutable = false;    // chattr +i
  bool target_append_only = false;  // chattr +a
  bool target_named_work_file = false;  // the target's own name in its directory is HEX.WRK
  NameFault name_fault = NameFault::None;
  std::string protected_link;       // the link of a ProtectedLink, by its path
  bool name_unresolved = false;     // the look-up of the name failed for another reason: nothing was seen
  bool device_name = false;         // SCRN:, LPT1: and the like
  EntryState work_file = EntryState::Missing;
  bool work_file_immutable = false;    // HEX.WRK in the way: chattr +i
  bool work_file_append_only = false;  // or chattr +a
  std::uint64_t work_size = 0;
  bool replacing = false;           // the result was complete and the replacement had begun
  bool negative_pair = false;       // the decoder's last pair was one below zero ("-5")
  bool target_unreadable = false;   // the user may not read the target
  bool directory_unreadable = false;  // the user may not list or search the target's directory
  bool directory_unwritable = false;
  bool read_only_file_system = false;
  bool target_changed = false;      // another program changed the target since it was opened
  // A shell command's: a work file of its own, removed after a failure,
  // and a lock on the target alone.
  bool private_work_file = false;
  HeldLock held_lock = HeldLock::None;  // another program held a lock to the end of the wait
  ReplacementStage stage = ReplacementStage::NotBegun;  // how far the replacement got
  NamesHeld names;                   // once the names were swapped: what each holds at the end
  std::string work_name;             // the work file's name beside the target: HEX.WRK, or a command's own
  std::string left_work_file;        // a named work file that could not be removed or checked
};

struct Conversion;
struct ConversionValues;

/// The scene at the end of a conversion, from what it did and what the
/// file system holds now.
FailureScene observe_failure_scene(const Conversion& conversion);

/// The scene of a failed conversion of a stream, told by `name` where a
/// file's name would stand: there is no file, only what was decoded.
FailureScene observe_stream_failure_scene(std::string name, const ConversionValues& values);

}  // namespace korvane
