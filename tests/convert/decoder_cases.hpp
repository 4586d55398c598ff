// The decoder's cases as the menu's tests run them: texts that decode and
// what they give, and texts that stop the decoder with its report. The
// shell commands' tests run the same table through the command and the
// filter.
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

struct DecodeCase {
  const char* what;
  std::string text;
  std::string bytes;
};

inline std::vector<DecodeCase> decode_cases() {
  return {
      {"plain", "41424344\r\n", "ABCD"},
      {"odd length drops the last digit", "4142434\r\n", "ABC"},
      {"an empty line", "\r\n", ""},
      {"either case", "4a4B\r\n", "JK"},
      {"blanks around", "  4142  \r\n", "AB"},
      {"a blank in the middle", "41 42\r\n", std::string("A\0", 2)},
      {"a comma makes two items", "41,42\r\n", "AB"},
      {"pairs start afresh after a comma", "414,243\r\n", "A$"},
      {"a quoted comma", "\"41,42\"\r\n", std::string("A\0", 2)},
      {"LF-only lines run together", "41\n42\n", "AB"},
      {"no line end at the end", "41", "A"},
      {"E and D are digits", "1E1D\r\n", "\x1e\x1d"},
      {"signs", "+5-0\r\n", std::string("\x05\x00", 2)},
      {"G1", "G1\r\n", std::string("\0", 1)},
      {"1G", "1G\r\n", "\x01"},
      {"&H", "&H\r\n", std::string("\0", 1)},
      {"a Ctrl-Z after the last line end", "4142\r\n\x1a", "AB"},
      {"a Ctrl-Z ends the data", "41\r\n\x1a" "42\r\n", "A"},
      {"several lines", "0001\r\nFEFF\r\n", std::string("\x00\x01\xfe\xff", 4)},
      {"a lone CR LF", "\r\n", ""},
  };
}

struct DecodeFailureCase {
  const char* what;
  std::string text;
  std::string message;
  std::string work_file;  // what HEX.WRK holds afterwards
};

inline std::vector<DecodeFailureCase> decode_failure_cases() {
  return {
      {"-5", "4142-5\r\n", "Illegal function call", "AB"},
      {"5@", "41\r\n5@\r\n", "Type mismatch", "A"},
      {"+%", "+%\r\n", "Type mismatch", ""},
      {"blanks after the last line end", "4142\r\n4344\r\n   ", "Input past end of file", "ABCD"},
      {"only blanks", "   ", "Input past end of file", ""},
      {"LF-only lines over 32767 digits", [] {
         std::string text;
         for (int line = 0; line < 600; ++line) text += std::string(64, 'A') + "\n";
         return text;
       }(), "Illegal function call", ""},
  };
}

}  // namespace korvane::testing
