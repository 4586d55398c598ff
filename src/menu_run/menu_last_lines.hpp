// The menu's end when memory runs out for good, and the lines it tells.
// When every allocation fails, the end sequence cannot make its report or
// its line, and the C++ runtime cannot even allocate the exception that
// would reach it: it calls std::terminate. The menu's handler then ends as
// a fatal error ends: the fixed report of "Out of memory" on standard
// output (unless the end sequence wrote one already), made in place with
// the address of the call under way, the terminal given back as a fault's
// signal gives it back (terminal/raw_mode.hpp), the line after the report
// on standard error and the failure's status. No exit prompt: it would wait
// on the keyboard, which needs memory.
//
// The line is the one a conversion under way would need, made when it
// began with the typed name in it, and chosen by how far its replacement
// got (channels/replacement.hpp): before the exchange of HEX.WRK and the
// target the file was left as it was, after it the file holds the result.
// HEX.WRK is left as any failure of the menu leaves it. With no conversion
// under way the report stands alone, as after any failure outside one.
// Nothing here allocates or throws once the lines are made.
#pragma once

#include "convert/conversion.hpp"

namespace korvane {

/// The slot whose conversion under way the line tells of: the run's.
void tell_last_lines_of(const ConversionSlot& slot);

/// Begins the conversion of `target_name` in `slot`, as the menu's
/// conversions begin, with the HEX.WRK of its directory, and makes its
/// lines. Allocates, and may throw as any allocation does: then the
/// conversion has touched nothing, and its lines are none.
Conversion& begin_with_last_lines(ConversionSlot& slot, TargetName target_name);

/// The end sequence has written the report: the end above writes none.
void note_report_written();

/// The end above, with the exit status of a fatal error.
[[noreturn]] void end_menu_out_of_memory(int status);

}  // namespace korvane
