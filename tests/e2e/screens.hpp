// What korvane's screens look like, as the tests expect them.
#pragma once

#include <regex>
#include <string>

namespace korvane::testing {

inline const std::string kTitleRow = "     KORVANE (DOS VERSION) (C) 2026 THE KORVANE TEAM";
inline const std::string kEncodeRow = "     F1   =  HEX CODE A FILE";
inline const std::string kDecodeRow = "     F2   =  DE-CODE HEX FILE";
inline const std::string kQuitRow = "     ESC  =  QUIT";
inline const std::string kHintRow = "FORMAT = DRIVE:\\DIRECTORY\\FILENAME.  eg...  A:\\YOUR\\FILE.DAT";

/// The menu as a byte stream, up to its clock line.
inline std::string menu_stream() {
  return kTitleRow + "\r\n" + "\r\n\r\n\r\n\r\n\r\n" + kEncodeRow + "\r\n" + kDecodeRow + "\r\n" + kQuitRow +
         "\r\n";
}

/// The clock line on a stream: the time, the blanks of two print zones, the date.
inline const std::string kClockPattern = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] {20}[01][0-9]-[0-3][0-9]-[0-9]{4}";

/// The prompt screen as a stream after the menu: the hint is too long for
/// the rest of the clock's line, so it starts a line of its own; then what
/// the editor echoes.
inline std::string prompt_stream(const std::string& typed) { return "\r\n" + kHintRow + "\r\n" + typed; }

inline std::string regex_quote(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

/// The report line of a run-time error as korvane writes it.
inline std::string report_pattern(const std::string& message) {
  return regex_quote("\r\n" + message + " in line No line number in module KORVANE  at address ") +
         "0F3A:[0-9A-F]{4}\r\n";
}

}  // namespace korvane::testing
