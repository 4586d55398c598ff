// The bulk kernels of the item reader and the decoder on any bytes: see
// check_item_kernels.
#include <string>
#include <vector>

#include "fuzz/fuzz_properties.hpp"
#include "fuzz/text_by_the_rules.hpp"
#include "kernels/digit_items.hpp"
#include "kernels/item_kernels.hpp"

namespace korvane::fuzz {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The set is made of the input's first byte and the bytes the item rules
// treat on their own, so that both kinds of set are tried.
void check_byte_sets(std::span<const std::uint8_t> bytes) {
  const ByteSet sets[] = {{0, '\n', '\r', 26, '"', ','}, {' ', '\t', 0}, {bytes.empty() ? std::uint8_t(0) : bytes[0]}};
  for (const ByteSet& set : sets) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      const auto from = bytes.subspan(at);
      if (byte_set_mask(from, set) != byte_set_mask_scalar(from, set))
        fail("the byte-set masks differ at " + std::to_string(at));
    }
  }
}

void check_nul_copies(std::span<const std::uint8_t> bytes) {
  std::string fast(bytes.size(), '?');
  std::string scalar(bytes.size(), '?');
  fast.resize(copy_without_nuls(bytes, fast.data()));
  scalar.resize(copy_without_nuls_scalar(bytes, scalar.data()));
  if (fast != scalar) fail("the copies without bytes 0 differ: " + shown(fast) + ", " + shown(scalar));
}

// Every form takes the same items and gives the same bytes, which are what
// the rules give for the text of those items alone.
void check_digit_items(std::string_view text) {
  for (const std::size_t longest : {std::size_t(3), std::size_t(64), std::size_t(65), std::size_t(32767)}) {
    std::vector<std::uint8_t> scalar(text.size() / 2 + 16);
    const DigitItems by_scalar = decode_digit_items_scalar(bytes_of(text), scalar.data(), longest);
    for (const DigitItemsForm& form : digit_items_forms().subspan(1)) {
      std::vector<std::uint8_t> fast(text.size() / 2 + 16);
      const DigitItems by_fast = form.decode(bytes_of(text), fast.data(), longest);
      if (by_fast.taken != by_scalar.taken || by_fast.decoded != by_scalar.decoded ||
          !std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast.decoded), scalar.begin()))
        fail(std::string("the ") + form.name + " and scalar digit-item kernels differ, longest " +
             std::to_string(longest));
    }
    if (begins_with_digit_item(bytes_of(text), longest) != (by_scalar.taken > 0))
      fail("begins_with_digit_item disagrees with the kernel, longest " + std::to_string(longest));
    if (by_scalar.taken == 0 || longest != 32767) continue;
    const DecodeOutcome rules = decode_by_the_rules(text.substr(0, by_scalar.taken));
    const std::string decoded(scalar.begin(), scalar.begin() + std::ptrdiff_t(by_scalar.decoded));
    if (rules != DecodeOutcome{decoded, 0})
      fail("the digit items gave " + shown(decoded) + ", the rules " + rules.text());
  }
}

}  // namespace

void check_item_kernels(std::string_view input) {
  check_byte_sets(bytes_of(input));
  check_nul_copies(bytes_of(input));
  check_digit_items(input);
}

}  // namespace korvane::fuzz
