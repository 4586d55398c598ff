// Text for one line of a terminal, a log or a pipe: host paths, typed names
// and whatever else may hold control bytes, shown so that none of them acts
// on the terminal or breaks the line.
//
// Every line korvane writes for a person to read (each line on standard
// error, and a command's -v line) goes out whole through write_shown_line,
// and nothing before it shows anything: a name is escaped wherever a cause
// or a front puts it in its words, so no cause can forget to, and none is
// escaped twice. That is sound because korvane's own words are printable
// ASCII, which shown_text leaves as it is, quotes and backslashes included.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// `text` with every byte that could act on a terminal or is not UTF-8
/// written out: a line feed as \n, a tab as \t, any other C0 control, DEL,
/// a C1 control (as a byte or as UTF-8, U+0080 to U+009F) and each byte of
/// what is not UTF-8 (a stray continuation byte, a cut sequence, an overlong
/// form, a surrogate, beyond U+10FFFF) as \xNN. Printable ASCII and every
/// other UTF-8 character (café, 日本) stay as they are. A backslash stays
/// too: it is the separator of the menu's DOS names (C:\DATA\X.BIN), and a
/// line is for a person to read, not to be parsed back.
std::string shown_text(std::string_view text);

/// `line`, shown as shown_text, and a line end written to `fd`; false, with
/// errno telling why, when it could not be written.
bool write_shown_line(int fd, std::string_view line);

}  // namespace korvane
