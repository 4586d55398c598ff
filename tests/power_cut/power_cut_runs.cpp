// The runs and checks of power_cut_runs.hpp.
#include "power_cut/power_cut_runs.hpp"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "convert/hex_text.hpp"
#include "power_cut/kept_states.hpp"

namespace korvane::testing {

// What a state holds, however it is seen: its names in the target's
// directory, the target's attributes (none: no such name), and whether the
// target holds some bytes.
struct SeenState {
  // The path compared with the target is one directory deep: both ways of filling this leave out
  // what lies inside subdirectories.
  std::vector<std::string> names;
  std::optional<FileAttributes> target;
  // Left unset when the model has no file under the target's name, so it may be called only after
  // `target` was found to be set.
  std::function<bool(const std::string&)> holds;
};

namespace {

// A cut beyond this many changes means the run never ends.
constexpr long kMostCuts = 2000;

// The seed is fixed, so equal counts give equal bytes and a failing cut can be repeated with the
// same input.
std::string random_bytes(std::size_t count) {
  std::mt19937 draw(20240611);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = char(draw());
  return bytes;
}

ProcessCommand command_of(const RunKind& kind, const std::string& name) {
  if (kind.strict) return {KORVANE_BINARY, {"decode", name}};
  return front_command(kind.front, kind.encode, name);
}


// A file that cannot be opened reads as an empty string, so callers must find out by other means
// whether it exists.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The state's choices for the target's file, in words.
std::string described(const DiskModel& model, const KeptState& state, const std::string& target) {
  std::ostringstream words;
  words << "keeping " << state.entries << " of the " << model.pending_entries().size()
        << " pending entry changes (";
  for (const LoggedRequest& change : model.pending_entries()) {
    // An exchange is logged as a Rename too and differs only in its flags. Naming it apart
    // matters, because an exchange leaves both names in place.
    const bool exchange = change.kind == Request::Rename && (change.flags & RENAME_EXCHANGE) != 0;
    words << " " << (exchange ? "exchange" : request_name(change.kind)) << " " << change.path
          << (change.path2.empty() ? "" : " ") << change.path2 << ";";
  }
  words << " )";
  const Names names = model.names_keeping(state.entries);
  const auto found = names.find(target);
  if (found == names.end()) return words.str();
  const FileChoice& choice = state.of(found->second);
  // Indexed by the value of PageKept. The words below name the slots as kept, absent, zeroed, so
  // reordering that enum would mislabel the counts.
  int kept[3] = {0, 0, 0};
  for (PageKept page : choice.pages) ++kept[int(page)];
  words << "; under " << target << " a file with " << choice.pages.size() << " pending pages: " << kept[0]
        << " kept, " << kept[1] << " absent, " << kept[2] << " zeroed; its attributes "
        << (!model.file(found->second).attributes_pending ? "durable" : choice.attributes_kept ? "kept" : "lost");
  return words.str();
}

}  // namespace

PowerCutConversion::PowerCutConversion(const RunKind& kind, std::size_t bytes) : kind_(kind) {
  file_.name = "data.bin";
  // For a decode the target starts as the hex text of these bytes, so fewer are drawn: `bytes` =
  // 6600 gives 3200, the division rounding down.
  const std::string raw = random_bytes(kind.encode ? bytes : bytes * 32 / 66);
  file_.before = kind.encode ? raw : hex_text(raw);
  file_.after = kind.encode ? hex_text(raw) : raw;
  // The one name besides the target's that a state may hold. The whole name has to match: the
  // menu's work file has a fixed name, the others end in six letters or digits.
  work_file_ = std::regex(kind.front == Front::Menu ? R"(HEX\.WRK)" : R"(\.data\.bin\.korvane-[A-Za-z0-9]{6})");
  snapshot_.write(file_.name, file_.before);
  // Without an ordinary user the target belongs to the effective user and group of the test. With
  // one, the user's number serves as the group's number as well.
  const std::optional<uid_t> user = ordinary_user();
  owner_ = user.value_or(geteuid());
  group_ = user ? gid_t(*user) : getegid();
  // chown goes before chmod because a change of owner can clear the set-user-ID and set-group-ID
  // bits, which the chmod then sets as wanted.
  const std::string path = (snapshot_ / file_.name).string();
  if (chown(path.c_str(), owner_, group_) != 0 || chmod(path.c_str(), mode_) != 0)
    throw std::runtime_error("the target's attributes cannot be set");
}

// Returns "" for a whole state, else the first fault found. A leftover work file is accepted, even
// with `result_required`. Without that flag either the old bytes or the full result will do, but
// never a mixture, and mode and owner must be unchanged in both cases.
std::string PowerCutConversion::why_not_whole(const SeenState& seen, bool result_required) const {
  if (!seen.target) return "there is no file " + file_.name;
  for (const std::string& name : seen.names)
    if (name != file_.name && !std::regex_match(name, work_file_)) return name + " is left beside it";
  const bool result = seen.holds(file_.after);
  if (result_required && !result) return file_.name + " does not hold the result korvane said it made";
  if (!result && !seen.holds(file_.before)) return file_.name + " holds neither the old bytes nor the whole result";
  if (seen.target->mode != mode_ || seen.target->uid != owner_ || seen.target->gid != group_) {
    std::ostringstream words;
    words << file_.name << " has mode " << std::oct << seen.target->mode << std::dec << " and owner "
          << seen.target->uid << ":" << seen.target->gid;
    return words.str();
  }
  return "";
}

std::string PowerCutConversion::why_not_whole_on_disk(const std::filesystem::path& directory,
                                                      bool result_required) const {
  SeenState seen;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    seen.names.push_back(entry.path().filename().string());
  const std::filesystem::path target = directory / file_.name;
  // lstat describes the name itself, so a symbolic link in the target's place would show its own
  // attributes and not those of the file it leads to.
  struct stat status;
  if (lstat(target.c_str(), &status) == 0)
    seen.target = FileAttributes{status.st_mode & 07777, status.st_uid, status.st_gid, status.st_size};
  const std::string bytes = file_bytes(target);
  seen.holds = [&](const std::string& expected) { return bytes == expected; };
  return why_not_whole(seen, result_required);
}

// Judges each state the enumeration offers in the model alone, then builds one drawn state on disk
// and judges it by the same rules. Adds to `count` as it goes, and on a fault reports a test
// failure and returns false.
bool PowerCutConversion::check_kept_states(const std::vector<LoggedRequest>& log, bool result_required,
                                           const std::string& where, std::uint64_t seed, CutCount& count) const {
  DiskModel model;
  for (const LoggedRequest& request : log) model.apply(request);
  // Both lists are indexed by how many pending entry changes were kept, from none to all: two
  // pending changes give three elements. Many states share such a prefix, so its names are worked
  // out once and not per state.
  std::vector<Names> names;
  std::vector<std::vector<std::string>> listed;
  for (std::size_t kept = 0; kept <= model.pending_entries().size(); ++kept) {
    names.push_back(model.names_keeping(kept));
    listed.emplace_back();
    for (const auto& [path, id] : names.back())
      if (path.find('/') == std::string::npos) listed.back().push_back(path);
  }
  std::string why;
  KeptState failed;
  count.kept_states += for_each_kept_state(model, seed, [&](const KeptState& state) {
    SeenState seen{listed[state.entries], std::nullopt, {}};
    const auto found = names[state.entries].find(file_.name);
    if (found != names[state.entries].end()) {
      const ModelFile& file = model.file(found->second);
      const FileChoice& choice = state.of(found->second);
      seen.target = file.kept_attributes(choice);
      // Holds references to this state's file and choice, so it must not outlive the callback.
      seen.holds = [&](const std::string& expected) { return file.keeps_bytes(choice, expected); };
    }
    why = why_not_whole(seen, result_required);
    if (!why.empty()) failed = state;
    // `why` is overwritten by each state, so the false returned for a failing one has to end the
    // enumeration; otherwise a later whole state would hide the fault.
    return why.empty();
  });
  if (tried_exhaustively(model)) ++count.exhaustive_cuts;
  if (!why.empty()) {
    ADD_FAILURE() << kind_.name << ", " << where << ": " << why << "\nin the state " << described(model, failed, file_.name);
    return false;
  }
  ScratchDir built;
  // The same seed draws the same state again, so a failure here can be repeated from its cut.
  const KeptState drawn = drawn_state(model, seed);
  materialise(model, drawn, snapshot_.path(), built / "state");
  why = why_not_whole_on_disk(built / "state", result_required);
  if (!why.empty()) {
    ADD_FAILURE() << kind_.name << ", " << where << ", the state built on disk: " << why << "\nin the state "
                  << described(model, drawn, file_.name);
    return false;
  }
  return true;
}

namespace {

// korvane is killed at the cut whatever it does then: a sanitized one
// killed in its leak check at the end would leave a report of the check
// itself, so it makes none.
ProcessOptions killed_at_any_moment() {
  // Options already set stay in front: "abort_on_error=1" becomes
  // "abort_on_error=1:detect_leaks=0".
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {.wrapper = {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") +
                                 "detect_leaks=0"}};
}

}  // namespace

PowerCutRun PowerCutConversion::run(const PowerCutOptions& options,
                                    const std::function<void(const ProcessResult&, const ScratchDir&)>& at_end) const {
  PowerCutRun run;
  ScratchDir work;
  // Declared before `fs`, as is `work`, so that on any way out the file system is unmounted before
  // the directories it uses are removed.
  ScratchDir shown;  // where the file system is mounted
  // The file system works on a copy, since the snapshot must stay untouched for later runs and for
  // building kept states.
  copy_tree(snapshot_.path(), work / "backing");
  PowerCutMount fs(work / "backing", shown.path(), work / "log", options);
  if (const std::string refusal = fs.refusal(); !refusal.empty()) {
    run.refusal = refusal;
    return run;
  }
  StartedKorvane korvane(shown.path(), front_keys(kind_.front, kind_.encode, file_.name), killed_at_any_moment(),
                         command_of(kind_, file_.name));
  try {
    run.cut = fs.cut_before_end(korvane.pid());
  } catch (...) {
    if (korvane.pid() > 0) kill(korvane.pid(), SIGKILL);
    fs.abort();
    throw;
  }
  // korvane waits on the file system that answers no more: it goes first,
  // then whatever it waited for.
  if (run.cut && korvane.pid() > 0) kill(korvane.pid(), SIGKILL);
  // With SIGKILL already sent, korvane cannot react to the errors that the abort returns, such as
  // by cleaning up after itself.
  if (run.cut) fs.abort();
  run.result = korvane.finish();
  // Has to run before the daemon is stopped, because `shown` holds korvane's files only while the
  // file system is mounted.
  if (!run.cut && at_end) at_end(run.result, shown);
  fs.stop_daemon();
  run.log = fs.log();
  return run;
}

// Runs the conversion afresh with the cut one change later each time, until a run ends before its
// cut. If the run with cut 6 ends by itself, cuts 1 to 5 were checked and `cut_points` is 5. The
// first failing cut ends the loop.
CutCount PowerCutConversion::cut_at_every_change(const PowerCutOptions& options) const {
  CutCount count;
  for (long cut = 1; cut <= kMostCuts; ++cut) {
    PowerCutOptions at = options;
    at.cut_at = cut;
    const PowerCutRun run = this->run(at, [&](const ProcessResult& result, const ScratchDir& directory) {
      EXPECT_EQ(result.status, 0) << result.errors << result.output;
      expect_line_matches_disk(kind_.front, result, directory, file_);
    });
    if (run.refusal) {
      count.refusal = run.refusal;
      return count;
    }
    if (!run.cut) {
      // korvane has ended by itself here, so a status of 0 claims success, and the result must
      // then survive in each state tried.
      check_kept_states(run.log, run.result.status == 0, "the power gone after the run's end", std::uint64_t(cut),
                        count);
      return count;
    }
    ++count.cut_points;
    const std::string where = "the cut at change " + std::to_string(cut) + " (" + request_name(run.log.back().kind) + ")";
    // A run killed at the cut has not reported success, so the old bytes are as good as the
    // result.
    if (!check_kept_states(run.log, false, where, std::uint64_t(cut), count)) return count;
  }
  ADD_FAILURE() << kind_.name << ": no run ended within " << kMostCuts << " cuts";
  return count;
}

}  // namespace korvane::testing
