// Helpers shared by the unit tests.
#pragma once

#include <functional>

#include "errors/runtime_errors.hpp"

namespace korvane::testing {

/// The number of the run-time error that `action` raises, 0 when it raises none.
inline int raised_number(const std::function<void()>& action) {
  try {
    action();
  } catch (const RaisedError& error) {
    const int number = error_number(error.id);
    return number != 0 ? number : error.id;
  }
  return 0;
}

}  // namespace korvane::testing
