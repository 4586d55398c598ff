// The few objects a run makes and registers for the operations that the
// program's statements call without naming them (channels by number, the
// screen, the keys): reached through one check, so that a use before the
// run made one is told as the program's own fault, not a null dereference.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

/// The run's `what` that `in_use` points to; a std::logic_error where no
/// run has made one.
template <typename T>
T& made_by_the_run(T* in_use, const char* what) {
  if (in_use == nullptr) throw std::logic_error(std::string(what) + " was used while no run had made one");
  return *in_use;
}

}  // namespace korvane
