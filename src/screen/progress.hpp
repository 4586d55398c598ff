// Progress of long work: while a conversion reads its target, a line on the
// terminal says how far it has got. The file layer tells of every host
// read (once a window, not once a record), and the target is the file whose
// length the conversion asked for, so the conversions know nothing of it:
// the line is the TargetObserver that the front end hands its channel table.
// The line shows only on a terminal, once the work has run for about a
// second, a few times a second, and the next change of the screen takes it
// away (see show_status_line). A command has no screen: its line goes to
// standard error when that is a terminal, and is erased when the target
// closes, so the command's own lines start on a clean row. A filter follows
// its standard input, whose length is known only when it is a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "channels/target_observer.hpp"

namespace korvane {

/// When the line shows and what it says, with the time handed in.
class ReadProgress {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long the work runs before the line first shows.
  static constexpr std::chrono::milliseconds kFirstShown{1000};
  /// How long a line stands at least before the next replaces it.
  static constexpr std::chrono::milliseconds kShownFor{250};

  /// A length not known in advance: a pipe's.
  static constexpr std::int64_t kUnknownLength = -1;

  ReadProgress(std::int64_t length, Clock::time_point start);

  /// The line to show now that the reads have reached byte `end`, or
  /// nothing while it is too soon.
  std::optional<std::string> after_read(std::int64_t end, Clock::time_point now);
  /// The line for the last read, when a line is showing that is behind it.
  std::optional<std::string> at_end(Clock::time_point now);
  /// Whether a line has been shown.
  bool shown() const { return shown_at_.has_value(); }

 private:
  std::string shown_line(Clock::time_point now);

  std::int64_t length_;
  Clock::time_point start_;
  std::int64_t read_ = 0;
  std::optional<Clock::time_point> shown_at_;
  std::int64_t shown_read_ = 0;
};

/// The reads of the file being converted, from its length query to its
/// close, as the run's channel table tells them.
class ReadProgressLine final : public TargetObserver {
 public:
  /// The line goes to the terminal on `fd`, rewritten in place on the row
  /// it stands on, instead of to the screen's row 25.
  void show_on_terminal(int fd) { terminal_fd_ = fd; }

  /// The file open on `fd`, `length` bytes long (or of kUnknownLength), is
  /// the one being converted: its reads are followed from now until `fd` is
  /// closed. Ignored for an empty file and when the screen is no terminal.
  void follow(int fd, std::int64_t length) override;

  /// A host read of `fd` has reached byte `end` of its file. Two tests for
  /// any file but the target; for the target one clock read, and now and
  /// then the progress line.
  void note_read(int fd, std::int64_t end) override;

  /// `fd` is being closed. For the target, following ends; a line that is
  /// showing is brought to the last read first, so that it does not stand
  /// behind while the result is written out.
  void note_close(int fd) override;

 private:
  struct Followed {
    int fd;
    ReadProgress progress;
  };
  bool shows_anywhere() const;
  void show(const std::string& line) const;

  std::optional<Followed> followed_;
  int terminal_fd_ = -1;  // none: the screen's row 25
};

/// The line itself: the percent of the target read, the bytes read and the
/// whole length, the average rate and the time left at that rate, as in
/// " 42% read  450,101,248 of 1,073,741,824 bytes  85.3 MiB/s  0:07 left";
/// of an unknown length, what can be known: "450,101,248 bytes read  85.3 MiB/s".
std::string progress_line(std::int64_t done, std::int64_t length, std::chrono::nanoseconds elapsed);

}  // namespace korvane
