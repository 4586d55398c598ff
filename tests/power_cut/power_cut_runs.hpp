// One conversion of the real korvane on the power-cut file system, run
// again and again with the power cut at another request, and every state
// the disk may keep at each cut checked: under the target's name the old
// bytes or the complete result (only the result once korvane said it was
// done), with the target's mode and owner, and beside it nothing but
// korvane's own work file, whose bytes may be anything partial.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "convert/fronts.hpp"
#include "convert/line_and_disk.hpp"
#include "e2e/scratch_dir.hpp"
#include "power_cut/disk_model.hpp"
#include "power_cut/power_cut_mount.hpp"

namespace korvane::testing {

/// A front and what it does: the menu's F1 and F2, a command's encode and
/// its two decodes.
struct RunKind {
  const char* name;
  Front front;
  bool encode;
  bool strict;  // the command's strict decode
};

inline const RunKind kRunKinds[] = {
    {"Encode", Front::Command, true, false},         {"StrictDecode", Front::Command, false, true},
    {"TolerantDecode", Front::Command, false, false}, {"F1", Front::Menu, true, false},
    {"F2", Front::Menu, false, false},
};

inline void PrintTo(const RunKind& kind, std::ostream* out) { *out << kind.name; }

/// How many cuts a sweep made and how many kept states it checked.
struct CutCount {
  std::optional<std::string> refusal;  // why the file system could not be mounted
  long cut_points = 0;
  std::size_t kept_states = 0;
  long exhaustive_cuts = 0;
};

/// What one run on the file system did: whether it met the cut, how
/// korvane ended, and the file system's log.
struct PowerCutRun {
  std::optional<std::string> refusal;
  bool cut = false;
  ProcessResult result;
  std::vector<LoggedRequest> log;
};

class PowerCutConversion {
 public:
  /// `kind` on a file whose bytes converted are `bytes` long, mode 0640,
  /// owned by an ordinary user where the tests run as root.
  PowerCutConversion(const RunKind& kind, std::size_t bytes);

  /// Cuts at every request of the run that changes state, one run each,
  /// until a run ends before its cut, and after that run's end; checks
  /// every state kept at each cut, and the line and the directory of the
  /// run that ended. Stops at the first cut that leaves a state not whole.
  CutCount cut_at_every_change(const PowerCutOptions& options) const;

  /// One run with `options`; `at_end` sees how it ended and the directory
  /// while the file system still answers, unless the cut came first.
  PowerCutRun run(const PowerCutOptions& options,
                  const std::function<void(const ProcessResult&, const ScratchDir&)>& at_end = {}) const;

  /// Checks every state a cut after `log` may keep (the result alone when
  /// `result_required`); adds a failure that says which state and where,
  /// and returns false, at the first that is not whole. `where` names the
  /// cut for the failure; `seed` draws the sample and the state built on
  /// disk.
  bool check_kept_states(const std::vector<LoggedRequest>& log, bool result_required, const std::string& where,
                         std::uint64_t seed, CutCount& count) const;

  /// The target, its bytes before and after.
  const ToldFile& file() const { return file_; }
  Front front() const { return kind_.front; }

 private:
  std::string why_not_whole(const struct SeenState& seen, bool result_required) const;
  std::string why_not_whole_on_disk(const std::filesystem::path& directory, bool result_required) const;

  RunKind kind_;
  ToldFile file_;
  std::uint32_t mode_ = 0640;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::regex work_file_;
  ScratchDir snapshot_;
};

}  // namespace korvane::testing
