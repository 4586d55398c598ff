// The real korvane converts a file on the power-cut file system, and the
// power goes at every request of the run that changes state, one run a
// cut, and once more after a run that ended: every state the disk may keep
// then holds under the target's name the old bytes or the complete result
// (only the result once korvane said it was done), with the target's mode
// and owner, and beside it nothing but korvane's own work file, whose
// bytes may be anything. Each front: a command's encode, strict decode and
// tolerant decode, whose work file is `.NAME.korvane-XXXXXX` (this file
// system makes no unnamed files), and the menu's F1 and F2, whose work
// file is HEX.WRK; on a small file and on one of several of korvane's
// 1 MiB windows; on a file system that swaps two entries in one step and
// on one that refuses to, where korvane takes a plain rename.
#include "power_cut/power_cut_runs.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <tuple>

namespace korvane::testing {
namespace {

struct Size {
  const char* name;
  std::size_t bytes;  // of the file converted
};

const Size kSmall{"Small", 3000};
const Size kWindows{"Windows", 5 * 512 * 1024};

void PrintTo(const Size& size, std::ostream* out) { *out << size.name; }

using CutCase = std::tuple<RunKind, Size, bool>;

class PowerCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCuts, EveryCutLeavesTheOldFileOrTheWholeResult) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  const auto& [kind, size, exchange] = GetParam();
  const PowerCutConversion conversion(kind, size.bytes);
  const CutCount count = conversion.cut_at_every_change({.refuse_exchange = !exchange});
  if (count.refusal) POWER_CUT_OR_SKIP(*count.refusal);
  std::cout << "[ counts   ] " << count.cut_points << " cut points, " << count.kept_states << " kept states ("
            << count.exhaustive_cuts << " cuts tried exhaustively)\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCuts,
                         ::testing::Combine(::testing::ValuesIn(kRunKinds), ::testing::Values(kSmall, kWindows),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "_Exchange" : "_Rename");
                         });

}  // namespace
}  // namespace korvane::testing
