// Closing channels, and committing what they wrote: a file written on a
// channel is committed to the medium by the next reset_channels, once all
// its bytes reached the host.
#pragma once

#include <source_location>

namespace korvane {

/// A number that is not open is ignored.
void close_channel(int number, std::source_location where = std::source_location::current());
void close_all_channels();
/// For a program that goes on after a run-time error: closes every channel
/// as the end sequence does (a failure while closing is passed over and the
/// closing goes on) and releases the files written since the last reset
/// without committing them.
void abandon_channels();
/// Closes every channel, then has the host commit the data of every file
/// written since the last reset, the ones closed before it among them; a
/// work file is closed, and its replacement commits it.
void reset_channels(std::source_location where = std::source_location::current());

}  // namespace korvane
