// The strict decoder on any text cut into any pieces: see check_strict_decoding.
#include <vector>

#include "convert/strict_hex.hpp"
#include "fuzz/fuzz_properties.hpp"
#include "fuzz/strict_hex_by_the_rules.hpp"

namespace korvane::fuzz {
namespace {

// The decoder over `text` in pieces of the sizes given, the rest as the
// last piece: every byte it gives, those before a fault among them.
StrictOutcome decoded_in_pieces(std::string_view text, const std::vector<std::size_t>& sizes) {
  StrictHexDecoder decoder;
  StrictOutcome outcome;
  std::vector<std::uint8_t> bytes(text.size() / 2 + 1);
  auto take = [&](std::string_view piece) {
    const std::size_t made =
        decoder.take({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, bytes.data());
    outcome.bytes.append(reinterpret_cast<const char*>(bytes.data()), made);
  };
  for (const std::size_t size : sizes) {
    take(text.substr(0, size));
    text.remove_prefix(std::min(size, text.size()));
  }
  take(text);
  if (const auto& fault = decoder.finish()) outcome.fault = {{fault->line, fault->column}};
  return outcome;
}

}  // namespace

void check_strict_decoding(std::string_view input) {
  InputReader reader(input);
  std::vector<std::size_t> sizes(reader.byte() % 8);
  for (std::size_t& size : sizes) size = reader.byte();
  const std::string_view text = reader.bytes(input.size());
  const StrictOutcome expected = strict_hex_by_the_rules(text);
  if (decoded_in_pieces(text, {}) != expected) fail("the decoder and the rules differ on " + shown(text));
  if (decoded_in_pieces(text, sizes) != expected) fail("a cut changes what the decoder gives for " + shown(text));
}

}  // namespace korvane::fuzz
