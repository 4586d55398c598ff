// The plain-words line after a fatal report: the scene is observed once,
// then a cause (why the conversion stopped) and an outcome (where the
// user's data is) are put together.
#include "convert/failure_outcome.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <exception>
#include <optional>

#include "channels/channel_table.hpp"
#include "convert/hex_decoder.hpp"
#include "convert/conversion.hpp"
#include "host/io.hpp"
#include "host/shown_text.hpp"
#include "names/dos_names.hpp"
#include "names/host_names.hpp"

namespace korvane {
namespace {

using E = ErrorNumber;

ErrorNumber number_of(RunTimeError id) { return ErrorNumber(error_number(id)); }

ErrorNumber raised_number(const std::exception_ptr& raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const RaisedError& error) {
    return number_of(error.id);
  }
}

// --- Observing -----------------------------------------------------------

struct Observed {
  EntryState state = EntryState::Missing;
  std::uint64_t size = 0;
};

EntryState state_of(mode_t mode) {
  if (S_ISREG(mode)) return (mode & 0222) == 0 ? EntryState::ReadOnlyFile : EntryState::File;
  if (S_ISDIR(mode)) return EntryState::Directory;
  if (S_ISFIFO(mode)) return EntryState::NamedPipe;
  if (S_ISSOCK(mode)) return EntryState::Socket;
  return EntryState::Device;
}

// Links are followed, as an open follows them.
Observed observe_entry(int directory_fd, const std::string& name) {
  struct stat status {};
  if (fstatat(directory_fd, name.c_str(), &status, 0) != 0) {
    const bool is_link = fstatat(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    return {is_link ? EntryState::BrokenLink : EntryState::Missing, 0};
  }
  return {state_of(status.st_mode), std::uint64_t(status.st_size)};
}

bool may(int directory_fd, const std::string& name, int access) {
  return faccessat(directory_fd, name.c_str(), access, AT_EACCESS) == 0;
}

NameFault fault_of(ErrorNumber number, bool normalised) {
  switch (number) {
    case E::BadFileName: return normalised ? NameFault::Ambiguous : NameFault::BadForm;
    // After the name was normalised, drive C: itself could not be read.
    case E::DeviceUnavailable: return normalised ? NameFault::UnreadableDirectory : NameFault::NoDrive;
    case E::PathNotFound: return NameFault::NoDirectory;
    case E::PathFileAccessError: return NameFault::UnreadableDirectory;  // a directory on the way could not be listed
    default: return NameFault::None;  // the entry then counts as missing
  }
}

// Why a name that was never resolved reaches no entry. A DOS name is
// normalised first, and a fault after that is one of the look-up.
NameFault resolution_fault(const TargetName& target) {
  std::optional<NormalizedName> name;
  try {
    if (target.kind == TargetName::Kind::HostPath) {
      name = NormalizedName{target.text};
      host_path_entry(host_drive(), target.text);
      return NameFault::None;
    }
    const std::string& typed = target.text;
    name = normalize_file_name(typed);
    if (name->has_pattern) return NameFault::Pattern;
    find_host_entry(host_drive(), *name, typed);
    return NameFault::None;
  } catch (...) {
    return fault_of(raised_number(std::current_exception()), name.has_value());
  }
}

bool is_negative_pair(const std::string& pair_text) {
  if (pair_text.size() != 2) return false;
  try {
    decode_pair(pair_text);
    return false;
  } catch (const RaisedError& error) {
    return number_of(error.id) == E::IllegalFunctionCall;
  }
}

bool directory_is_read_only(int directory_fd) {
  struct statvfs file_system {};
  return fstatvfs(directory_fd, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0;
}

// --- Telling -------------------------------------------------------------

// The name as typed, and the host name it reached where that differs.
std::string shown_name(const FailureScene& scene) {
  const std::string& path = scene.target_path;
  if (scene.target == EntryState::Missing || path == scene.typed_name) return scene.typed_name;
  return scene.typed_name + " (" + path + ")";
}

const char* kind_words(EntryState state) {
  switch (state) {
    case EntryState::Directory: return "a directory";
    case EntryState::NamedPipe: return "a named pipe (FIFO)";
    case EntryState::Device: return "a device";
    case EntryState::Socket: return "a socket";
    case EntryState::BrokenLink: return "a symbolic link that leads nowhere";
    default: return "a file";
  }
}

bool is_regular(EntryState state) { return state == EntryState::File || state == EntryState::ReadOnlyFile; }

std::string bytes_words(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Why the conversion stopped.
struct Cause {
  std::string text;
  bool changed_nothing = false;  // it stopped before anything was written
};

std::string unreadable_directory_words(const std::string& name) {
  return "a directory on the way to " + name + " may not be read by this user";
}

// Why a name reaches no file; nothing has been touched then.
std::optional<std::string> name_fault_words(const FailureScene& scene) {
  const std::string& name = scene.typed_name;
  if (scene.device_name) return name + " is a device name, not a file";
  switch (scene.name_fault) {
    case NameFault::BadForm:
      return name + " is not a name korvane can use (at most 8 characters, a dot and 3; no leading "
             "dot, no second dot, none of \" + , : ; < = > [ ] |)";
    case NameFault::Pattern: return name + " holds * or ?, which names no single file";
    case NameFault::Ambiguous:
      return "more than one file answers to " + name + "; type the name exactly as the file is named";
    case NameFault::NoDrive:
      return "the drive of " + name + " does not exist (drive C: is the directory korvane was started in)";
    case NameFault::NoDirectory: return "a directory in " + name + " does not exist";
    case NameFault::UnreadableDirectory: return unreadable_directory_words(name);
    case NameFault::None: return std::nullopt;
  }
  return std::nullopt;
}

// The menu's work file has its one name; a command's is its own.
std::string work_file_name(const FailureScene& scene) {
  return scene.private_work_file ? "korvane's work file" : "HEX.WRK";
}

// HEX.WRK where it lies, seen from the target ("beside it").
std::string work_file_words(const FailureScene& scene) { return "HEX.WRK " + scene.work_place; }

// The same as the subject of a sentence that has not named the target yet.
std::string work_file_subject(const FailureScene& scene, const std::string& name) {
  return scene.work_place == "beside it" ? "HEX.WRK beside " + name : work_file_words(scene);
}

// Causes of a failure before the replacement began, by what stands in the
// way, then by the error.
std::optional<Cause> conversion_cause(ErrorNumber number, const FailureScene& scene) {
  const std::string name = shown_name(scene);
  if (number == E::FileAlreadyOpen)
    return Cause{scene.typed_name + " is korvane's own work file and cannot be converted", true};
  if (scene.target == EntryState::Missing && number == E::FileNotFound)
    return Cause{"no file " + name, true};
  if (!is_regular(scene.target) && scene.target != EntryState::Missing)
    return Cause{name + " is " + kind_words(scene.target) + ", not a file", true};
  if (number == E::PathFileAccessError && scene.work_file == EntryState::ReadOnlyFile)
    return Cause{work_file_subject(scene, name) + " is read-only and in the way of the work file", true};
  if (number == E::PathFileAccessError && !is_regular(scene.work_file) && scene.work_file != EntryState::Missing)
    return Cause{work_file_subject(scene, name) + " is " + kind_words(scene.work_file) +
                     " in the way of the work file", true};
  if (number == E::PathFileAccessError && scene.directory_unreadable) return Cause{unreadable_directory_words(name), true};
  if (number == E::PathFileAccessError && scene.target_unreadable)
    return Cause{name + " may not be read by this user", true};
  if (number == E::PathFileAccessError && scene.directory_unwritable)
    return Cause{"the directory of " + name + " may not be written, so " + work_file_name(scene) +
                     " could not be made there", true};
  if (number == E::PermissionDenied && scene.read_only_file_system)
    return Cause{name + " lies on a read-only file system", true};
  if (number == E::PermissionDenied && scene.target_changed)
    return Cause{"another program changed " + name + " while korvane read it", false};
  if (number == E::PermissionDenied && scene.lock_held_elsewhere) return Cause{"another korvane is converting " + name, true};
  if (number == E::PermissionDenied && scene.private_work_file)
    return Cause{name + " was replaced by another program again and again while korvane opened it", true};
  if (number == E::PermissionDenied)
    return Cause{"another korvane, or another program, holds a lock in the directory of " + name, true};
  if (number == E::BadRecordNumber)
    return Cause{name + " is too large: korvane numbers bytes up to 2147483647", false};
  if (number == E::DiskFull)
    return Cause{"the disk is full (or the file-size limit was reached) while " + work_file_name(scene) + " was written",
                 false};
  const std::string not_hex = name + " is not hex text korvane can decode: ";
  if (number == E::TypeMismatch)
    return Cause{not_hex + "it holds a pair with \"@\", or \"&\" or \"%\" right after a sign", false};
  if (number == E::IllegalFunctionCall && scene.negative_pair)
    return Cause{not_hex + "it holds a pair below zero, a \"-\" before a digit 1 to F", false};
  // An item is cut at 32767 characters: one that could not be held ran out of memory.
  if (number == E::OutOfStringSpace) return Cause{"memory ran out while an item of " + name + " was read", false};
  if (number == E::IllegalFunctionCall)
    return Cause{not_hex + "more than 32767 characters stand without a CR or comma between "
                              "them (lines ended by LF alone run together)", false};
  if (number == E::InputPastEndOfFile)
    return Cause{not_hex + "nothing but blanks follows its last line end or comma", false};
  return std::nullopt;
}

// Whether the cause is that the target stands as another program or the
// user made it, so that the outcome says it was left so.
bool cause_is_about_target(ErrorNumber number, const FailureScene& scene) {
  return (number == E::PathFileAccessError && scene.target == EntryState::ReadOnlyFile) ||
         (number == E::PermissionDenied && scene.target != EntryState::Missing);
}

std::string replacement_cause(ErrorNumber number, const FailureScene& scene) {
  const std::string name = shown_name(scene);
  if (number == E::PathFileAccessError && scene.target == EntryState::ReadOnlyFile) return name + " is read-only";
  if (number == E::PathFileAccessError) return "the directory of " + name + " does not let korvane replace it";
  if (number == E::PermissionDenied && scene.read_only_file_system) return name + " lies on a read-only file system";
  if (number == E::PermissionDenied && scene.target_changed)
    return name + " was changed by another program while korvane converted it";
  if (number == E::PermissionDenied) return name + " was replaced by another program while korvane converted it";
  if (number == E::FileNotFound && scene.target == EntryState::Missing)
    return name + " was no longer there when its result was ready";
  return "the replacement of " + name + " failed (" + message_text(number) + ")";
}

// The directory went away under the conversion, the target and the work
// file with it: whether anything is left is beyond korvane's sight.
std::string vanished_directory_words(const FailureScene& scene) {
  return "the directory of " + scene.typed_name +
         " was removed or renamed while korvane converted it; where it still is, it holds " + scene.typed_name +
         " as it was and HEX.WRK with the complete result";
}

// A target that is there while the work file is not, or is another file:
// the result went with the work file.
std::string lost_work_file_words(const FailureScene& scene) {
  const std::string name = shown_name(scene);
  return work_file_subject(scene, name) + " was removed or replaced by another program before it could take its "
         "place; " + name + " was left as it was and the result is lost";
}

// What HEX.WRK holds after a failure while it was written; `certain` when
// the error can only have come after this run had begun to write it.
std::string partial_result_words(const FailureScene& scene, bool certain) {
  if (!is_regular(scene.work_file)) return "";
  const std::string holds = certain ? " holds the " : " may hold part of the result, ";
  if (scene.work_size == 0) return "; " + work_file_words(scene) + " is empty";
  return "; " + work_file_words(scene) + holds + bytes_words(scene.work_size) +
         (certain ? " converted before the failure" : "");
}

// Where the data is once the replacement had begun: under one of the two
// names, complete, or (when an earlier program deleted the target before
// its rename failed) only in HEX.WRK.
std::string replacement_outcome(const FailureScene& scene, bool cause_about_target, bool refused) {
  const std::string name = shown_name(scene);
  const bool target_there = scene.target != EntryState::Missing;
  const bool work_there = is_regular(scene.work_file);
  const std::string complete_in_work = work_file_words(scene) + " holds the complete result";
  const std::string left = cause_about_target ? " and was left as it was; " : "; " + name + " was left as it was; ";
  if (target_there && work_there) return left + complete_in_work;
  // A refusal comes before the rename: what stands under the name is not the result.
  if (target_there && refused) return left + "HEX.WRK, which held the complete result, is no longer " + scene.work_place;
  if (target_there) return "; " + name + " holds the complete result";
  if (work_there) return "; " + name + " is gone and " + complete_in_work;
  return "; neither " + name + " nor HEX.WRK is there any more";
}

std::string conversion_outcome(const Cause& cause, const FailureScene& scene, bool certain) {
  if (cause.changed_nothing) return "; nothing was changed";
  if (scene.target == EntryState::Missing)
    return "; there is no file " + scene.typed_name + partial_result_words(scene, certain);
  return "; " + shown_name(scene) + " was left as it was" + partial_result_words(scene, certain);
}

}  // namespace

FailureScene observe_failure_scene(const Conversion& conversion) {
  FailureScene scene;
  scene.typed_name = conversion.name.text;
  scene.replacing = conversion.replacing;
  scene.private_work_file = conversion.work_files == WorkFilePolicy::Private;
  if (conversion.replacement) {
    const ReplacementStage stage = conversion.replacement->stage();
    scene.lock_held_elsewhere = conversion.replacement->another_conversion_holds_lock();
    scene.result_in_place = stage == ReplacementStage::SwappedOldEntryLeft || stage == ReplacementStage::SwappedNotCommitted;
    scene.old_entry_removed = stage == ReplacementStage::SwappedNotCommitted;
    if (conversion.replacement->work_file_left()) scene.left_work_file = conversion.replacement->work_file_name();
  }
  scene.target_changed = conversion.replacement && conversion.replacement->target_changed();
  scene.negative_pair = is_negative_pair(conversion.pair_text);
  if (scene.typed_name.empty()) return scene;
  scene.device_name = conversion.name.kind == TargetName::Kind::DosName && device_name(scene.typed_name).has_value();
  if (scene.device_name) return scene;
  if (!conversion.target) {
    scene.name_fault = resolution_fault(conversion.name);
    scene.name_unresolved = scene.name_fault == NameFault::None;
    return scene;
  }
  // What korvane opened is looked at through the directory it was
  // resolved to; the path is only compared with it.
  const HostEntry& entry = conversion.target->entry;
  scene.target_path = entry.path;
  const DirectoryReach reach = directory_reached(host_drive(), entry.directory_path, *entry.directory);
  if (reach == DirectoryReach::Gone) {
    scene.name_fault = NameFault::NoDirectory;
    return scene;
  }
  const int directory = entry.directory->fd();
  scene.target = observe_entry(directory, entry.name).state;
  scene.target_unreadable = scene.target != EntryState::Missing && !may(directory, entry.name, R_OK);
  scene.directory_unreadable = !may(directory, ".", R_OK | X_OK);
  scene.directory_unwritable = !may(directory, ".", W_OK);
  scene.read_only_file_system = directory_is_read_only(directory);

  // A command's work file is gone once it failed; only HEX.WRK can stand in
  // the way. It lies beside the target; a directory put in the place of the
  // one that holds them has no HEX.WRK of this run's.
  scene.work_place = "beside it";
  if (scene.private_work_file || reach == DirectoryReach::Other) return scene;
  const Observed work = observe_entry(directory, kWorkFileName);
  scene.work_file = work.state;
  scene.work_size = work.size;
  return scene;
}

std::string failure_outcome_line(RunTimeError error, const FailureScene& scene) {
  const ErrorNumber number = number_of(error);
  if (scene.typed_name.empty())
    return number == E::BadFileNameOrNumber ? "no file name was typed; nothing was changed" : "";
  if (scene.replacing && scene.name_fault == NameFault::NoDirectory) return vanished_directory_words(scene);
  if (auto fault = name_fault_words(scene)) return *fault + "; nothing was changed";
  if (scene.name_unresolved)
    return message_text(error) + " while " + scene.typed_name + " was looked up; nothing was changed";
  if (scene.replacing) {
    if (number == E::FileNotFound && is_regular(scene.target)) return lost_work_file_words(scene);
    const bool refused = number == E::PermissionDenied || number == E::PathFileAccessError;
    return replacement_cause(number, scene) + replacement_outcome(scene, cause_is_about_target(number, scene), refused);
  }
  if (auto cause = conversion_cause(number, scene)) return cause->text + conversion_outcome(*cause, scene, true);
  // A failure of the medium or the host, which may have come at any step.
  const Cause medium{message_text(error) + " while " + shown_name(scene) + " was converted"};
  return medium.text + conversion_outcome(medium, scene, false);
}

std::string command_failure_line(RunTimeError error, const FailureScene& scene) {
  const ErrorNumber number = number_of(error);
  const std::string name = shown_name(scene);
  std::string reason;
  if (auto fault = name_fault_words(scene)) reason = *fault;
  else if (scene.result_in_place && scene.old_entry_removed) reason = "its directory could not be committed to the medium";
  else if (scene.result_in_place) reason = "the old contents, left beside it, could not be removed";
  else if (scene.replacing) reason = replacement_cause(number, scene);
  else if (auto cause = conversion_cause(number, scene)) reason = cause->text;
  else reason = message_text(error) + " while " + name + " was converted";
  std::string outcome = scene.target == EntryState::Missing ? "nothing was changed" : "left unchanged";
  if (scene.result_in_place)
    outcome = scene.old_entry_removed ? "converted, but not yet made durable" : "already converted: do not run it again";
  return outcome + ": " + reason + left_work_file_words(scene) + "; " + error_words(error);
}

std::string left_work_file_words(const FailureScene& scene) {
  return scene.left_work_file.empty() ? "" : "; its work file " + scene.left_work_file + " is left";
}

void tell_failure_outcome(RunTimeError error, const Conversion* conversion) {
  // The report has been written and the status is fixed: nothing that goes
  // wrong while the scene is looked at may change how the program ends.
  try {
    const std::string line =
        failure_outcome_line(error, conversion ? observe_failure_scene(*conversion) : FailureScene{});
    if (line.empty()) return;
    // A typed name may hold control bytes, which must not act on the terminal.
    write_all(STDERR_FILENO, "korvane: " + shown_text(line) + "\n", WhenBlocked::Wait);  // nowhere left to tell it if this fails
  } catch (...) {
  }
}

}  // namespace korvane
