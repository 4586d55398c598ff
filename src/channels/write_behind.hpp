// The write-behind rule of the channels. Every channel's bytes go through
// the cache of its file (file_cache.hpp), which holds written bytes back
// until a window is full; the rule makes that invisible: at most one file
// holds bytes back at a time (the one written last), any failure has them
// written out before it is told (write_out_held_back, below, through which
// every front end settles what it catches), and a refused write is reported for the write that put
// the refused byte there, with its channel gone.
//
// A CachedChannel moves many records or lines in one call, and that call
// leaves everything as the one-at-a-time calls it stands for would: the
// same bytes reach the cache in the same order from the same writer, the
// Output buffer keeps what those calls would leave in it (line_output.cpp
// says where its flushes fall), and a read of many records stops before a
// record that would need the host (records.cpp), so that the host is
// asked, and may fail, at the record where one call at a time would meet it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

/// Hands the bytes held back to the host; a refused write raises.
void write_out(FileCache& cache);
/// As write_out for the file that holds bytes back, unless it is `own`.
void write_out_all_but(const FileCache* own);
/// As write_out for whichever file holds bytes back.
void write_out_pending();

/// The error to tell for `error`, caught by a front end: the bytes held back
/// go to the host first, as they would have before it without the caches,
/// and a refusal there is the error to tell instead.
RaisedError write_out_held_back(const RaisedError& error);

/// The cache of the channel's file, its window moved over `offset` (one
/// host read) when it cannot answer a read there.
FileCache& window_at(Channel& channel, std::int64_t offset);

/// Up to `count` bytes of the channel's file from `offset`, fewer at its end.
std::size_t read_file_bytes(Channel& channel, std::int64_t offset, std::uint8_t* out, std::size_t count);

/// `count` bytes into the channel's file at `offset`, through its cache,
/// by the program's current call.
void write_file_bytes(Channel& channel, std::int64_t offset, const std::uint8_t* data, std::size_t count);

}  // namespace korvane
