// Helpers shared by the unit tests.
#pragma once

#include <functional>

#include "channels/write_behind.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane::testing {

/// The number of the run-time error that `action` raises, 0 when it raises
/// none; settled as a front end settles it, so that a refused write held
/// back before it counts first.
inline int raised_number(const std::function<void()>& action) {
  try {
    action();
  } catch (const RaisedError& raised) {
    const RaisedError error = write_out_held_back(raised);
    const int number = error_number(error.id);
    return number != 0 ? number : error.id;
  }
  return 0;
}

}  // namespace korvane::testing
