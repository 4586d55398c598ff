// What a terminal shows after the bytes sent to it: cells of UTF-8 glyphs,
// the cursor with the pending wrap after the last column, the beeps. It
// knows only the sequences the screen writer may send and fails on
// anything else; CR and LF (which scroll on the last row) only when
// `line_controls` is set, for bytes written past the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

class TerminalEmulator {
 public:
  explicit TerminalEmulator(int columns = 80, int rows = 25) { resize(columns, rows); }

  /// As a terminal that changes size; what it showed is left as junk, which
  /// the next frame must draw over.
  void resize(int new_columns, int new_rows) {
    columns = new_columns;
    rows = new_rows;
    cells.assign(std::size_t(rows), std::vector<std::string>(std::size_t(columns), "#"));
    row = std::min(row, rows);
    column = std::min(column, columns);
    pending_wrap_ = false;
  }

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto byte = static_cast<unsigned char>(bytes.front());
      if (byte == 0x1b) {
        bytes.remove_prefix(escape(bytes));
      } else if (byte == 0x07) {
        ++beeps;
        bytes.remove_prefix(1);
      } else if (line_controls && (byte == '\r' || byte == '\n')) {
        line_control(byte);
        bytes.remove_prefix(1);
      } else if (byte < 0x20 || byte == 0x7f) {
        ADD_FAILURE() << "control byte " << int(byte) << " reached the terminal";
        bytes.remove_prefix(1);
      } else {
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        print(std::string(bytes.substr(0, length)), line_controls);
        bytes.remove_prefix(std::min(length, bytes.size()));
      }
    }
  }

  /// Row `r` (1-based) as text, one glyph a cell.
  std::string row_text(int r) const {
    std::string text;
    for (const auto& cell : cells[std::size_t(r - 1)]) text += cell;
    return text;
  }

  int columns = 0;
  int rows = 0;
  std::vector<std::vector<std::string>> cells;
  int row = 1;
  int column = 1;
  bool cursor_hidden = false;
  bool keypad_application = false;
  bool line_controls = false;
  std::string attributes;
  int beeps = 0;

 private:
  void erase() {
    for (auto& line : cells) line.assign(std::size_t(columns), " ");
  }

  void scroll() {
    cells.erase(cells.begin());
    cells.emplace_back(std::size_t(columns), " ");
  }

  void line_control(unsigned char byte) {
    pending_wrap_ = false;
    if (byte == '\r') {
      column = 1;
    } else if (row < rows) {
      ++row;
    } else {
      scroll();
    }
  }

  void print(const std::string& glyph, bool may_scroll) {
    if (pending_wrap_) {
      pending_wrap_ = false;
      column = 1;
      if (row < rows) ++row;
      else if (may_scroll) scroll();
      else ADD_FAILURE() << "the writer made the terminal scroll";
    }
    cells[std::size_t(row - 1)][std::size_t(column - 1)] = glyph;
    if (column == columns) pending_wrap_ = true;
    else ++column;
  }

  std::size_t escape(std::string_view bytes) {
    if (bytes.size() >= 2 && (bytes[1] == '=' || bytes[1] == '>')) {
      keypad_application = bytes[1] == '=';
      return 2;
    }
    const auto end = bytes.find_first_of("HJhlm", 2);
    if (bytes.size() < 3 || bytes[1] != '[' || end == std::string_view::npos) {
      ADD_FAILURE() << "unknown escape sequence";
      return bytes.size();
    }
    const std::string parameters(bytes.substr(2, end - 2));
    switch (bytes[end]) {
      case 'H': {
        const auto semicolon = parameters.find(';');
        row = std::stoi(parameters.substr(0, semicolon));
        column = std::stoi(parameters.substr(semicolon + 1));
        EXPECT_TRUE(row >= 1 && row <= rows && column >= 1 && column <= columns)
            << "cursor sent to " << row << "," << column << " of " << columns << " x " << rows;
        pending_wrap_ = false;
        break;
      }
      case 'J':
        EXPECT_EQ(parameters, "2");
        erase();
        break;
      case 'l':
      case 'h':
        EXPECT_EQ(parameters, "?25");
        cursor_hidden = bytes[end] == 'l';
        break;
      case 'm':
        attributes = parameters;
        break;
    }
    return end + 1;
  }

  bool pending_wrap_ = false;
};

}  // namespace korvane::testing
