// The text item rules written out plainly over a whole text in memory, one
// byte at a time: the reference that read_line, at_end and the batched item
// reader are held to. It shares no code with them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvane::testing {

class ItemModel {
 public:
  /// Reads `text` as an Input channel with a buffer of `piece_size` bytes
  /// would: each piece of the text is fetched when its first byte is needed
  /// and read as it was then, whatever is written over it later.
  ItemModel(std::string text, std::size_t piece_size)
      : text_(std::move(text)), piece_size_(piece_size) {}

  /// The file's bytes from `offset` on become `bytes`.
  void overwrite(std::size_t offset, const std::string& bytes) {
    if (text_.size() < offset + bytes.size()) text_.resize(offset + bytes.size(), '\0');
    text_.replace(offset, bytes.size(), bytes);
  }

  /// -1 when the next byte is the end of the data (none left, or a byte 26).
  int at_end() { return next() ? 0 : -1; }

  /// The next item, or the number of the error its read raises.
  std::variant<std::string, int> read_line() {
    while (next() == ' ') take();
    if (!next()) return 62;
    std::string collected;
    if (next() == '"') {
      collected += '"';
      take();
      while (next() && next() != '"') collect(collected);
      if (next()) take();
      end_item();
    } else {
      for (;;) {
        const auto byte = next();
        if (!byte) {
          end_item();
          break;
        }
        take();
        if (byte == ',') break;
        if (byte == '\r') {
          if (next() == '\n') take();
          break;
        }
        if (byte == '\n') {
          if (next() == '\r') take();
          continue;
        }
        if (byte != 0) collected += char(*byte);
      }
    }
    std::string item = result_of(collected);
    if (item.size() > 32767) return 5;
    return item;
  }

 private:
  // Once met, the end of the data stays.
  std::optional<std::uint8_t> next() {
    if (ended_) return std::nullopt;
    if (in_piece_ == piece_.size()) {
      piece_ = text_.substr(std::min(fetched_, text_.size()), piece_size_);
      fetched_ += piece_.size();
      in_piece_ = 0;
    }
    if (piece_.empty() || piece_[in_piece_] == '\x1a') {
      ended_ = true;
      return std::nullopt;
    }
    return std::uint8_t(piece_[in_piece_]);
  }
  void take() { ++in_piece_; }
  void collect(std::string& collected) {
    if (piece_[in_piece_] != '\0') collected += piece_[in_piece_];
    take();
  }

  // After a closing quote or at the end of the data.
  void end_item() {
    while (next() == ' ') take();
    if (next() == ',') {
      take();
    } else if (next() == '\r') {
      take();
      if (next() == '\n') take();
    }
  }

  // Leading blanks, tabs and LFs go; a quote then takes the text up to the
  // next quote; otherwise trailing blanks go.
  static std::string result_of(const std::string& collected) {
    const std::size_t start = collected.find_first_not_of(" \t\n");
    if (start == std::string::npos) return {};
    if (collected[start] == '"') {
      const std::size_t close = collected.find('"', start + 1);
      return collected.substr(start + 1,
                              close == std::string::npos ? std::string::npos : close - start - 1);
    }
    return collected.substr(start, collected.find_last_not_of(' ') + 1 - start);
  }

  std::string text_;
  std::size_t piece_size_;
  std::string piece_;         // the piece fetched last
  std::size_t in_piece_ = 0;  // the next byte of it
  std::size_t fetched_ = 0;   // where the next piece starts
  bool ended_ = false;
};

}  // namespace korvane::testing
