// encode_file and decode_file together on any bytes: see check_hex_round_trip.
#include <cstdio>
#include <string>
#include <vector>

#include "convert/hex_decoder.hpp"
#include "menu/conversion_choices.hpp"
#include "convert/hex_encoder.hpp"
#include "fuzz/fuzz_properties.hpp"
#include "fuzz/scratch_start.hpp"

namespace korvane::fuzz {
namespace {

constexpr const char* kTarget = "DATA.BIN";
constexpr std::size_t kBytesPerLine = 32;

// The hex text format, written out plainly.
std::string hex_text(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    char digits[3];
    // Going through unsigned char prevents sign extension: where char is signed, 0x80 would print
    // as FFFFFF80 and be cut to "FF".
    std::snprintf(digits, sizeof digits, "%02X", unsigned(static_cast<unsigned char>(bytes[at])));
    text += digits;
    // The two conditions share one line end: 32 bytes give one CR LF, 33 give two, and no bytes
    // give no text at all.
    if ((at + 1) % kBytesPerLine == 0 || at + 1 == bytes.size()) text += "\r\n";
  }
  return text;
}

void convert(const ScratchStart& dir, void (*conversion)(ConversionSlot&), const char* what) {
  const int error = run_conversion(conversion, kTarget);
  if (error != 0) fail(std::string(what) + " raised " + std::to_string(error));
  // The list must equal the target alone, so a missing target fails as well as an extra file.
  if (dir.names() != std::vector<std::string>{kTarget}) fail(std::string(what) + " left a file beside the target");
}

}  // namespace

void check_hex_round_trip(std::string_view input) {
  ScratchStart dir;
  const std::string bytes(input);
  dir.write(kTarget, bytes);
  convert(dir, encode_file, "encode_file");
  const std::string text = dir.read(kTarget);
  // The text is compared before decoding, so an encoder mistake that the decoder happens to undo
  // is still caught. Decoding then starts from the encoder's own output, under the same name.
  if (text != hex_text(bytes)) fail("encode_file wrote " + shown(text) + " for " + shown(bytes));
  convert(dir, decode_file, "decode_file");
  const std::string decoded = dir.read(kTarget);
  if (decoded != bytes) fail("decode_file gave back " + shown(decoded) + " for " + shown(bytes));
}

}  // namespace korvane::fuzz
