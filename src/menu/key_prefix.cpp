/*
 * Shortens a key by its length alone, whatever its first byte.
 */
#include "menu/key_prefix.hpp"

namespace korvane {

// F1, NUL + 59, becomes ";"; an empty key stays empty.
KeyString without_key_prefix(const KeyString& key) { return key.size() > 1 ? key.substr(key.size() - 1) : key; }

}  // namespace korvane
