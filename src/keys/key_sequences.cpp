// The escape sequences of the terminals we meet, mapped onto the PC's key
// codes. A sequence is first measured (is it whole, unfinished or broken?),
// then looked up; whatever has no PC code is dropped.
#include "keys/key_sequences.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace korvane::key_sequences {
namespace {

constexpr char kTerminalBackspace = '\x7f';
constexpr char kBackspace = '\b';
constexpr unsigned char kShiftTabCode = 15;

// The PC codes of each named key: alone, with Shift, with Ctrl, with Alt.
// Shift leaves the cursor and editing keys as they are.
struct KeyCodes {
  unsigned char plain, shift, ctrl, alt;
};
constexpr std::array<KeyCodes, 22> kKeyCodes{{
    {59, 84, 94, 104},    {60, 85, 95, 105},    {61, 86, 96, 106},   {62, 87, 97, 107},
    {63, 88, 98, 108},    {64, 89, 99, 109},    {65, 90, 100, 110},  {66, 91, 101, 111},
    {67, 92, 102, 112},   {68, 93, 103, 113},   {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151},   // Home
    {72, 72, 141, 152},   // Up
    {73, 73, 132, 153},   // PgUp
    {75, 75, 115, 155},   // Left
    {77, 77, 116, 157},   // Right
    {79, 79, 117, 159},   // End
    {80, 80, 145, 160},   // Down
    {81, 81, 118, 161},   // PgDn
    {82, 82, 146, 162},   // Ins
    {83, 83, 147, 163},   // Del
}};

// The PC's scan codes run along the keyboard's letter rows.
struct LetterRow {
  std::string_view letters;
  unsigned char first_code;
};
constexpr LetterRow kLetterRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};

// The keypad in application mode: SS3 and these finals instead of its characters.
constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyXM";
constexpr std::string_view kKeypadCharacters = "*+,-./0123456789=\r";

Step key_step(std::size_t consumed, Meaning meaning) { return {Kind::Key, consumed, std::move(meaning)}; }
Step need_more() { return {Kind::NeedMore, 0, KeyString()}; }
Step drop(std::size_t consumed) { return {Kind::Drop, consumed, KeyString()}; }

KeyString extended(unsigned char code) { return KeyString{'\0', char(code)}; }

KeyString key_string(const KeyPress& press) {
  const KeyCodes& codes = kKeyCodes[std::size_t(press.key)];
  switch (press.modifier) {
    case Modifier::Shift: return extended(codes.shift);
    case Modifier::Ctrl: return extended(codes.ctrl);
    case Modifier::Alt: return extended(codes.alt);
    case Modifier::None: break;
  }
  return extended(codes.plain);
}

}  // namespace

KeyString key_string(const Meaning& meaning) {
  if (const auto* press = std::get_if<KeyPress>(&meaning)) return key_string(*press);
  return std::get<KeyString>(meaning);
}

