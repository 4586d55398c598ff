// The libFuzzer entry point of one fuzz property, chosen by name when the
// fuzzer is built (KORVANE_FUZZ_PROPERTY). A property that does not hold
// aborts, so that libFuzzer keeps the input that showed it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_properties.hpp"

namespace {

korvane::fuzz::PropertyCheck chosen_check() {
  for (const auto& property : korvane::fuzz::fuzz_properties())
    if (std::strcmp(property.name, KORVANE_FUZZ_PROPERTY) == 0) return property.check;
  std::fprintf(stderr, "no fuzz property named %s\n", KORVANE_FUZZ_PROPERTY);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvane::fuzz::PropertyCheck check = chosen_check();
  const std::string violation =
      korvane::fuzz::violation_of(check, {reinterpret_cast<const char*>(data), size});
  if (!violation.empty()) {
    std::fprintf(stderr, "property %s does not hold: %s\n", KORVANE_FUZZ_PROPERTY, violation.c_str());
    std::abort();
  }
  return 0;
}
