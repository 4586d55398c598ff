// Every state a power cut may leave of a disk (disk_model.hpp), tried one
// by one, and one of them built on disk: a copy of the backing directory
// as it was before the run, with the kept entry changes done on it and
// every file written as the state keeps it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

#include "power_cut/disk_model.hpp"

namespace korvane::testing {

/// Up to this many pending pages in all, every choice of every unit is
/// tried; past it, kSampledStates states drawn from a seed.
inline constexpr std::size_t kExhaustivePages = 12;
inline constexpr std::size_t kSampledStates = 64;

/// One state a cut may leave: the first `entries` pending entry changes,
/// and for each file with pending units what of them.
struct KeptState {
  std::size_t entries = 0;
  std::map<std::uint64_t, FileChoice> files;

  /// What the state keeps of the file `id`: everything where nothing of it
  /// is pending.
  const FileChoice& of(std::uint64_t id) const;
};

/// Calls `check` with each state a cut of `model` may leave: every prefix
/// of the pending entry changes with every choice of the files' pending
/// units, or a seeded sample of them (the first two keeping everything and
/// nothing). Stops at the first state `check` refuses; returns how many
/// were tried.
std::size_t for_each_kept_state(const DiskModel& model, std::uint64_t seed,
                                const std::function<bool(const KeptState&)>& check);

/// Whether for_each_kept_state tries every choice of `model`'s units.
bool tried_exhaustively(const DiskModel& model);

/// One state drawn from `seed`, as the sample draws them.
KeptState drawn_state(const DiskModel& model, std::uint64_t seed);

/// Builds `state` in `directory`, a new one: a copy of `snapshot` (the
/// backing directory before the run) with the durable and the kept entry
/// changes done in order, and every file that it names written as the
/// state keeps it, with its mode and owner.
void materialise(const DiskModel& model, const KeptState& state, const std::filesystem::path& snapshot,
                 const std::filesystem::path& directory);

/// `from` copied to `to` (which must not exist), with the modes and owners.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane::testing