namespace {

// Alt with the other keys that carry a character, by the PC scan code of
// the key, shifted or not ("[" is missing: ESC "[" begins a sequence).
struct AltKeyRow {
  std::string_view characters;
  unsigned char code;
};
constexpr AltKeyRow kAltKeyRows[] = {
    {"-_", 130}, {"=+", 131}, {"{", 26},  {"]}", 27},      {";:", 39}, {"'\"", 40}, {"`~", 41},
    {"\\|", 43}, {",<", 51},  {".>", 52}, {"/?", 53},      {"\x7f\b", 14}, {"\r", 28},
};

// Alt with a letter, a digit or another character key, sent as ESC before it.
std::optional<unsigned char> alt_character_code(char c) {
  if (c >= '1' && c <= '9') return (unsigned char)(120 + (c - '1'));
  if (c == '0') return (unsigned char)129;
  for (const AltKeyRow& row : kAltKeyRows)
    if (row.characters.find(c) != std::string_view::npos) return row.code;
  const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  for (const LetterRow& row : kLetterRows) {
    const auto at = row.letters.find(lower);
    if (at != std::string_view::npos) return (unsigned char)(row.first_code + at);
  }
  return std::nullopt;
}

// --- Measuring a sequence -------------------------------------------------

bool is_parameter(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

struct Extent {
  enum class State { Whole, Unfinished, Broken } state;
  std::size_t length;  // Whole: the sequence's length; Broken: the bytes before the stray one;
                       // Unfinished: the bytes measured
};

// `s` starts with ESC and '[' or 'O'. Its first `measured` bytes, when
// there are more than two, were measured before and found unfinished: the
// measure goes on behind them.
Extent measure(std::string_view s, std::size_t measured) {
  std::size_t at = std::max<std::size_t>(measured, 2);
  if (s[1] == '[' && s.size() > 2 && s[2] == '[') {
    at = 3;  // the Linux console's F1..F5: a second '[' before the final
  } else {
    // The parameters come first; a measure that stopped among the
    // intermediates after them goes on with those.
    if (at == 2 || !is_intermediate(s[at - 1])) {
      while (at < s.size() && is_parameter(s[at])) ++at;
      // rxvt ends its Shift forms with '$', which the grammar counts as an
      // intermediate; no key sequence uses '$' as one.
      if (at < s.size() && s[at] == '$') return {Extent::State::Whole, at + 1};
    }
    while (at < s.size() && is_intermediate(s[at])) ++at;
  }
  if (at == s.size()) return {Extent::State::Unfinished, at};
  if (is_final(s[at])) return {Extent::State::Whole, at + 1};
  // A control byte, ESC or a high byte cannot be inside a sequence: it is a
  // key of its own, decoded after the broken part is dropped.
  return {Extent::State::Broken, at};
}

// --- Looking a sequence up ------------------------------------------------

// Numbers separated by ';', nothing else; at most two of them.
std::optional<std::vector<int>> parse_parameters(std::string_view body) {
  std::vector<int> numbers;
  if (body.empty()) return numbers;
  for (;;) {
    const auto end = std::min(body.find(';'), body.size());
    if (end == 0 || end > 4 || numbers.size() == 2) return std::nullopt;
    int value = 0;
    for (char digit : body.substr(0, end)) {
      if (digit < '0' || digit > '9') return std::nullopt;
      value = value * 10 + (digit - '0');
    }
    numbers.push_back(value);
    if (end == body.size()) return numbers;
    body.remove_prefix(end + 1);
  }
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4. The PC has codes
// for one modifier at a time only.
std::optional<Modifier> xterm_modifier(int parameter) {
  switch (parameter) {
    case 1: return Modifier::None;
    case 2: return Modifier::Shift;
    case 3: return Modifier::Alt;
    case 5: return Modifier::Ctrl;
    default: return std::nullopt;
  }
}

// Keys named by a final letter: cursor keys, Home and End, F1..F4.
std::optional<NamedKey> lettered_key(char final) {
  switch (final) {
    case 'A': return NamedKey::Up;
    case 'B': return NamedKey::Down;
    case 'C': return NamedKey::Right;
    case 'D': return NamedKey::Left;
    case 'H': return NamedKey::Home;
    case 'F': return NamedKey::End;
    case 'P': return NamedKey::F1;
    case 'Q': return NamedKey::F2;
    case 'R': return NamedKey::F3;
    case 'S': return NamedKey::F4;
    default: return std::nullopt;
  }
}

// rxvt's modified arrows use the lower-case letters.
std::optional<NamedKey> rxvt_arrow(char final) {
  if (final < 'a' || final > 'd') return std::nullopt;
  return lettered_key(char(final - 'a' + 'A'));
}

struct NumberedKey {
  NamedKey key;
  bool shifted;  // F13..F20 are Shift+F1..F8
};

std::optional<NumberedKey> numbered_key(int number) {
  switch (number) {
    case 1: case 7: return NumberedKey{NamedKey::Home, false};
    case 2: return NumberedKey{NamedKey::Ins, false};
    case 3: return NumberedKey{NamedKey::Del, false};
    case 4: case 8: return NumberedKey{NamedKey::End, false};
    case 5: return NumberedKey{NamedKey::PgUp, false};
    case 6: return NumberedKey{NamedKey::PgDn, false};
    case 11: case 12: case 13: case 14: case 15:
      return NumberedKey{NamedKey(int(NamedKey::F1) + number - 11), false};
    case 17: case 18: case 19: case 20: case 21:
      return NumberedKey{NamedKey(int(NamedKey::F6) + number - 17), false};
    case 23: return NumberedKey{NamedKey::F11, false};
    case 24: return NumberedKey{NamedKey::F12, false};
    case 25: case 26: return NumberedKey{NamedKey(int(NamedKey::F1) + number - 25), true};
    case 28: case 29: return NumberedKey{NamedKey(int(NamedKey::F3) + number - 28), true};
    case 31: case 32: case 33: case 34:
      return NumberedKey{NamedKey(int(NamedKey::F5) + number - 31), true};
    default: return std::nullopt;
  }
}

// CSI n ~ with xterm's ";m", or rxvt's '^' (Ctrl) and '$' (Shift) finals.
std::optional<Meaning> numbered_meaning(const std::vector<int>& parameters, char final) {
  if (parameters.empty()) return std::nullopt;
  const auto key = numbered_key(parameters[0]);
  if (!key) return std::nullopt;
  std::optional<Modifier> modifier = Modifier::None;
  if (parameters.size() == 2) {
    modifier = final == '~' ? xterm_modifier(parameters[1]) : std::nullopt;
  } else if (final == '^') {
    modifier = Modifier::Ctrl;
  } else if (final == '$') {
    modifier = Modifier::Shift;
  }
  if (!modifier) return std::nullopt;
  if (key->shifted) {
    if (*modifier != Modifier::None) return std::nullopt;
    modifier = Modifier::Shift;
  }
  return KeyPress{key->key, *modifier};
}

// CSI X or CSI 1;m X, X a letter.
std::optional<Meaning> lettered_meaning(const std::vector<int>& parameters, char final) {
  const auto key = lettered_key(final);
  if (!key) return std::nullopt;
  if (parameters.empty()) return KeyPress{*key, Modifier::None};
  if (parameters.size() != 2 || parameters[0] != 1) return std::nullopt;
  const auto modifier = xterm_modifier(parameters[1]);
  if (!modifier) return std::nullopt;
  return KeyPress{*key, *modifier};
}

std::optional<Meaning> csi_meaning(std::string_view body, char final) {
  if (body == "[") {
    if (final < 'A' || final > 'E') return std::nullopt;
    return KeyPress{NamedKey(int(NamedKey::F1) + (final - 'A')), Modifier::None};
  }
  const auto parameters = parse_parameters(body);
  if (!parameters) return std::nullopt;
  if (final == '~' || final == '^' || final == '$') return numbered_meaning(*parameters, final);
  if (parameters->empty()) {
    if (final == 'Z') return extended(kShiftTabCode);
    if (const auto arrow = rxvt_arrow(final)) return KeyPress{*arrow, Modifier::Shift};
  }
  return lettered_meaning(*parameters, final);
}

std::optional<Meaning> ss3_meaning(std::string_view body, char final) {
  if (!body.empty()) return std::nullopt;
  if (const auto key = lettered_key(final)) return KeyPress{*key, Modifier::None};
  if (const auto arrow = rxvt_arrow(final)) return KeyPress{*arrow, Modifier::Ctrl};
  const auto at = kKeypadFinals.find(final);
  if (at == std::string_view::npos) return std::nullopt;
  return KeyString(1, kKeypadCharacters[at]);
}

// --- Decoding -------------------------------------------------------------

// `pending` starts with ESC and '[' (CSI) or 'O' (SS3); `measured` is how
// much of it an earlier call found unfinished, and is kept up to date.
Step decode_sequence(std::string_view pending, bool timed_out, std::size_t& measured) {
  const Extent extent = measure(pending, measured);
  switch (extent.state) {
    case Extent::State::Unfinished:
      measured = extent.length;
      return timed_out ? drop(pending.size()) : need_more();
    case Extent::State::Broken: return drop(extent.length);
    case Extent::State::Whole: break;
  }
  const std::string_view body = pending.substr(2, extent.length - 3);
  const char final = pending[extent.length - 1];
  const auto meaning = pending[1] == '[' ? csi_meaning(body, final) : ss3_meaning(body, final);
  return meaning ? key_step(extent.length, *meaning) : drop(extent.length);
}

}  // namespace

Step escape_step(std::string_view pending, bool timed_out, std::size_t& measured) {
  if (pending.size() == 1) return timed_out ? key_step(1, KeyString(1, kEscape)) : need_more();
  const char second = pending[1];
  if (second == '[' || second == 'O') return decode_sequence(pending, timed_out, measured);
  if (second == '\t') return key_step(2, extended(kShiftTabCode));  // the Linux console's Shift+Tab
  if (const auto code = alt_character_code(second)) return key_step(2, extended(*code));
  return drop(2);
}

bool leaves_escapes_alone(const Step& inner) {
  return inner.kind == Kind::NeedMore || (inner.kind == Kind::Key && inner.consumed == 1);
}

Step with_alt(const Step& inner) {
  const auto* press = std::get_if<KeyPress>(&inner.meaning);
  if (inner.kind == Kind::Key && press && press->modifier == Modifier::None) {
    return key_step(inner.consumed + 1, KeyPress{press->key, Modifier::Alt});
  }
  return drop(inner.consumed + 1);
}

KeyDecode plain_byte(char byte) { return {Kind::Key, 1, KeyString(1, byte == kTerminalBackspace ? kBackspace : byte)}; }

KeyDecode decision(const Step& step) {
  return {step.kind, step.consumed, step.kind == Kind::Key ? key_string(step.meaning) : KeyString()};
}

}  // namespace korvane::key_sequences
