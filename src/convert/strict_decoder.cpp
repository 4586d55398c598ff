#include "convert/strict_decoder.hpp"

#include <vector>

#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "convert/conversion.hpp"
#include "convert/strict_hex.hpp"

namespace korvane {
namespace {

// The text is read as the encoder reads its bytes, a window at a time up
// to the length measured at the open (a file cut meanwhile reads as zeros
// past its new end); the result is written as the tolerant decoder writes it.
void decode_into_work_file(Conversion& conversion) {
  double next_read = 1;
  CachedChannel target(kTargetChannel);
  CachedChannel work_file(kWorkFileChannel);
  try {
    decode_strict_blocks([&] { return read_target_block(conversion, target, next_read); },
                         [&](std::span<const std::uint8_t> bytes) { write_result_bytes(conversion, work_file, bytes); },
                         BytesBeforeFault::Dropped);
  } catch (const StrictHexFault&) {
    // A text that another program cut or rewrote meanwhile is not the
    // user's text: that is what went wrong.
    check_target_unchanged(conversion);
    throw;
  }
}

constexpr InPlaceSteps kStrictDecodeInPlace{
    .target = {"R", 1, std::source_location::current()},
    .target_measured = std::source_location::current(),
    .work_file = {"R", 1, std::source_location::current()},
    .target_opened = nullptr,
    .check_target = nullptr,
    .convert = decode_into_work_file,
};

}  // namespace

void decode_strict_blocks(const std::function<std::span<const std::uint8_t>()>& next_block,
                          const ByteSink& put_bytes, BytesBeforeFault before_fault) {
  StrictHexDecoder decoder;
  std::vector<std::uint8_t> bytes;
  for (auto block = next_block(); !block.empty(); block = next_block()) {
    if (bytes.size() < block.size() / 2 + 1) bytes.resize(block.size() / 2 + 1);
    const std::size_t decoded = decoder.take(block, bytes.data());
    const bool handed_on = !decoder.fault() || before_fault == BytesBeforeFault::HandedOn;
    if (decoded > 0 && handed_on) put_bytes(std::span(bytes).first(decoded));
    if (decoder.fault()) throw *decoder.fault();
  }
  if (decoder.finish()) throw *decoder.fault();
}

void decode_strict_target(Conversion& conversion) { convert_in_place(conversion, kStrictDecodeInPlace); }

}  // namespace korvane
