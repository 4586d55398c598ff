// The three conversions a front end can ask for, and the one place that
// turns a kind into its conversion: of a file in place, or over a stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "channels/input_bytes.hpp"
#include "convert/conversion.hpp"

namespace korvane {

enum class ConversionKind { Encode, StrictDecode, TolerantDecode };

/// What a front asks of the core for a conversion: its kind, and the form
/// of the hex text it writes (today's form unless a front says otherwise;
/// the decoders read every form).
struct ConversionOptions {
  ConversionKind kind = ConversionKind::Encode;
  TextForm form;
};

/// Converts the conversion's target in place as `options` say.
void convert_target(Conversion& conversion, const ConversionOptions& options);

/// A stream's bytes, a block at a time; the item reader may read them too,
/// as an Input channel's.
class BlockSource : public InputBytes::Source {
 public:
  /// Whether any byte is left, reading the next block when none waits.
  virtual bool has_bytes() = 0;
  /// The next block; empty at the end.
  virtual std::span<const std::uint8_t> next_block() = 0;
};

/// Takes the result of a stream's conversion, in order.
using TextSink = std::function<void(std::string_view)>;

/// Converts the stream `input` as `options` say, in the format and by the
/// rules of the conversion in place, handing the result to `put_output` as
/// it is made, through `values`, which a failure's scene looks at after. An
/// empty text decodes to nothing.
void convert_stream(const ConversionOptions& options, std::unique_ptr<BlockSource> input, const TextSink& put_output,
                    ConversionValues& values);

}  // namespace korvane
