// The wall clock as the menu shows it.
#pragma once

#include <chrono>
#include <string>

namespace korvane {

/// HH:MM:SS of the local time, rounded to the nearest second.
std::string time_string();
/// MM-DD-YYYY of the local date.
std::string date_string();

std::string format_time_string(int hour, int minute, int second, int hundredths);
std::string format_date_string(int year, int month, int day);

/// When time_string will next give another text.
std::chrono::steady_clock::time_point next_time_string_change();

}  // namespace korvane
