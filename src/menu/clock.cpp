// The wall clock as text: the local time rounded to the second, the date.
#include "menu/clock.hpp"

#include <time.h>

#include <cstdio>

namespace korvane {
namespace {

constexpr long kNanosecondsPerHundredth = 10'000'000;
constexpr int kHundredthsRoundingUp = 50;
constexpr std::chrono::nanoseconds kHalfSecond = std::chrono::milliseconds(500);
// The wait ends a little after the text has changed, never just before it.
constexpr std::chrono::milliseconds kChangeMargin{2};

timespec wall_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

tm local_time(const timespec& now) {
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local;
}

}  // namespace

std::string format_time_string(int hour, int minute, int second, int hundredths) {
  if (hundredths >= kHundredthsRoundingUp) ++second;
  // >= rather than ==: a leap second reads 60 before any rounding.
  if (second >= 60) {
    second -= 60;
    ++minute;
  }
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  // The half second before midnight would read 24:00:00; the date beside
  // it still shows the old day, but the clock goes round to 00:00:00.
  if (hour == 24) hour = 0;
  char text[40];  // room for any int, though only two digits each come
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

std::string format_date_string(int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
  return text;
}

std::string time_string() {
  const timespec now = wall_time();
  const tm local = local_time(now);
  return format_time_string(local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / kNanosecondsPerHundredth));
}

std::string date_string() {
  const tm local = local_time(wall_time());
  return format_date_string(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::chrono::steady_clock::time_point next_time_string_change() {
  // The rounded text turns over when the fraction of the second passes .50.
  const auto steady_now = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds fraction(wall_time().tv_nsec);
  const auto until_change = fraction < kHalfSecond ? kHalfSecond - fraction : 3 * kHalfSecond - fraction;
  return steady_now + until_change + kChangeMargin;
}

}  // namespace korvane
