// One conversion through the real binary, keys from a redirected input.
#pragma once

#include <string>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {

inline ProcessResult encode(const ScratchDir& dir, const std::string& typed_name, ProcessOptions options = {}) {
  return run_korvane(dir.path(), ";" + typed_name + "\r\x1b", options);
}

inline ProcessResult decode(const ScratchDir& dir, const std::string& typed_name, ProcessOptions options = {}) {
  return run_korvane(dir.path(), "<" + typed_name + "\r\x1b", options);
}

}  // namespace korvane::testing
