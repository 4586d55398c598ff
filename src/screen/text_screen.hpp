// The 25 x 80 text screen as a model: cells of bytes, the cursor and the
// character output rules. It does no I/O; the terminal writer draws it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/print_target.hpp"

namespace korvane {

/// Raises 5 unless (row, column) is a place `locate` may go to: rows 1 to
/// 25, columns 1 to 80.
void require_screen_position(int row, int column);

class TextScreen final : public PrintTarget {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  /// The last row that scrolls; row 25 below it never moves.
  static constexpr int kLastTextRow = 24;

  /// All blank, the cursor at (1, 1).
  TextScreen();

  /// Blanks all 25 rows and puts the cursor at (1, 1).
  void clear();
  /// Moves the cursor; out of range raises 5 and the cursor stays.
  void locate(int row, int column);

  /// 1 to 81; 81 means column 80 has just been written.
  std::int64_t column() const override { return column_; }
  /// Control codes act, every other byte is shown at the cursor.
  void put_text(std::string_view bytes) override;
  /// Column 1 of the next row; from row 24 or 25, rows 1 to 24 scroll up.
  void line_end() override;

  /// For output that went past the model and has already scrolled the
  /// terminal: column 1 of the next row, never below row 24, no scrolling.
  void skip_to_next_row();

  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  unsigned char cell(int row, int column) const {
    return static_cast<unsigned char>(cells_[row - 1][column - 1]);
  }
  /// The 80 bytes of a row.
  std::string_view row_text(int row) const { return {cells_[row - 1].data(), kColumns}; }

  /// How many beeps have been asked for since the start; the writer sounds
  /// the ones it has not sounded yet.
  std::uint64_t beep_count() const { return beeps_; }
  /// How many times the screen has been cleared since the start, so that a
  /// writer can tell a cleared screen from one that was merely changed.
  std::uint64_t clear_count() const { return clears_; }

 private:
  void control(unsigned char code);
  void put_printable_run(std::string_view run);
  void put_blank();
  void cursor_right();
  void cursor_left();
  void cursor_up();
  void cursor_down();
  void scroll_text_rows();

  std::array<std::array<char, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  std::uint64_t beeps_ = 0;
  std::uint64_t clears_ = 0;
};

}  // namespace korvane
