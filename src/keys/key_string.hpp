// A key as the program sees it.
#pragma once

#include <string>

namespace korvane {

/// Empty: no key; one byte: a character; NUL + scan code: a key without one.
using KeyString = std::string;

}  // namespace korvane
