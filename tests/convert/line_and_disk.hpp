// Whether a run's words match what the directory holds afterwards: the
// failure's line on either front read as claims (what the target's name
// holds, what a name beside it holds), each claim checked byte for byte,
// and every entry left beside the target claimed by the line.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "convert/fronts.hpp"
#include "e2e/scratch_dir.hpp"
#include "e2e/screens.hpp"

namespace korvane::testing {

/// The one file a run converts, its bytes before and after, and what
/// another program may have saved under its name.
struct ToldFile {
  std::string name;
  std::string before;
  std::string after;
  std::string others_save = "";
};

/// What the line says the target's name holds; none where it says nothing.
enum class TargetTold { Nothing, Old, Result, OthersFile, Missing, Unseen };

inline TargetTold target_told(Front front, const std::string& line, const std::string& name) {
  const std::string quoted = regex_quote(name);
  if (front == Front::Command) {
    std::smatch found;
    if (!std::regex_search(line, found, std::regex("^korvane: " + quoted + ": ([^:]+)"))) return TargetTold::Nothing;
    const std::string outcome = found[1];
    if (outcome == "left unchanged" || outcome == "nothing was changed") return TargetTold::Old;
    if (outcome == "already converted" || outcome.starts_with("converted")) return TargetTold::Result;
    if (outcome == "left as another program saved it") return TargetTold::OthersFile;
    if (outcome == "no longer there") return TargetTold::Missing;
    if (outcome == "in a state korvane could not see") return TargetTold::Unseen;
    return TargetTold::Nothing;
  }
  const auto says = [&](const std::string& pattern) { return std::regex_search(line, std::regex(pattern)); };
  if (says(quoted + " holds the complete result")) return TargetTold::Result;
  if (says(quoted + " holds the old contents") || says("(" + quoted + "|and) was left as it was") ||
      says("nothing was changed\n"))
    return TargetTold::Old;
  if (says(quoted + " holds another program's file")) return TargetTold::OthersFile;
  if (says("there is no file " + quoted + " any more")) return TargetTold::Missing;
  if (says("what " + quoted + " holds could not be seen")) return TargetTold::Unseen;
  return TargetTold::Nothing;
}

/// The run's line (or its success) against the directory. `foreign` are
/// entries the test itself put beside the target.
inline void expect_line_matches_disk(Front front, const ProcessResult& result, const ScratchDir& dir,
                                     const ToldFile& file, const std::set<std::string>& foreign = {}) {
  std::set<std::string> unclaimed;
  for (const std::string& name : dir.names())
    if (name != file.name && !foreign.contains(name)) unclaimed.insert(name);
  if (result.status == 0) {
    EXPECT_EQ(result.errors, "");
    // A save of another program's may come after korvane's result.
    const std::string now = dir.read(file.name);
    EXPECT_TRUE(now == file.after || (!file.others_save.empty() && now == file.others_save)) << now;
    EXPECT_TRUE(unclaimed.empty()) << "left beside a success: " << *unclaimed.begin();
    return;
  }
  const std::string& line = result.errors;
  ASSERT_TRUE(line.ends_with("\n") && line.find('\n') == line.size() - 1) << "not one line: " << line;
  switch (target_told(front, line, file.name)) {
    case TargetTold::Old: EXPECT_EQ(dir.read(file.name), file.before) << line; break;
    case TargetTold::Result: EXPECT_EQ(dir.read(file.name), file.after) << line; break;
    case TargetTold::OthersFile: EXPECT_EQ(dir.read(file.name), file.others_save) << line; break;
    case TargetTold::Missing: EXPECT_FALSE(dir.exists(file.name)) << line; break;
    case TargetTold::Unseen: break;
    case TargetTold::Nothing: ADD_FAILURE() << "the line does not say what " << file.name << " holds: " << line;
  }
  // Each name beside the target is claimed with what it holds.
  static const std::regex beside(R"(([^ ;:]+) beside (?:it|[^ ;:]+) (holds the old contents|holds the complete result|)"
                                 R"(holds another program's file|could not be looked at|holds the \d+ bytes|)"
                                 R"(may hold part of the result|is empty|was removed or replaced))");
  for (std::sregex_iterator claim(line.begin(), line.end(), beside), end; claim != end; ++claim) {
    const std::string name = (*claim)[1];
    const std::string held = (*claim)[2];
    unclaimed.erase(name);
    if (held == "holds the old contents") {
      EXPECT_EQ(dir.read(name), file.before) << line;
    } else if (held == "holds the complete result") {
      EXPECT_EQ(dir.read(name), file.after) << line;
    } else if (held == "was removed or replaced") {
      EXPECT_NE(dir.read(name), file.after) << line;
    } else if (held == "holds another program's file") {
      EXPECT_TRUE(dir.exists(name)) << line;
      EXPECT_NE(dir.read(name), file.before) << line;
      EXPECT_NE(dir.read(name), file.after) << line;
    }
  }
  EXPECT_TRUE(unclaimed.empty()) << "left beside it and not told: " << *unclaimed.begin() << "\n" << line;
  if (line.find("the result is lost") != std::string::npos) {
    for (const std::string& name : dir.names()) EXPECT_NE(dir.read(name), file.after) << name << ": " << line;
  }
}

}  // namespace korvane::testing
