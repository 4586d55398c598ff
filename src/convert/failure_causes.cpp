// The causes, by what the scene shows first and by the error after.
#include "convert/failure_causes.hpp"

#include "host/shown_text.hpp"

namespace korvane {
namespace {

using E = ErrorNumber;

// The default stands for the states that callers rule out first: plain files, missing entries and
// symbolic links. A new kind of entry needs its own case here, or it would be told as "a file".
const char* kind_words(EntryState state) {
  switch (state) {
    case EntryState::Directory: return "a directory";
    case EntryState::NamedPipe: return "a named pipe (FIFO)";
    case EntryState::Device: return "a device";
    case EntryState::Socket: return "a socket";
    default: return "a file";
  }
}

// A link in the target's place is never read through: the file it names is
// converted by that name, or not at all.
std::string link_words(const FailureScene& scene, const std::string& name) {
  return name + " is a symbolic link to " + shown_text(scene.target_link) +
         ", which korvane does not follow: convert that file by its own name";
}

// Whatever has the work file's name goes as an entry, a link too: only an
// entry korvane refuses to remove stands in the way.
bool in_the_way(EntryState work_file) {
  return work_file != EntryState::Missing && work_file != EntryState::SymbolicLink;
}

// What a file's own attributes forbid (chattr +i, +a): nobody may rename
// or remove it. Empty where they forbid nothing.
std::string fixed_words(bool immutable, bool append_only) {
  // A file with both attributes is told as immutable only. Callers use the empty text as the test
  // for "nothing forbidden".
  if (immutable) return "immutable (chattr +i)";
  return append_only ? "append-only (chattr +a)" : "";
}

std::string unreadable_directory_words(const std::string& name) {
  return "a directory on the way to " + name + " may not be read by this user";
}

// The menu's work file has its one name; a command's is its own.
std::string work_file_name(const FailureScene& scene) {
  return scene.private_work_file ? "korvane's work file" : "HEX.WRK";
}

}  // namespace

// A target typed as DATA.BIN and reached as data.bin is shown as "DATA.BIN (data.bin)". A missing
// one is shown as typed, since no host file stands behind the name.
std::string shown_name(const FailureScene& scene) {
  const std::string& path = scene.target_path;
  if (scene.target == EntryState::Missing || path == scene.typed_name) return scene.typed_name;
  return scene.typed_name + " (" + path + ")";
}

bool is_regular(EntryState state) { return state == EntryState::File || state == EntryState::ReadOnlyFile; }

std::string work_file_words() { return "HEX.WRK beside it"; }

std::string work_file_subject(const std::string& name) {
  return "HEX.WRK beside " + name;
}

// The device name is tested before name_fault, so it wins when both are set. An empty optional is
// what cause_kind takes to mean that the name is usable, so each new fault must return words here.
std::optional<std::string> name_fault_words(const FailureScene& scene) {
  const std::string& name = scene.typed_name;
  if (scene.device_name) return name + " is a device name, not a file";
  switch (scene.name_fault) {
    case NameFault::BadForm:
      return name + " is not a name korvane can use (at most 8 characters, a dot and 3; no leading "
             "dot, no second dot, none of \" + , : ; < = > [ ] |)";
    case NameFault::LeavesDrive:
      return name + " leaves drive C: (the directory korvane was started in), which no name can";
    case NameFault::Pattern: return name + " holds * or ?, which names no single file";
    case NameFault::Ambiguous:
      return "more than one file answers to " + name + "; type the name exactly as the file is named";
    case NameFault::NoDrive:
      return "the drive of " + name + " does not exist (drive C: is the directory korvane was started in)";
    case NameFault::NoDirectory: return "a directory in " + name + " does not exist";
    case NameFault::UnreadableDirectory: return unreadable_directory_words(name);
    case NameFault::ProtectedLink:
      return "the symbolic link " + shown_text(scene.protected_link) + " on the way to " + name +
             " lies in a sticky directory that anyone may write and belongs to another user, so the system does not "
             "follow it for this user (fs.protected_symlinks)";
    case NameFault::None: return std::nullopt;
  }
  return std::nullopt;
}

// The first test that matches gives the cause, so the order carries meaning: what stands at the
// target's name comes before most error numbers, and specific scenes come before the general words
// for the same number. The second member of each Cause is changed_nothing, true only for stops
// that come before anything is written.
std::optional<Cause> conversion_cause(ErrorNumber number, const FailureScene& scene) {
  const std::string name = shown_name(scene);
  // 55: the name HEX.WRK beside the target holds the target itself, under
  // that name or beside another, whoever made it.
  const std::string why = ", the name of korvane's work file, and cannot be converted";
  // Both tests take the same error; this one must come first, or a target named HEX.WRK would be
  // told as being the same file as HEX.WRK beside it.
  if (number == E::FileAlreadyOpen && scene.target_named_work_file)
    return Cause{scene.typed_name + " is named HEX.WRK" + why, true};
  if (number == E::FileAlreadyOpen)
    return Cause{scene.typed_name + " is the same file as " + work_file_words() + why, true};
  // A missing target with another error is let through here and by the regular-file test below, so
  // that the later tests can explain it, for example by a directory that may not be written.
  if (scene.target == EntryState::Missing && number == E::FileNotFound)
    return Cause{"no file " + name, true};
  // Holds whatever the error number is. It must precede the next test, which would also catch a
  // link and call it "a file, not a file".
  if (scene.target == EntryState::SymbolicLink) return Cause{link_words(scene, name), true};
  if (!is_regular(scene.target) && scene.target != EntryState::Missing)
    return Cause{name + " is " + kind_words(scene.target) + ", not a file", true};
  // For error PathFileAccessError the work file is looked at before the directory and the target.
  // Its attributes come before its read-only state, so a HEX.WRK that is both immutable and
  // read-only is told as immutable.
  const std::string work_file_fixed = fixed_words(scene.work_file_immutable, scene.work_file_append_only);
  if (number == E::PathFileAccessError && !work_file_fixed.empty())
    return Cause{work_file_subject(name) + " is " + work_file_fixed + " and in the way of the work file", true};
  if (number == E::PathFileAccessError && scene.work_file == EntryState::ReadOnlyFile)
    return Cause{work_file_subject(name) + " is read-only and in the way of the work file", true};
  // Covers directories, pipes, devices and sockets. A missing work file or a link in its place is
  // no obstacle and falls through to the tests on the directory and the target.
  if (number == E::PathFileAccessError && !is_regular(scene.work_file) && in_the_way(scene.work_file))
    return Cause{work_file_subject(name) + " is " + kind_words(scene.work_file) +
                     " in the way of the work file", true};
  // From here the tests follow the order in which a conversion needs its rights: to reach the
  // target, to read it, then to make a work file beside it.
  if (number == E::PathFileAccessError && scene.directory_unreadable) return Cause{unreadable_directory_words(name), true};
  if (number == E::PathFileAccessError && scene.target_unreadable)
    return Cause{name + " may not be read by this user", true};
  if (number == E::PathFileAccessError && scene.directory_unwritable)
    return Cause{"the directory of " + name + " may not be written, so " + work_file_name(scene) +
                     " could not be made there", true};
  if (number == E::PermissionDenied && scene.read_only_file_system)
    return Cause{name + " lies on a read-only file system", true};
  // changed_nothing is false: the check for this runs after the last read of the target, when the
  // work file has already been written to.
  if (number == E::PermissionDenied && scene.target_changed)
    return Cause{"another program changed " + name + " while korvane read it", false};
  // A lock says nothing of who holds it: korvane's own are of the kinds any program takes.
  if (number == E::PermissionDenied && scene.held_lock == HeldLock::Target)
    return Cause{name + " is locked by another program (another korvane, or any program holding a lock on it)", true};
  if (number == E::PermissionDenied && scene.held_lock == HeldLock::Directory)
    return Cause{"the directory of " + name + " is locked by another program (another conversion under way there, "
                 "or any program holding a lock on it)", true};
  // Comes after the two lock tests, so a lock that was seen is told first. What remains is the
  // case in which open_target runs out of time because the name keeps getting a new file.
  if (number == E::PermissionDenied && scene.private_work_file)
    return Cause{name + " was replaced by another program again and again while korvane opened it", true};
  if (number == E::PermissionDenied)
    return Cause{"another korvane, or another program, holds a lock in the directory of " + name, true};
  // rounded_record_number raises this: with a largest record of 2147483647, a transfer that starts
  // at byte 2147483648 is refused. Earlier bytes may have been written by then, so changed_nothing
  // is false.
  if (number == E::BadRecordNumber)
    return Cause{name + " is too large: korvane numbers bytes up to 2147483647", false};
  if (number == E::DiskFull)
    return Cause{"the disk is full (or the file-size limit was reached) while " + work_file_name(scene) + " was written",
                 false};
  const std::string not_hex = name + " is not hex text korvane can decode: ";
  if (number == E::TypeMismatch)
    return Cause{not_hex + "it holds a pair with \"@\", or \"&\" or \"%\" right after a sign", false};
  // Two faults in the text share this error number and only negative_pair tells them apart.
  // Without it, the test further down would blame an item that is too long.
  if (number == E::IllegalFunctionCall && scene.negative_pair)
    return Cause{not_hex + "it holds a pair below zero, a \"-\" before a digit 1 to F", false};
  // An item is cut at 32767 characters: one that could not be held ran out of memory.
  if (number == E::OutOfStringSpace) return Cause{"memory ran out while an item of " + name + " was read", false};
  if (number == E::IllegalFunctionCall)
    return Cause{not_hex + "more than 32767 characters stand without a CR or comma between "
                              "them (lines ended by LF alone run together)", false};
  if (number == E::InputPastEndOfFile)
    return Cause{not_hex + "nothing but blanks follows its last line end or comma", false};
  // No words here means the failure is not the conversion's own, and cause_kind turns the empty
  // result into CauseKind::Medium.
  return std::nullopt;
}

std::string medium_cause(RunTimeError error, const FailureScene& scene) {
  return message_text(error) + " while " + shown_name(scene) + " was converted";
}

// Unlike conversion_cause this one has an answer for every error: what no test matches ends in the
// general sentence with the error's own text.
std::string replacement_cause(ErrorNumber number, const FailureScene& scene) {
  const std::string name = shown_name(scene);
  // Read-only is tested before the attributes, the reverse of the order for the work file in
  // conversion_cause, so a target that is both is told as read-only.
  if (number == E::PathFileAccessError && scene.target == EntryState::ReadOnlyFile) return name + " is read-only";
  const std::string target_fixed = fixed_words(scene.target_immutable, scene.target_append_only);
  if (number == E::PathFileAccessError && !target_fixed.empty()) return name + " is " + target_fixed;
  // With the target's own state and attributes ruled out, the directory is left as the one to
  // name.
  if (number == E::PathFileAccessError) return "the directory of " + name + " does not let korvane replace it";
  if (number == E::PermissionDenied && scene.read_only_file_system) return name + " lies on a read-only file system";
  if (number == E::PermissionDenied && scene.target_changed)
    return name + " was changed by another program while korvane converted it";
  // Reached when neither a read-only file system nor a changed target was seen, so this line must
  // stay below both of those tests.
  if (number == E::PermissionDenied) return name + " was replaced by another program while korvane converted it";
  if (number == E::FileNotFound && scene.target == EntryState::Missing)
    return name + " was no longer there when its result was ready";
  return "the replacement of " + name + " failed (" + message_text(number) + ")";
}

// Done counts as well: a failure after a finished replacement is still told by what the names
// hold.
bool after_swap(const FailureScene& scene) { return scene.stage != ReplacementStage::NotBegun; }

CauseKind cause_kind(ErrorNumber number, const FailureScene& scene) {
  if (name_fault_words(scene)) return CauseKind::NameFault;
  // Must precede the test of scene.replacing. A failure inside replace_target leaves the
  // conversion's mark set, so both can hold at once, and once the swap has begun the stage says
  // more than the mark.
  if (after_swap(scene)) return CauseKind::AfterSwap;
  if (scene.replacing) return CauseKind::Replacement;
  // The whole cause is built just to see whether there is one. A test added to or taken from
  // conversion_cause therefore also moves failures between Conversion and Medium.
  if (conversion_cause(number, scene)) return CauseKind::Conversion;
  return CauseKind::Medium;
}

// The step that failed where the replacement knows it; else a look that
// failed is the medium's, and only names seen to hold another's file tell
// of another program.
std::string after_swap_cause(RunTimeError error, const FailureScene& scene, bool file_named) {
  const std::string name = shown_name(scene);
  // The stages that name their own failed step are settled first, whatever the error. file_named
  // shapes only this text and the next; the sentences further down name the file in either case.
  if (scene.stage == ReplacementStage::SwappedNotCommitted)
    return (file_named ? "its directory" : "the directory of " + name) + " could not be committed to the medium";
  if (scene.stage == ReplacementStage::SwappedOldEntryLeft)
    return "the old contents" + (file_named ? "" : " of " + name) + " could not be removed";
  if (scene.stage == ReplacementStage::Done) return message_text(error) + " after " + name + " was converted";
  // Past the known stages, only PermissionDenied points to another program; any other error is
  // told with its own text.
  if (ErrorNumber(error_number(error)) != E::PermissionDenied)
    return message_text(error) + " while korvane put the result of " + name + " in its place";
  // The surest evidence comes first: another file seen under the target's name, then a changed
  // target. The last sentence names both files because neither sign was found.
  if (scene.names.target == NameHolds::OtherFile)
    return "another program put a file of its own in the place of " + name + " while korvane replaced it";
  if (scene.target_changed) return "another program changed " + name + " while korvane replaced it";
  return "another program moved or removed " + name + " or " + work_name_words(scene) + " while korvane replaced it";
}

std::string work_name_words(const FailureScene& scene) {
  // A private work file is shown by the name it was given, a shared one by its fixed name,
  // HEX.WRK.
  return scene.private_work_file ? scene.work_name + " beside it" : work_file_words();
}

std::string work_name_holds_words(const FailureScene& scene) {
  const std::string work = work_name_words(scene);
  switch (scene.names.work_file) {
    case NameHolds::OldFile: return work + " holds the old contents";
    case NameHolds::Result: return work + " holds the complete result";
    case NameHolds::OtherFile: return work + " holds another program's file";
    case NameHolds::Unseen: return work + " could not be looked at";
    // Empty means there is nothing to say, so a caller must test for it before joining the clause
    // to a line.
    case NameHolds::Nothing: return "";
  }
  return "";
}

std::string target_name_holds_words(const FailureScene& scene) {
  const std::string name = shown_name(scene);
  // Here Nothing has words of its own, unlike in work_name_holds_words: a target that is gone must
  // be told. It uses the typed name alone, so no host path is shown for a file that no longer
  // exists.
  switch (scene.names.target) {
    case NameHolds::Result: return name + " holds the complete result";
    case NameHolds::OldFile: return name + " holds the old contents";
    case NameHolds::OtherFile: return name + " holds another program's file";
    case NameHolds::Unseen: return "what " + name + " holds could not be seen";
    case NameHolds::Nothing: return "there is no file " + scene.typed_name + " any more";
  }
  return "";
}

}  // namespace korvane
