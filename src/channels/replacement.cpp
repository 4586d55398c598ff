// The steps of one in-place replacement; the rule as a whole is in
// replacement.hpp.
#include "channels/replacement.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string_view>

#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"
#include "host/ending_signals.hpp"
#include "host/host_attributes.hpp"
#include "host/host_commit.hpp"

namespace korvane {
namespace {

// A descriptor of the file open on `opened`, for reading where it may be read:
// one open for writing would keep its medium from being made read-only.
HostHandle reading_descriptor(int directory_fd, const std::string& name, const HostHandle& opened) {
  OpenResult reopened = open_host_file(directory_fd, name, Access::Read);
  const bool same = reopened.failure == HostFailure::None && reopened.file.device() == opened.device() &&
                    reopened.file.inode() == opened.inode();
  return same ? std::move(reopened.file) : duplicate_host_handle(opened);
}

constexpr std::string_view kPrivateMark = ".korvane-";
constexpr std::size_t kRandomCharacters = 6;
constexpr std::size_t kLongestName = 255;  // NAME_MAX of the file systems korvane runs on
// As mkstemp: a name taken this often in a row is not bad luck.
constexpr int kNameTries = 100;

// `.NAME.korvane-XXXXXX`; the target's name is cut where the whole would be
// too long, never inside a UTF-8 sequence.
std::string private_name(const std::string& target_name) {
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t kept = std::min(target_name.size(), kLongestName - 1 - kPrivateMark.size() - kRandomCharacters);
  while (kept > 0 && kept < target_name.size() && (std::uint8_t(target_name[kept]) & 0xC0) == 0x80) --kept;
  std::string name = "." + target_name.substr(0, kept) + std::string(kPrivateMark);
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
  for (std::size_t i = 0; i < kRandomCharacters; ++i) name += kCharacters[pick(random)];
  return name;
}

HostFailure failure_of(const OpenResult& result) { return result.failure; }
HostFailure failure_of(HostFailure failure) { return failure; }

// `make` of the entry `name`, made again under a new private name while the
// one chosen is taken.
template <typename Make>
auto under_a_free_name(std::string& name, const std::string& target_name, Make make) {
  auto made = make();
  for (int tries = 1; failure_of(made) == HostFailure::Exists && tries < kNameTries; ++tries) {
    name = private_name(target_name);
    made = make();
  }
  return made;
}

Target entry_beside(const Target& target, const std::string& name) {
  const std::string path = work_file_path(target.entry.path, name);
  return {path,
          {path, EntryKind::Missing, false, target.entry.directory, target.entry.directory_path, name, std::nullopt},
          std::nullopt};
}

}  // namespace

Replacement::Replacement(HostDrive& drive, const Target& target, const HostHandle& target_file,
                         WorkFilePolicy policy)
    : drive_(drive),
      policy_(policy),
      target_key_(target.key),
      target_path_(target.entry.path),
      target_name_(target.entry.name),
      work_name_(policy == WorkFilePolicy::Shared ? kWorkFileName : private_name(target_name_)),
      directory_(target.entry.directory),
      target_id_{target_file.device(), target_file.inode()},
      entry_id_(host_entry_status(directory_->fd(), target_name_, Links::Kept).value_or(EntryStatus{}).id),
      target_(reading_descriptor(directory_->fd(), target_name_, target_file)),
      stamp_(host_file_stamp(target_.fd())),
      work_file_(entry_beside(target, work_name_)) {}

Replacement::~Replacement() { end_without_swap(); }

// A look that fails is the medium's failure, not another file's.
bool Replacement::names_target() const {
  const auto now = host_entry_status(directory_->fd(), target_name_, Links::Kept);
  if (!now && errno != ENOENT) raise_error(errno_error(errno, HostOperation::Inspect));
  return now && now->id == target_id_;
}

// A lock another program holds is 70, noted as `which`. Any other refusal
// leaves the file unprotected, which is not what was asked: 75.
void Replacement::lock_or_raise(HostFailure failure, HeldLock which) {
  held_elsewhere_ = failure == HostFailure::Locked ? which : HeldLock::None;
  if (failure == HostFailure::Locked) raise_error(ErrorNumber::PermissionDenied);
  if (failure == HostFailure::NoMemory) raise_error(ErrorNumber::OutOfMemory);
  if (failure != HostFailure::None) raise_error(ErrorNumber::PathFileAccessError);
}

void Replacement::lock() {
  if (!lock_target(std::chrono::steady_clock::now())) raise_error(ErrorNumber::PermissionDenied);
}

bool Replacement::lock_target(std::chrono::steady_clock::time_point until) {
  if (locked_) return true;
  directory_lock_ = open_readable_directory(directory_->fd(), ".");
  if (!directory_lock_.is_open()) raise_error(ErrorNumber::PathFileAccessError);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  lock_or_raise(lock_host_file(target_, std::max(left, std::chrono::milliseconds::zero())), HeldLock::Target);
  if (!names_target()) return false;
  if (policy_ == WorkFilePolicy::Shared)
    lock_or_raise(lock_host_directory(directory_lock_), HeldLock::Directory);
  else
    stamp_ = host_file_stamp(target_.fd());
  locked_ = true;
  return true;
}

OpenResult Replacement::create_work_file(Access access) {
  lock();
  if (policy_ == WorkFilePolicy::Private) return create_private_work_file(access);
  clear_shared_name();
  OpenResult created = create_private_host_file(directory_->fd(), work_name_, access);
  if (created.failure == HostFailure::None) work_id_ = {created.file.device(), created.file.inode()};
  return created;
}

// What an open of the entry would refuse stays refused; anything else of
// that name goes as an entry, whatever it leads to.
void Replacement::clear_shared_name() {
  const auto entry = host_entry_status(directory_->fd(), work_name_, Links::Kept);
  if (!entry) return;
  if (entry->directory) raise_error(ErrorNumber::PathFileAccessError);
  if (entry->regular) {
    if (is_file_open("", entry->id)) raise_error(ErrorNumber::FileAlreadyOpen);
    if (entry->read_only) raise_error(ErrorNumber::PathFileAccessError);
  }
  const HostFailure removed = remove_host_entry_if_any(directory_->fd(), work_name_);
  if (removed != HostFailure::None) raise_error(error_for(removed, HostOperation::Transfer));
}

// The replacement keeps a descriptor of its own: the channel's is closed
// before step 4, and an unnamed file would go with it. A named one is noted
// before an ending signal can come.
OpenResult Replacement::create_private_work_file(Access access) {
  const EndingSignalsHeld held;
  std::optional<OpenResult> created = create_unnamed_host_file(directory_->fd(), access);
  const bool named = !created;
  if (named)
    created = under_a_free_name(work_name_, target_name_,
                                [&] { return create_private_host_file(directory_->fd(), work_name_, access); });
  if (created->failure != HostFailure::None) return std::move(*created);
  work_id_ = {created->file.device(), created->file.inode()};
  // Noted before anything that may throw, so that the file goes with the
  // replacement whatever comes next.
  if (named) {
    note_named(true);
    rename_work_file_entry();
  }
  work_ = duplicate_host_handle(created->file);
  return std::move(*created);
}

bool Replacement::stamp_changed() const { return target_.is_open() && host_file_stamp(target_.fd()) != stamp_; }

// Looked at after a failure, which a failing look must not replace.
bool Replacement::target_changed() const {
  if (!target_.is_open()) return false;
  const auto stamp = seen_file_stamp(target_.fd());
  const auto now = host_entry_status(directory_->fd(), target_name_, Links::Kept);
  return stamp && *stamp != stamp_ && now && now->id == target_id_;
}

void Replacement::check_unchanged() const {
  if (target_changed()) raise_error(ErrorNumber::PermissionDenied);
}

// The work file is reached through no link: it is the file made for this.
HostHandle Replacement::shared_work_file() const {
  OpenResult opened = open_own_host_file(directory_->fd(), work_name_);
  const bool missing = opened.failure == HostFailure::FileMissing;
  if (!missing && opened.failure != HostFailure::None) raise_error(error_for(opened.failure, HostOperation::Inspect));
  if (missing || FileId{opened.file.device(), opened.file.inode()} != work_id_) raise_error(ErrorNumber::FileNotFound);
  return std::move(opened.file);
}

// The target's attributes, then the commit, through the work file's own
// descriptor.
void Replacement::finish_work_file(const HostHandle& work) {
  copy_host_attributes(target_.fd(), work.fd());
  commit_host_file(work.fd());
  result_size_ = host_file_size(work.fd());
}

// With the ending signals held: an unnamed work file takes its hidden name,
// a named one must still have it.
void Replacement::name_work_file() {
  if (work_named_) {
    const auto entry = host_entry_status(directory_->fd(), work_name_, Links::Kept);
    if (!entry || !entry->regular || entry->id != work_id_) raise_error(ErrorNumber::FileNotFound);
    return;
  }
  const HostFailure linked = under_a_free_name(
      work_name_, target_name_, [&] { return link_unnamed_host_file(work_.fd(), directory_->fd(), work_name_); });
  if (linked != HostFailure::None) raise_error(error_for(linked, HostOperation::Replace));
  note_named(true);  // before the path, which may run out of memory
  rename_work_file_entry();
}

// The work file's entry under the name it has now.
void Replacement::rename_work_file_entry() {
  const std::string path = work_file_path(target_path_, work_name_);
  work_file_.key = path;
  work_file_.entry.path = path;
  work_file_.entry.name = work_name_;
}

// The names as the user knows them, from the start directory, must still
// reach the directory held: one removed or renamed meanwhile no longer
// holds the target under its name (53), one put in its place holds another
// (70). Only compared: every step goes through the directory held.
void Replacement::check_directory_reached() const {
  switch (directory_reached(drive_, work_file_.entry.directory_path, *directory_)) {
    case DirectoryReach::Same: return;
    case DirectoryReach::Gone: raise_error(ErrorNumber::FileNotFound);
    case DirectoryReach::Other: raise_error(ErrorNumber::PermissionDenied);
    case DirectoryReach::Unseen: raise_error(errno_error(errno, HostOperation::Inspect));
  }
}

// The last look before the exchange, after the slowest steps (the commit
// of the work file above all): the target's entry as it was at the start,
// the target with its size, times and attributes as they were (a change
// now would be lost with the old file), and the work file under its name
// (what another program put there would take the target's place). A look
// that fails is the medium's failure.
void Replacement::look_before_exchange() const {
  if (seen_holding(work_name_) != NameHolds::Result) raise_error(ErrorNumber::FileNotFound);
  if (seen_holding(target_name_) != NameHolds::OldFile || stamp_changed()) raise_error(ErrorNumber::PermissionDenied);
}

void Replacement::replace() {
  check_directory_reached();
  const auto now = host_entry_status(directory_->fd(), target_name_, Links::Kept);
  if (!now && errno != ENOENT) raise_error(errno_error(errno, HostOperation::Inspect));
  // A link put under the name is another program's entry in the file's place.
  if (!now || (!now->regular && !now->link)) raise_error(ErrorNumber::FileNotFound);
  if (is_file_open(target_key_, now->id)) raise_error(ErrorNumber::FileAlreadyOpen);
  // Root may unlink anything; a file without write permission is refused
  // for every user alike.
  if (now->read_only) raise_error(ErrorNumber::PathFileAccessError);
  if (now->id != target_id_ || stamp_changed()) raise_error(ErrorNumber::PermissionDenied);
  if (policy_ == WorkFilePolicy::Shared) {
    HostHandle work = shared_work_file();
    finish_work_file(work);
    close_written_host_file(std::move(work));
    look_before_exchange();
    swap_entries();
  } else {
    finish_work_file(work_);
    const EndingSignalsHeld held;
    name_work_file();
    close_written_host_file(std::move(work_));
    look_before_exchange();
    swap_entries();
  }
  commit_host_file(directory_lock_.fd());
  stage_ = ReplacementStage::Done;
  directory_lock_ = HostHandle();
  target_ = HostHandle();
  locked_ = false;
}

// The work file and the target's entry change places; then what the names
// hold decides what follows (the rule in replacement.hpp).
void Replacement::swap_entries() {
  const Exchange exchanged = exchange_host_entries(directory_->fd(), work_name_, target_name_);
  if (!exchanged.supported) {
    // Nothing can undo a plain rename: the look before it is the last.
    const HostFailure renamed = replace_host_entry(directory_->fd(), work_name_, target_name_);
    if (renamed != HostFailure::None) raise_error(error_for(renamed, HostOperation::Replace));
    swapped(ReplacementStage::SwappedNotCommitted);
    return;
  }
  if (exchanged.failure != HostFailure::None) raise_error(error_for(exchanged.failure, HostOperation::Replace));
  swapped(ReplacementStage::Exchanged);
  settle_exchange();
}

// The old file is looked at once more before it goes: a write or a change
// of its attributes since the last look would go with it. Each look that
// fails raises the medium's error with nothing undone.
void Replacement::settle_exchange() {
  const bool old_unchanged = same_but_status_time(host_file_stamp(target_.fd()), stamp_);
  const NamesHeld held{seen_holding(target_name_), seen_holding(work_name_)};
  if (held.work_file == NameHolds::OtherFile) {
    exchange_back();
    raise_error(ErrorNumber::PermissionDenied);
  }
  const bool result_in_place = held.target == NameHolds::Result;
  if (result_in_place && held.work_file == NameHolds::Nothing && old_unchanged) {
    stage_ = ReplacementStage::SwappedNotCommitted;  // another program removed the old file: nothing of it is lost
    return;
  }
  if (!result_in_place || held.work_file != NameHolds::OldFile) raise_error(ErrorNumber::PermissionDenied);
  if (!old_unchanged) {
    undo_exchange();
    raise_error(ErrorNumber::PermissionDenied);
  }
  stage_ = ReplacementStage::SwappedOldEntryLeft;
  // Gone already: another program removed it since the look.
  const HostFailure removed = remove_existing_host_entry(directory_->fd(), work_name_);
  if (removed != HostFailure::None && removed != HostFailure::FileMissing)
    raise_error(error_for(removed, HostOperation::Transfer));
  stage_ = ReplacementStage::SwappedNotCommitted;
}

// The names change places again. A private work file of ours that this
// puts back under its name is noted to go again; the removal checks that
// the name holds it.
void Replacement::exchange_back() {
  const Exchange exchanged = exchange_host_entries(directory_->fd(), work_name_, target_name_);
  if (exchanged.failure != HostFailure::None) raise_error(error_for(exchanged.failure, HostOperation::Replace));
  if (policy_ == WorkFilePolicy::Private) note_named(true);
}

// Runs only while the names were just seen as the swap left them, and is
// looked at after: a file another program put under the target's name
// between that look and this swap is carried to the work file's name by
// it, and goes back.
void Replacement::undo_exchange() {
  exchange_back();
  if (seen_holding(work_name_) == NameHolds::OtherFile) exchange_back();
}

NameHolds Replacement::holds(const std::string& name) const {
  const auto entry = host_entry_status(directory_->fd(), name, Links::Kept);
  if (!entry) return errno == ENOENT ? NameHolds::Nothing : NameHolds::Unseen;
  if (entry->id == work_id_) return NameHolds::Result;
  if (entry->id == entry_id_) return NameHolds::OldFile;
  return NameHolds::OtherFile;
}

NameHolds Replacement::seen_holding(const std::string& name) const {
  const NameHolds held = holds(name);
  if (held == NameHolds::Unseen) raise_error(errno_error(errno, HostOperation::Inspect));
  return held;
}

NamesHeld Replacement::names_held() const { return {holds(target_name_), holds(work_name_)}; }

// Once the names were swapped, and perhaps back, only a look tells.
bool Replacement::result_in_place() const {
  if (stage_ == ReplacementStage::Exchanged) return holds(target_name_) == NameHolds::Result;
  return stage_ != ReplacementStage::NotBegun;
}

// The work file has the target's name: the name it had holds no work file
// of ours any more.
void Replacement::swapped(ReplacementStage stage) {
  stage_ = stage;
  if (work_named_) note_named(false);
}

void Replacement::note_named(bool named) {
  work_named_ = named;
  if (named)
    note_file_to_remove(directory_->fd(), work_name_, work_id_);
  else
    forget_file_to_remove();
}

void Replacement::end_without_swap() {
  if (work_named_) remove_named_work_file();
}

// The ending signals wait, so that the note goes only with the file. A name
// whose status cannot be read may still hold the file: it is left, and said.
// Nothing here allocates: it runs in the cleanup of a failure.
void Replacement::remove_named_work_file() {
  const EndingSignalsHeld held;
  const auto entry = host_entry_status(directory_->fd(), work_name_, Links::Kept);
  const bool unchecked = !entry && errno != ENOENT;
  const bool ours = entry && entry->id == work_id_;
  work_file_left_ = unchecked || (ours && remove_host_entry_if_any(directory_->fd(), work_name_) != HostFailure::None);
  note_named(false);
}

}  // namespace korvane
