// The byte stream that stands in for the screen on a redirected output.
#include "screen/stream_printer.hpp"

#include <utility>

namespace korvane {
namespace {

constexpr char kTab = 9;
constexpr char kLineFeed = 10;
constexpr char kVerticalTab = 11;
constexpr char kFormFeed = 12;
constexpr char kCarriageReturn = 13;
constexpr std::int64_t kTabWidth = 8;

}  // namespace

void StreamPrinter::put_text(std::string_view bytes) {
  for (char byte : bytes) {
    switch (byte) {
      case kCarriageReturn:
      case kLineFeed:
        // CR and LF each end a line by themselves, so an incoming CR LF pair gives two line ends.
        line_end();
        break;
      case kVerticalTab:
      case kFormFeed:
        pending_ += byte;
        column_ = 1;
        break;
      case kTab:
        pending_ += byte;
        // Integer division drops the columns past the last stop: column 8 gives 7 / 8 * 8 + 9 = 9,
        // column 9 gives 8 / 8 * 8 + 9 = 17.
        column_ = (column_ - 1) / kTabWidth * kTabWidth + kTabWidth + 1;
        break;
      default:
        pending_ += byte;
        ++column_;
    }
  }
}

void StreamPrinter::line_end() {
  pending_ += "\r\n";
  column_ = 1;
}

// Only the bytes are handed over; column_ stays, so a line may span several takes.
std::string StreamPrinter::take_pending() { return std::exchange(pending_, {}); }

}  // namespace korvane
