#include "menu/key_prefix.hpp"

#include "convert/program_state.hpp"

namespace korvane {

void strip_key_prefix() {
  auto& key = program_state().key;
  if (key.size() > 1) key = key.substr(key.size() - 1);
}

}  // namespace korvane
