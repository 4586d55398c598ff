// The forms of a kernel that this CPU runs, the scalar reference first and
// the fastest last, which is the one the kernel calls. Filled before main,
// in place, with no allocation that could fail where nothing catches it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace korvane {

template <typename Form, std::size_t Most>
struct KernelForms {
  std::array<Form, Most> forms;
  std::size_t count = 0;

  void add(const Form& form) { forms[count++] = form; }
  std::span<const Form> all() const { return std::span(forms).first(count); }
  const Form& chosen() const { return forms[count - 1]; }
};

}  // namespace korvane
