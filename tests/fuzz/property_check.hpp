// How a fuzz property says that it does not hold, and how the two callers
// of a property (the fuzzer's entry point and the GoogleTest replay of the
// stored inputs) hear of it. Free of GoogleTest and of libFuzzer, so that
// both builds compile the properties alike.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::fuzz {

/// Thrown by a property check whose property does not hold.
class PropertyViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what);

inline void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

/// The bytes for a message: printable ASCII as it is, every other byte as \xNN.
std::string shown(std::string_view bytes);

/// A property over one fuzz input: returns when it holds, throws
/// PropertyViolation when it does not.
using PropertyCheck = void (*)(std::string_view input);

/// "" when `check` holds for `input`; otherwise what broke. A run-time
/// error or any other exception that escapes the check counts as broken.
std::string violation_of(PropertyCheck check, std::string_view input);

/// Reads a fuzz input as a sequence of small values; once the input is
/// used up every read gives 0 or nothing.
class InputReader {
 public:
  explicit InputReader(std::string_view input) : rest_(input) {}

  bool empty() const { return rest_.empty(); }

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }

  std::string_view bytes(std::size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

 private:
  std::string_view rest_;
};

}  // namespace korvane::fuzz
