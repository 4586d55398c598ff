// The progress line and when it shows, with the time handed in.
#include "screen/progress.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Checks the wording of the progress line and the moments at which ReadProgress hands one out.
// Times are made-up values passed in, so nothing sleeps and the machine's speed does not matter.
// The calls on one ReadProgress build on each other, because a line already shown decides when the
// next is due.
TEST(ProgressLine, SaysThePercentTheBytesTheRateAndTheTimeLeft) {
  struct Case {
    std::int64_t done;
    std::int64_t length;
    std::chrono::nanoseconds elapsed;
    const char* line;
  };
  // Percent rounds down and time left rounds up: 999 of 1,000 is 99%, and the last byte at 999 B/s
  // still takes 0:01. A rate of 1000 stays in B/s, as the units step at 1024.
  const Case cases[] = {
      {450'101'248, 1'073'741'824, 5s, " 41% read  450,101,248 of 1,073,741,824 bytes  85.8 MiB/s  0:07 left"},
      {0, 100, 1s, "  0% read  0 of 100 bytes  0 B/s  -:-- left"},
      {1'572'864, 1'572'864, 2s, "100% read  1,572,864 of 1,572,864 bytes  768.0 KiB/s  0:00 left"},
      {1'000, 10'000'000, 1s, "  0% read  1,000 of 10,000,000 bytes  1000 B/s  2:46:39 left"},
      {5'368'709'120, 10'737'418'240, 2s, " 50% read  5,368,709,120 of 10,737,418,240 bytes  2.5 GiB/s  0:02 left"},
      {999, 1'000, 1s, " 99% read  999 of 1,000 bytes  999 B/s  0:01 left"},
      {450'101'248, ReadProgress::kUnknownLength, 5s, "450,101,248 bytes read  85.8 MiB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_line(c.done, c.length, c.elapsed), c.line);
}

// The first call stretches the byte counts, the second the time left, about 277,777 hours.
TEST(ProgressLine, FitsTheRowUpToATerabyte) {
  EXPECT_LE(progress_line(999'999'999'999, 999'999'999'999, 1s).size(), 80u);
  EXPECT_LE(progress_line(1'000, 999'999'999'999, 1s).size(), 80u);
}

// Reads of 64 KiB at the times given, from a start at t0.
TEST(ReadProgress, ShowsAfterAboutASecondThenAFewTimesASecond) {
  const auto t0 = ReadProgress::Clock::time_point{} + 1h;
  ReadProgress progress(1'048'576, t0);
  // The two blanks in front stop a longer number with the same ending from matching.
  const auto shows = [](const std::optional<std::string>& line, const std::string& done) {
    return line && std::regex_search(*line, std::regex("  " + done + " of 1,048,576 bytes"));
  };
  EXPECT_FALSE(progress.after_read(65'536, t0 + 500ms));
  EXPECT_FALSE(progress.after_read(131'072, t0 + 999ms));
  EXPECT_FALSE(progress.at_end(t0 + 999ms)) << "never shown, so nothing to bring up to date";
  EXPECT_TRUE(shows(progress.after_read(196'608, t0 + 1000ms), "196,608"));
  // The wait is 250 ms from the last line shown: 249 ms is too soon, 250 ms enough.
  EXPECT_FALSE(progress.after_read(262'144, t0 + 1249ms));
  EXPECT_TRUE(shows(progress.after_read(327'680, t0 + 1250ms), "327,680"));
  EXPECT_FALSE(progress.at_end(t0 + 1300ms)) << "the line shown is up to date";
  EXPECT_FALSE(progress.after_read(393'216, t0 + 1400ms));
  // This read was held back at 1400 ms, so the end shows it without waiting out the 250 ms.
  EXPECT_TRUE(shows(progress.at_end(t0 + 1450ms), "393,216"));
}

TEST(ReadProgress, NeverGoesBackNorPastTheLength) {
  const auto t0 = ReadProgress::Clock::time_point{} + 1h;
  ReadProgress progress(1'000, t0);
  EXPECT_TRUE(progress.after_read(5'000, t0 + 2s)->starts_with("100% read  1,000 of 1,000 bytes"));
  // A smaller count than before keeps the earlier 1,000.
  EXPECT_TRUE(progress.after_read(10, t0 + 3s)->starts_with("100% read  1,000 of 1,000 bytes"));
}

}  // namespace
}  // namespace korvane
