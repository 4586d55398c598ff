// `korvane encode` and `korvane decode` with no file: standard input to
// standard output, in the format and with the decoder of the conversions in
// place, a block at a time, so memory stays flat whatever the size.
#pragma once

#include <cstddef>

#include "commands/conversion_request.hpp"

namespace korvane {

/// What a pipe on either side is let hold: the most an ordinary user may
/// ask for without more rights, by default. Standard input is read a full
/// pipe at a time.
inline constexpr std::size_t kFilterBlockBytes = 1024 * 1024;

/// Runs the filter and returns the exit status: 0, or 1 after a failure,
/// told on standard error; what was written before it stays written.
int filter_stream(const ConversionRequest& request);

}  // namespace korvane
