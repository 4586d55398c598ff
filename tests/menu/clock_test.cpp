// The clock's texts: rounding to the second, the date form, and when the
// rounded text turns over.
#include "menu/clock.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cctype>
#include <string_view>
#include <vector>

namespace korvane {
namespace {

// Nanoseconds are cut to hundredths, never rounded, before the format call rounds on them:
// 499,999,999 ns gives 49 and stays in its second, 500,000,000 ns gives 50 and moves to the next.
std::string rounded_time_at(const timespec& when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  return format_time_string(local.tm_hour, local.tm_min, local.tm_sec, int(when.tv_nsec / 10'000'000));
}

std::string date_at(const timespec& when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
  return format_date_string(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// '#' in `form` stands for a digit, every other character for itself.
bool has_form(const std::string& text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (std::size_t at = 0; at < form.size(); ++at) {
    // isdigit is undefined for a negative char, hence the cast; the equal sizes checked above keep
    // text[at] in range.
    const bool holds = form[at] == '#' ? std::isdigit(static_cast<unsigned char>(text[at])) != 0 : text[at] == form[at];
    if (!holds) return false;
  }
  return true;
}

// std::stoi throws on text that does not start with a number, so the tests assert has_form before
// they call this.
int field(const std::string& text, std::size_t at) { return std::stoi(text.substr(at, 2)); }

timespec wall_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

TEST(Clock, TimeRoundsHalfASecondUpWithCarries) {
  struct Case {
    int hour, minute, second, hundredths;
    const char* text;
  };
  // Hundredth 50 is the first that rounds up and 49 the last that does not. The carry runs through
  // seconds, minutes and hours, so 10:59:59.50 gives 11:00:00, and 23:59:59.50 wraps to 00:00:00
  // instead of showing an hour 24.
  const std::vector<Case> cases = {
      {10, 59, 59, 50, "11:00:00"}, {10, 59, 59, 49, "10:59:59"}, {9, 5, 7, 49, "09:05:07"},
      {9, 5, 7, 99, "09:05:08"},    {0, 0, 0, 0, "00:00:00"},     {12, 0, 59, 50, "12:01:00"},
      {23, 59, 58, 50, "23:59:59"}, {23, 59, 59, 49, "23:59:59"}, {23, 59, 59, 50, "00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time_string(c.hour, c.minute, c.second, c.hundredths), c.text)
        << c.hour << ":" << c.minute << ":" << c.second << "." << c.hundredths;
  }
}

TEST(Clock, DateIsMonthDayAndFourDigitYear) {
  struct Case {
    int year, month, day;
    const char* text;
  };
  // A year below 1000 is padded to four digits: 812 gives 0812.
  const std::vector<Case> cases = {
      {1999, 12, 31, "12-31-1999"}, {2000, 1, 5, "01-05-2000"}, {1900, 1, 1, "01-01-1900"},
      {2099, 12, 31, "12-31-2099"}, {2100, 3, 4, "03-04-2100"}, {812, 7, 9, "07-09-0812"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date_string(c.year, c.month, c.day), c.text) << c.year;
}

TEST(Clock, TimeStringIsTheRoundedLocalTimeNow) {
  const timespec before = wall_now();
  const std::string shown = time_string();
  const timespec after = wall_now();
  ASSERT_TRUE(has_form(shown, "##:##:##")) << shown;
  EXPECT_TRUE(field(shown, 0) < 24 && field(shown, 3) < 60 && field(shown, 6) < 60) << shown;
  // Unless a half second passed between the readings, both give the same.
  EXPECT_TRUE(shown == rounded_time_at(before) || shown == rounded_time_at(after)) << shown;
}

TEST(Clock, DateStringIsTheLocalDateNow) {
  const timespec before = wall_now();
  const std::string shown = date_string();
  const timespec after = wall_now();
  ASSERT_TRUE(has_form(shown, "##-##-####")) << shown;
  EXPECT_TRUE(field(shown, 0) >= 1 && field(shown, 0) <= 12 && field(shown, 3) >= 1 && field(shown, 3) <= 31) << shown;
  // Midnight may fall between the two readings, so the date of either one is accepted.
  EXPECT_TRUE(shown == date_at(before) || shown == date_at(after)) << shown;
}

TEST(Clock, NextChangeFallsJustAfterTheNextHalfSecond) {
  using namespace std::chrono;
  const auto steady_before = steady_clock::now();
  const auto change = next_time_string_change();
  const auto steady_after = steady_clock::now();
  const timespec wall_after = wall_now();
  // The wall clock's reading at `change`, seen from the later readings;
  // the calls in between blur it by at most their own time.
  const nanoseconds wall_at_change = nanoseconds(wall_after.tv_nsec) + (change - steady_after);
  // Only the place within a second matters, so whole seconds are dropped: with 700 ms on the wall
  // clock and the change 802 ms ahead, 1502 ms leaves 502 ms.
  const nanoseconds fraction = wall_at_change % seconds(1);
  const nanoseconds blur = steady_after - steady_before + milliseconds(1);
  EXPECT_GT(change, steady_after);
  // The wait is longest right after a half second: one second to the next, plus the 2 ms by which
  // the change lies past it.
  EXPECT_LE(change - steady_before, milliseconds(1002) + blur);
  EXPECT_GE(fraction, milliseconds(502) - blur);
  EXPECT_LE(fraction, milliseconds(502) + blur);
}

}  // namespace
}  // namespace korvane
