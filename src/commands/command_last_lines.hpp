// The lines a shell command tells when memory runs out for good, and the
// end that tells them. When every allocation fails, a failure's own line
// cannot be made, and the C++ runtime cannot even allocate the exception
// that would carry it: it calls std::terminate. So every line that end may
// need is made beforehand, once the command's files are known, and the
// terminate handler only chooses among them by the file under way and how
// far its replacement got (channels/replacement.hpp): while the target's
// name does not hold the result the file was left unchanged, once it does
// the file is already converted, once the replacement is done it is
// converted; the
// files after it are named as left unchanged. Before any line is made, the
// handler tells the memory alone, as a failure outside the files is told:
// no file was touched then.
//
// The handler needs no memory and throws nothing: it removes the noted work
// file as an ending signal would (host/ending_signals.hpp), which leaves
// what a command's failure leaves, writes with the bounded write of the
// signal handlers (host/io.hpp), so that a stalled standard error cannot
// hold it, and ends with the command's failure status. It runs once: a
// second way in ends the process at once.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "convert/conversion.hpp"

namespace korvane {

/// Makes the end above std::terminate's handler: the first thing a command
/// does, before it allocates anything.
void end_command_through_last_lines();

/// Makes the lines for `files`, the command's in order, before the first is
/// touched. Allocates, and may throw as any allocation does.
void prepare_last_lines(std::span<const std::string> files);

/// While it lives, file `index` of the prepared ones is under way in
/// `conversion`; once it is gone, how far the conversion's replacement got
/// is kept, for the handler to tell until the next file
/// begins. Made before anything of the file's allocates, so that no moment
/// of its conversion is told as another file's.
class FileUnderWay {
 public:
  FileUnderWay(std::size_t index, const std::optional<Conversion>& conversion);
  ~FileUnderWay();
  FileUnderWay(const FileUnderWay&) = delete;
  FileUnderWay& operator=(const FileUnderWay&) = delete;
};

/// The handler's end, for memory that ran out where the failure was to be
/// told by the command itself.
[[noreturn]] void end_command_out_of_memory();

}  // namespace korvane
