// Following the target's reads and the progress line.
#include "screen/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/io.hpp"
#include "screen/console.hpp"
#include "terminal/terminal_size.hpp"

namespace korvane {
namespace {

using Clock = ReadProgress::Clock;

// Commas go in from the right, so each insertion leaves the positions still to come unchanged:
// 1234567 becomes 1234,567 and then 1,234,567. The index is signed because one or two digits start
// it below zero, and stopping at 0 prevents a leading comma.
std::string grouped_digits(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (auto at = std::ptrdiff_t(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  return digits;
}

std::string rate_text(double bytes_per_second) {
  static constexpr const char* kUnits[] = {"KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  char text[32];
  if (bytes_per_second < 1024) {
    std::snprintf(text, sizeof text, "%.0f B/s", bytes_per_second);
    return text;
  }
  double value = bytes_per_second / 1024;
  std::size_t unit = 0;
  // The bound on the unit keeps the index inside the table, so larger rates stay in TiB/s. For
  // example, 1572864 bytes per second is 1536 KiB/s, then 1.5 MiB/s.
  for (; value >= 1024 && unit + 1 < std::size(kUnits); ++unit) value /= 1024;
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string time_left_text(std::int64_t seconds) {
  char text[40];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

}  // namespace

ReadProgress::ReadProgress(std::int64_t length, Clock::time_point start) : length_(length), start_(start) {}

// The count is stored before either time test, so at_end can tell that reads went on after the
// last line shown. It never goes back, even when the file is read again from an earlier position.
std::optional<std::string> ReadProgress::after_read(std::int64_t end, Clock::time_point now) {
  // A file that grew meanwhile still reads as at most all of its length.
  read_ = length_ == kUnknownLength ? std::max(end, read_) : std::clamp(end, read_, length_);
  if (now - start_ < kFirstShown) return std::nullopt;
  if (shown_at_ && now - *shown_at_ < kShownFor) return std::nullopt;
  return shown_line(now);
}

std::optional<std::string> ReadProgress::at_end(Clock::time_point now) {
  if (!shown_at_ || read_ == shown_read_) return std::nullopt;
  return shown_line(now);
}

std::string ReadProgress::shown_line(Clock::time_point now) {
  shown_at_ = now;
  shown_read_ = read_;
  return progress_line(read_, length_, now - start_);
}

std::string progress_line(std::int64_t done, std::int64_t length, std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? double(done) / seconds : 0;
  if (length == ReadProgress::kUnknownLength) return grouped_digits(done) + " bytes read  " + rate_text(rate);
  // Without a rate there is nothing to divide by, hence the dashes. Rounding up keeps the time
  // above 0:00 while bytes remain: 250 of 1000 bytes in 2 seconds is 125 a second, so 750 more
  // take 0:06.
  const std::string left =
      rate > 0 ? time_left_text(std::int64_t(std::ceil(double(length - done) / rate))) : "-:--";
  char percent[8];
  // The division truncates, so 100% appears only once done reaches length. The padding to three
  // digits keeps the text behind it from shifting.
  std::snprintf(percent, sizeof percent, "%3d%%", length > 0 ? int(done * 100 / length) : 100);
  return std::string(percent) + " read  " + grouped_digits(done) + " of " + grouped_digits(length) + " bytes  " +
         rate_text(rate) + "  " + left + " left";
}

bool ReadProgressLine::shows_anywhere() const { return terminal_fd_ >= 0 || !output_redirected(); }

// On a plain terminal the line is cut short of the last column, so that it
// never wraps and the carriage return always finds its start.
void ReadProgressLine::show(const std::string& line) const {
  if (terminal_fd_ < 0) return show_status_line(line);
  const auto width = std::size_t(std::max(terminal_size(terminal_fd_).columns - 1, 1));
  // A line that cannot be written is only progress lost.
  std::string shown = "\r";
  // The erase to the end of the row removes what a longer earlier line left behind.
  shown.append(line, 0, width).append("\x1b[K");
  (void)write_all(terminal_fd_, shown, WhenBlocked::Wait);
}

void ReadProgressLine::follow(int fd, std::int64_t length) {
  // Even a file that is then ignored ends the following of the one before.
  followed_.reset();
  if ((length > 0 || length == ReadProgress::kUnknownLength) && shows_anywhere()) followed_.emplace(Followed{fd, ReadProgress(length, Clock::now())});
}

void ReadProgressLine::note_read(int fd, std::int64_t end) {
  if (!followed_ || fd != followed_->fd) return;
  if (auto line = followed_->progress.after_read(end, Clock::now())) show(*line);
}

void ReadProgressLine::note_close(int fd) {
  if (!followed_ || fd != followed_->fd) return;
  if (terminal_fd_ >= 0) {
    if (followed_->progress.shown()) (void)write_all(terminal_fd_, "\r\x1b[K", WhenBlocked::Wait);
  } else if (auto line = followed_->progress.at_end(Clock::now())) {
    show(*line);
  }
  // Descriptor numbers are reused, so a file opened later under this number must not count as the
  // target.
  followed_.reset();
}

}  // namespace korvane
