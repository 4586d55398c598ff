// Each kind of conversion, in place and over a stream.
#include "convert/conversion_kinds.hpp"

#include <string>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/item_reader.hpp"
#include "convert/conversion.hpp"
#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/strict_decoder.hpp"

namespace korvane {
namespace {

// The sink keeps a reference to put_output, so it must not outlive it; here it is used only within
// the call that was given put_output. The bytes are viewed as characters, not copied.
ByteSink bytes_to(const TextSink& put_output) {
  return [&put_output](std::span<const std::uint8_t> bytes) {
    put_output({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
}

// The encoder has two ways out: finished text goes to put_output as it is, while a single line
// arrives without its ending and gets CR LF here.
void encode_stream(BlockSource& input, const TextSink& put_output, ConversionValues& values) {
  encode_blocks(
      values, [&] { return input.next_block(); }, put_output,
      [&](std::string_view line) { put_output(std::string(line) + "\r\n"); });
}

void decode_strict_stream(BlockSource& input, const TextSink& put_output) {
  decode_strict_blocks([&] { return input.next_block(); }, bytes_to(put_output), BytesBeforeFault::HandedOn);
}

// The item reader reads the stream as the text channel's bytes.
void decode_tolerant_stream(std::unique_ptr<BlockSource> input, const TextSink& put_output,
                            ConversionValues& values) {
  // Asked before the stream is moved into the channel, since input is null afterwards. An empty
  // stream opens no channel and puts out nothing.
  if (!input->has_bytes()) return;
  open_source_channel(kTargetChannel, std::move(input), kTextRecordLength);
  ItemReader items(kTargetChannel);
  decode_text(values, items, bytes_to(put_output));
  close_channel(kTargetChannel);
}

}  // namespace

void convert_target(Conversion& conversion, const ConversionOptions& options) {
  // Set before the switch, because encode_target is handed only the conversion and has to find the
  // form there.
  conversion.form = options.form;
  switch (options.kind) {
    case ConversionKind::Encode: return encode_target(conversion);
    case ConversionKind::StrictDecode: return decode_strict_target(conversion);
    case ConversionKind::TolerantDecode: return decode_target(conversion);
  }
}

void convert_stream(const ConversionOptions& options, std::unique_ptr<BlockSource> input, const TextSink& put_output,
                    ConversionValues& values) {
  values.form = options.form;
  // The first two kinds borrow the stream, which this function owns until they return; the
  // tolerant decoder takes it over, as its channel must own its source.
  switch (options.kind) {
    case ConversionKind::Encode: return encode_stream(*input, put_output, values);
    case ConversionKind::StrictDecode: return decode_strict_stream(*input, put_output);
    case ConversionKind::TolerantDecode: return decode_tolerant_stream(std::move(input), put_output, values);
  }
}

}  // namespace korvane
