#include "commands/failure_words.hpp"

namespace korvane {

std::string error_words(RunTimeError id) {
  const int number = id >= 0x1000 && id <= 0x10FF ? id - 0x1000 : id < 256 ? id : -1;
  if (number < 0) return message_text(id);
  return message_text(id) + " (" + std::to_string(number) + ")";
}

}  // namespace korvane
