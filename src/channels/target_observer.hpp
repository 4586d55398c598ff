// What the channels tell of the file being converted, for a progress line
// above them: the conversion's length query names the file, every host
// read of it (once a window, not once a record) says how far the reads
// have got, and its close ends it. The front end that shows progress hands
// its observer to the channel table; a table given none tells no one.
#pragma once

#include <cstdint>

namespace korvane {

class TargetObserver {
 public:
  virtual ~TargetObserver() = default;
  /// The file open on `fd`, `length` bytes long, is the one being converted.
  virtual void follow(int fd, std::int64_t length) = 0;
  /// A host read of `fd` has reached byte `end` of its file; `fd` may be
  /// any file's.
  virtual void note_read(int fd, std::int64_t end) = 0;
  /// `fd` is being closed; it may be any file's.
  virtual void note_close(int fd) = 0;
};

}  // namespace korvane
