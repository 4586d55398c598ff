/*
 * Joins an error's message text with its number, which is left out when it is zero.
 */
#include "commands/failure_words.hpp"

namespace korvane {

std::string error_words(RunTimeError id) {
  const int number = error_number(id);
  if (number == 0) return message_text(id);
  return message_text(id) + " (" + std::to_string(number) + ")";
}

}  // namespace korvane
