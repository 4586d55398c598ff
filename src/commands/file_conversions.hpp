// `korvane encode FILE...` and `korvane decode FILE...`: each file, a host
// path, converted in place by the conversion the menu runs, one after the
// other; a failure is told on one line and the next file goes on.
#pragma once

#include "commands/conversion_request.hpp"

namespace korvane {

/// Converts request.files in order and returns the exit status: 0 when
/// every file was converted, 1 when any failed.
int convert_files(const ConversionRequest& request);

}  // namespace korvane
