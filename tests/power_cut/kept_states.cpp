// The states of kept_states.hpp.
#include "power_cut/kept_states.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace korvane::testing {
namespace {

// The state with every pending unit of every file at its first choice.
KeptState first_state(const DiskModel& model) {
  KeptState state;
  // Files with nothing pending get no entry here; KeptState::of() answers for them. The count of
  // kept entry changes stays 0 for the caller to set.
  for (const auto& [id, file] : model.files())
    if (!file.pending_pages.empty() || file.attributes_pending) state.files[id] = file.everything();
  return state;
}

std::size_t pending_pages(const KeptState& state) {
  std::size_t pages = 0;
  for (const auto& [id, choice] : state.files) pages += choice.pages.size();
  return pages;
}

// The next choice of all units, as an odometer turns; false after the last.
bool next_choice(const DiskModel& model, KeptState& state) {
  // Each page turns from Kept to Absent to Zeroed, then falls back to Kept and carries to the next
  // unit. One pending page with pending attributes gives 3 * 2 = 6 choices. After the last, every
  // unit is back at its first choice.
  for (auto& [id, choice] : state.files) {
    for (PageKept& page : choice.pages) {
      if (page != PageKept::Zeroed) {
        page = PageKept(int(page) + 1);
        return true;
      }
      page = PageKept::Kept;
    }
    if (model.file(id).attributes_pending) {
      choice.attributes_kept = !choice.attributes_kept;
      // Now false means the unit has just moved on to its second choice; true means it has wrapped
      // round, so the carry goes on.
      if (!choice.attributes_kept) return true;
    }
  }
  return false;
}

void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// One entry change done on the disk, relative to `root`.
void replay(const DiskModel& model, const LoggedRequest& change, const std::filesystem::path& root) {
  const auto at = [&](const std::string& path) { return root / path; };
  switch (change.kind) {
    case Request::Create: {
      // O_EXCL makes a name that already exists an error, which would mean the replay has strayed
      // from the log. The mode is a placeholder until write_file() sets the real one.
      const int fd = open(at(change.path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) fail("create", at(change.path));
      close(fd);
      return;
    }
    case Request::Mkdir:
      // A directory gets its mode here because materialise() writes no directories later.
      if (mkdir(at(change.path).c_str(), model.file(change.id).attributes.mode) != 0) fail("mkdir", at(change.path));
      return;
    case Request::Link:
      if (link(at(change.path).c_str(), at(change.path2).c_str()) != 0) fail("link", at(change.path2));
      return;
    case Request::Rename:
      // Passing the logged flags on makes an exchange swap the two entries on disk as it does in
      // the model.
      if (renameat2(AT_FDCWD, at(change.path).c_str(), AT_FDCWD, at(change.path2).c_str(), change.flags) != 0)
        fail("rename", at(change.path));
      return;
    case Request::Unlink:
      if (unlink(at(change.path).c_str()) != 0) fail("unlink", at(change.path));
      return;
    case Request::Rmdir:
      if (rmdir(at(change.path).c_str()) != 0) fail("rmdir", at(change.path));
      return;
    default: return;
  }
}

// Without O_CREAT the file must already be there, from the snapshot or a replayed change, so a
// name the replay failed to make shows up as an error.
void write_file(const std::filesystem::path& path, const std::string& bytes, const FileAttributes& attributes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("open", path);
  // A short write counts as a failure. The owner is set before the mode because a change of owner
  // can clear the set-user-ID and set-group-ID bits.
  const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                       fchown(fd, attributes.uid, attributes.gid) == 0 && fchmod(fd, attributes.mode) == 0;
  close(fd);
  if (!written) fail("write", path);
}

}  // namespace

const FileChoice& KeptState::of(std::uint64_t id) const {
  // Static, so that the reference returned outlives the call. Its empty page list fits a file
  // without pending pages.
  static const FileChoice nothing_pending;
  const auto found = files.find(id);
  return found != files.end() ? found->second : nothing_pending;
}

KeptState drawn_state(const DiskModel& model, std::uint64_t seed) {
  std::mt19937_64 draw(seed);
  KeptState state = first_state(model);
  // Both ends are included, so no entry change and all of them can be drawn too. The attribute
  // draw below has no effect on a file whose attributes are not pending.
  state.entries = std::uniform_int_distribution<std::size_t>(0, model.pending_entries().size())(draw);
  for (auto& [id, choice] : state.files) {
    for (PageKept& page : choice.pages) page = PageKept(std::uniform_int_distribution<int>(0, 2)(draw));
    choice.attributes_kept = std::uniform_int_distribution<int>(0, 1)(draw) == 1;
  }
  return state;
}

// Only pages count towards the limit: 12 of them already make 3^12 = 531441 choices for each
// prefix, and each pending attribute unit doubles that.
bool tried_exhaustively(const DiskModel& model) { return pending_pages(first_state(model)) <= kExhaustivePages; }

std::size_t for_each_kept_state(const DiskModel& model, std::uint64_t seed,
                                const std::function<bool(const KeptState&)>& check) {
  std::size_t tried = 0;
  KeptState state = first_state(model);
  const std::size_t prefixes = model.pending_entries().size() + 1;
  if (tried_exhaustively(model)) {
    for (state.entries = 0; state.entries < prefixes; ++state.entries) {
      // next_choice() leaves the state at its first choice when it returns false, so the next
      // prefix starts afresh without a reset. Two pending entry changes, one page and one
      // attribute unit make 3 * 6 = 18 states.
      do {
        ++tried;
        if (!check(state)) return tried;
      } while (next_choice(model, state));
    }
    return tried;
  }
  state.entries = prefixes - 1;
  KeptState nothing = state;
  nothing.entries = 0;
  for (auto& [id, choice] : nothing.files) choice = {std::vector<PageKept>(choice.pages.size(), PageKept::Absent), false};
  for (std::size_t sample = 0; sample < kSampledStates; ++sample) {
    // Multiplying the seed by the sample count keeps the draws of different seeds apart: seed 1
    // draws from 66 to 127, seed 2 from 130 to 191.
    const KeptState drawn = sample == 0 ? state : sample == 1 ? nothing : drawn_state(model, seed * kSampledStates + sample);
    ++tried;
    if (!check(drawn)) return tried;
  }
  return tried;
}

void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
    const std::filesystem::path copy = to / entry.path().lexically_relative(from);
    struct stat status;
    // The owner goes first here as well, so that the mode set after it keeps its set-ID bits. A
    // link has its own owner changed, and no mode is set through it.
    if (lstat(entry.path().c_str(), &status) != 0 || lchown(copy.c_str(), status.st_uid, status.st_gid) != 0 ||
        (!S_ISLNK(status.st_mode) && chmod(copy.c_str(), status.st_mode & 07777) != 0))
      fail("copy", copy);
  }
}

void materialise(const DiskModel& model, const KeptState& state, const std::filesystem::path& snapshot,
                 const std::filesystem::path& directory) {
  copy_tree(snapshot, directory);
  // The snapshot dates from before the run, so the durable entry changes have to be replayed as
  // well, and before the pending ones that build on them.
  for (const LoggedRequest& change : model.durable_entries()) replay(model, change, directory);
  for (std::size_t at = 0; at < state.entries; ++at) replay(model, model.pending_entries()[at], directory);
  // Contents come last, once every name is in its final place: the replay works by path, while
  // bytes and attributes belong to the id behind the name.
  for (const auto& [path, id] : model.names_keeping(state.entries)) {
    const ModelFile& file = model.file(id);
    if (file.directory) continue;
    const FileChoice& choice = state.of(id);
    write_file(directory / path, file.kept_bytes(choice), file.kept_attributes(choice));
  }
}

}  // namespace korvane::testing
