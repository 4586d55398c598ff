// One conversion through the real binary, keys from a redirected input.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "e2e/screens.hpp"

namespace korvane::testing {

inline ProcessResult encode(const ScratchDir& dir, const std::string& typed_name, ProcessOptions options = {}) {
  return run_korvane(dir.path(), ";" + typed_name + "\r\x1b", options);
}

inline ProcessResult decode(const ScratchDir& dir, const std::string& typed_name, ProcessOptions options = {}) {
  return run_korvane(dir.path(), "<" + typed_name + "\r\x1b", options);
}

/// Whether the run ended with status 255 and its last line is the report
/// of the error whose text is `message`.
inline ::testing::AssertionResult ended_with_report(const ProcessResult& result, const std::string& message) {
  const std::string tail = result.output.substr(result.output.size() > 120 ? result.output.size() - 120 : 0);
  if (result.status != 255) return ::testing::AssertionFailure() << "status " << result.status << ", " << tail;
  if (!std::regex_search(result.output, std::regex(report_pattern(message) + "$")))
    return ::testing::AssertionFailure() << "no report of \"" << message << "\" at the end of " << tail;
  return ::testing::AssertionSuccess();
}

}  // namespace korvane::testing
