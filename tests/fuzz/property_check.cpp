// Violations as messages, for the fuzzer's report and the replay test alike.
#include "fuzz/property_check.hpp"

#include <cstdio>

#include "errors/runtime_errors.hpp"

namespace korvane::fuzz {

// Turns a broken property into text: fail throws, the throw passes up through the property check,
// and violation_of catches it and hands back its message, with shown making raw input bytes
// printable.
void fail(const std::string& what) { throw PropertyViolation(what); }

std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so an escape in a message cannot be mistaken for
    // input text.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += c;
    } else {
      // Four characters and the terminating zero: a line feed becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

std::string violation_of(PropertyCheck check, std::string_view input) {
  try {
    check(input);
  } catch (const PropertyViolation& violation) {
    return violation.what();
  } catch (const RaisedError& error) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", unsigned(error.id));
    return std::string("run-time error id ") + id + " escaped the check";
  } catch (const std::exception& error) {
    return std::string("exception escaped the check: ") + error.what();
  }
  return "";
}

}  // namespace korvane::fuzz
