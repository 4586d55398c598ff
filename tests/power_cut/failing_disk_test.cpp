// A disk that fails one write, fsync or fsyncdir with EIO, and loses the
// pending data of a file whose write or fsync failed, as Linux does after
// a failed writeback: each of a small conversion's writes and syncs fails
// in turn, on each front. The run ends with its failure, its words match
// what the directory holds, and the power gone right after the failure,
// or after the run's end, leaves the old bytes or the whole result.
#include <gtest/gtest.h>

#include <tuple>

#include "power_cut/power_cut_runs.hpp"

namespace korvane::testing {
namespace {

bool can_fail(Request kind) { return kind == Request::Write || kind == Request::Sync || kind == Request::SyncDir; }

// The number of the failure among the changes of `log`, 0 when none.
long failure_change(const std::vector<LoggedRequest>& log) {
  long change = 0;
  for (const LoggedRequest& request : log) {
    if (request.kind == Request::Present) continue;
    ++change;
    if (request.kind == Request::Failed) return change;
  }
  return 0;
}

using FailureCase = std::tuple<RunKind, bool>;

class FailingDisk : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingDisk, EachFailedWriteOrSyncIsToldTrulyAndACutAfterItLeavesTheFileWhole) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  const auto& [kind, exchange] = GetParam();
  const PowerCutConversion conversion(kind, 3000);
  const PowerCutRun clean = conversion.run({.refuse_exchange = !exchange});
  if (clean.refusal) POWER_CUT_OR_SKIP(*clean.refusal);
  const long failable = std::count_if(clean.log.begin(), clean.log.end(),
                                      [](const LoggedRequest& request) { return can_fail(request.kind); });
  ASSERT_GE(failable, 3) << "no write, fsync and fsyncdir to fail";
  CutCount count;
  for (long fail = 1; fail <= failable; ++fail) {
    const std::string where = "failure " + std::to_string(fail) + " of " + std::to_string(failable);
    const PowerCutRun failed =
        conversion.run({.fail_at = fail, .refuse_exchange = !exchange},
                       [&](const ProcessResult& result, const ScratchDir& directory) {
                         EXPECT_NE(result.status, 0) << where << ": korvane did not see the failure";
                         expect_line_matches_disk(conversion.front(), result, directory, conversion.file());
                       });
    const long change = failure_change(failed.log);
    ASSERT_GT(change, 0) << where << ": nothing failed";
    if (!conversion.check_kept_states(failed.log, failed.result.status == 0, where + ", the power gone after the run",
                                      std::uint64_t(fail), count))
      return;
    const PowerCutRun cut =
        conversion.run({.cut_at = change + 1, .fail_at = fail, .refuse_exchange = !exchange});
    if (cut.cut && !conversion.check_kept_states(cut.log, false, where + ", the power gone right after it",
                                                 std::uint64_t(fail), count))
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FailingDisk, ::testing::Combine(::testing::ValuesIn(kRunKinds), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Exchange" : "_Rename");
                         });

}  // namespace
}  // namespace korvane::testing
