// The one ProgramState of the run.
#include "convert/program_state.hpp"

namespace korvane {

ProgramState& program_state() {
  static ProgramState state;
  return state;
}

}  // namespace korvane
