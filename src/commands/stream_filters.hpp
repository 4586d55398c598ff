// `korvane encode` and `korvane decode` with no file: standard input to
// standard output, in the format and with the decoder of the conversions in
// place, a block at a time, so memory stays flat whatever the size.
#pragma once

#include "commands/conversion_request.hpp"

namespace korvane {

/// Runs the filter and returns the exit status: 0, or 1 after a failure,
/// told on standard error; what was written before it stays written.
int filter_stream(const ConversionRequest& request);

}  // namespace korvane
