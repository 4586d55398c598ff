// The stack set aside for the handlers of the ending signals.
#include "host/signal_stack.hpp"

#include <signal.h>

namespace korvane {
namespace {

// The handlers write a few bytes and make a few system calls: far less than this.
alignas(16) char handler_stack[64 * 1024];

}  // namespace

void use_signal_stack() {
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  sigaltstack(&stack, nullptr);
}

}  // namespace korvane
