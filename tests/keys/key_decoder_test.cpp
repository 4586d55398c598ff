// Decoding what real terminals send (xterm, tmux and screen, the Linux
// console, rxvt) into KeyStrings: whole keys, unfinished sequences, and
// sequences that stand for no key; the same decisions as the first,
// recursive decoder, byte for byte, and runs of ESC of any length.
#include "keys/key_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keys/recursive_key_decoder.hpp"

namespace korvane::testing {
namespace {

using Kind = KeyDecode::Kind;

// Written apart from the rest so that a following letter or digit is never
// read as part of the hex escape.
std::string esc(const std::string& rest) { return "\x1b" + rest; }
// The two-byte form of a key that has no character of its own: a zero byte, then the code. The
// cast keeps the low eight bits, so ext(133) ends in byte 0x85 even where char is signed. A real
// NUL key is one zero byte and so stays distinct from these.
KeyString ext(int code) { return KeyString{'\0', char(code)}; }

// One whole key as the terminal sends it, and what it must decode to. The name becomes part of the
// test's name, so it must be unique in the table and hold only letters, digits and underscores.
struct KeyCase {
  std::string name;
  std::string bytes;
  KeyString key;
};

// Rows feed three parameterised tests and the comparison with the recursive decoder, so a new row
// must suit them all. Its bytes must be exactly one key, none of its strict prefixes may be a key
// or a dropped sequence without the timeout, and bytes that follow must not change its meaning.
// The ESC key itself therefore has no row: ESC followed by q is Alt+Q.
std::vector<KeyCase> key_cases() {
  // Codes for F1 to F10 run on from 59, and a modifier adds a fixed step: 25 for Shift, 35 for
  // Ctrl, 45 for Alt, so F5 goes 63, 88, 98, 108. F11 and F12 stand apart at 133 and 134 and step
  // by 2: F12 goes 134, 136, 138, 140. Cursor and editing keys follow no such step, so their codes
  // are spelled out row by row.
  std::vector<KeyCase> cases = {
      // Keys with a character are the byte itself.
      {"LetterIsItself", "a", "a"},
      {"SpaceIsItself", " ", " "},
      {"BracketWithoutEscIsItself", "[", "["},
      {"TerminalBackspace127Is8", "\x7f", "\b"},
      {"CtrlHStays8", "\b", "\b"},
      {"EnterIs13", "\r", "\r"},
      {"LineFeedIs10", "\n", "\n"},
      {"TabIs9", "\t", "\t"},
      {"CtrlCIs3", "\x03", "\x03"},
      {"CtrlZIs26", "\x1a", "\x1a"},
      {"CtrlBackslashIs28", "\x1c", "\x1c"},
      {"NulByteIsOneCharacter", std::string(1, '\0'), std::string(1, '\0')},
      {"HighByteIsItself", "\xe9", "\xe9"},

      // F1..F12: SS3 (xterm, screen, tmux), rxvt's CSI 11~..14~, the Linux
      // console's CSI [A..[E, and CSI n~ everywhere.
      {"XtermF1", esc("OP"), ext(59)},
      {"XtermF2", esc("OQ"), ext(60)},
      {"XtermF3", esc("OR"), ext(61)},
      {"XtermF4", esc("OS"), ext(62)},
      {"RxvtF1", esc("[11~"), ext(59)},
      {"RxvtF2", esc("[12~"), ext(60)},
      {"RxvtF3", esc("[13~"), ext(61)},
      {"RxvtF4", esc("[14~"), ext(62)},
      {"LinuxF1", esc("[[A"), ext(59)},
      {"LinuxF2", esc("[[B"), ext(60)},
      {"LinuxF3", esc("[[C"), ext(61)},
      {"LinuxF4", esc("[[D"), ext(62)},
      {"LinuxF5", esc("[[E"), ext(63)},
      {"F5", esc("[15~"), ext(63)},
      {"F6", esc("[17~"), ext(64)},
      {"F7", esc("[18~"), ext(65)},
      {"F8", esc("[19~"), ext(66)},
      {"F9", esc("[20~"), ext(67)},
      {"F10", esc("[21~"), ext(68)},
      {"F11", esc("[23~"), ext(133)},
      {"F12", esc("[24~"), ext(134)},

      // Shift with F-keys: xterm's ";2", the F13..F20 numbering, rxvt's '$'.
      {"XtermShiftF1", esc("[1;2P"), ext(84)},
      {"XtermShiftF4", esc("[1;2S"), ext(87)},
      {"XtermShiftF5", esc("[15;2~"), ext(88)},
      {"XtermShiftF8", esc("[19;2~"), ext(91)},
      {"XtermShiftF9", esc("[20;2~"), ext(92)},
      {"XtermShiftF10", esc("[21;2~"), ext(93)},
      {"XtermShiftF11", esc("[23;2~"), ext(135)},
      {"XtermShiftF12", esc("[24;2~"), ext(136)},
      {"F13IsShiftF1", esc("[25~"), ext(84)},
      {"F14IsShiftF2", esc("[26~"), ext(85)},
      {"F15IsShiftF3", esc("[28~"), ext(86)},
      {"F16IsShiftF4", esc("[29~"), ext(87)},
      {"F17IsShiftF5", esc("[31~"), ext(88)},
      {"F18IsShiftF6", esc("[32~"), ext(89)},
      {"F19IsShiftF7", esc("[33~"), ext(90)},
      {"F20IsShiftF8", esc("[34~"), ext(91)},
      {"RxvtShiftF11", esc("[23$"), ext(135)},
      {"RxvtShiftF12", esc("[24$"), ext(136)},

      // Ctrl with F-keys: xterm's ";5", rxvt's '^'.
      {"XtermCtrlF1", esc("[1;5P"), ext(94)},
      {"XtermCtrlF4", esc("[1;5S"), ext(97)},
      {"XtermCtrlF5", esc("[15;5~"), ext(98)},
      {"XtermCtrlF10", esc("[21;5~"), ext(103)},
      {"XtermCtrlF11", esc("[23;5~"), ext(137)},
      {"XtermCtrlF12", esc("[24;5~"), ext(138)},
      {"RxvtCtrlF1", esc("[11^"), ext(94)},
      {"RxvtCtrlF10", esc("[21^"), ext(103)},
      {"RxvtCtrlF12", esc("[24^"), ext(138)},

      // Alt with F-keys: xterm's ";3", or ESC before the key as tmux sends it.
      {"XtermAltF1", esc("[1;3P"), ext(104)},
      {"XtermAltF4", esc("[1;3S"), ext(107)},
      {"XtermAltF5", esc("[15;3~"), ext(108)},
      {"XtermAltF10", esc("[21;3~"), ext(113)},
      {"XtermAltF11", esc("[23;3~"), ext(139)},
      {"XtermAltF12", esc("[24;3~"), ext(140)},
      {"TmuxEscBeforeF1IsAltF1", esc(esc("OP")), ext(104)},
      {"EscBeforeRxvtF1IsAltF1", esc(esc("[11~")), ext(104)},
      {"EscBeforeLinuxF5IsAltF5", esc(esc("[[E")), ext(108)},
      {"EscBeforeF10IsAltF10", esc(esc("[21~")), ext(113)},
      {"EscBeforeF11IsAltF11", esc(esc("[23~")), ext(139)},
      {"EscBeforeF12IsAltF12", esc(esc("[24~")), ext(140)},

      // Cursor and editing keys in CSI and SS3 forms, and every Home/End variant.
      {"CsiUp", esc("[A"), ext(72)},
      {"CsiDown", esc("[B"), ext(80)},
      {"CsiRight", esc("[C"), ext(77)},
      {"CsiLeft", esc("[D"), ext(75)},
      {"CsiHome", esc("[H"), ext(71)},
      {"CsiEnd", esc("[F"), ext(79)},
      {"Ss3Up", esc("OA"), ext(72)},
      {"Ss3Down", esc("OB"), ext(80)},
      {"Ss3Right", esc("OC"), ext(77)},
      {"Ss3Left", esc("OD"), ext(75)},
      {"Ss3Home", esc("OH"), ext(71)},
      {"Ss3End", esc("OF"), ext(79)},
      {"ScreenHome", esc("[1~"), ext(71)},
      {"ScreenEnd", esc("[4~"), ext(79)},
      {"RxvtHome", esc("[7~"), ext(71)},
      {"RxvtEnd", esc("[8~"), ext(79)},
      {"Ins", esc("[2~"), ext(82)},
      {"Del", esc("[3~"), ext(83)},
      {"PgUp", esc("[5~"), ext(73)},
      {"PgDn", esc("[6~"), ext(81)},

      // Shift leaves cursor keys as they are: xterm's ";2", rxvt's
      // lower-case arrows and '$'.
      {"XtermShiftLeft", esc("[1;2D"), ext(75)},
      {"XtermShiftHome", esc("[1;2H"), ext(71)},
      {"XtermShiftPgUp", esc("[5;2~"), ext(73)},
      {"XtermShiftDel", esc("[3;2~"), ext(83)},
      {"RxvtShiftUp", esc("[a"), ext(72)},
      {"RxvtShiftDown", esc("[b"), ext(80)},
      {"RxvtShiftRight", esc("[c"), ext(77)},
      {"RxvtShiftLeft", esc("[d"), ext(75)},
      {"RxvtShiftHome", esc("[7$"), ext(71)},
      {"RxvtShiftEnd", esc("[8$"), ext(79)},
      {"RxvtShiftIns", esc("[2$"), ext(82)},

      // Ctrl with cursor keys: xterm's ";5", rxvt's SS3 a..d and '^'.
      {"XtermCtrlLeft", esc("[1;5D"), ext(115)},
      {"XtermCtrlRight", esc("[1;5C"), ext(116)},
      {"XtermCtrlUp", esc("[1;5A"), ext(141)},
      {"XtermCtrlDown", esc("[1;5B"), ext(145)},
      {"XtermCtrlHome", esc("[1;5H"), ext(119)},
      {"XtermCtrlEnd", esc("[1;5F"), ext(117)},
      {"XtermCtrlPgUp", esc("[5;5~"), ext(132)},
      {"XtermCtrlPgDn", esc("[6;5~"), ext(118)},
      {"XtermCtrlIns", esc("[2;5~"), ext(146)},
      {"XtermCtrlDel", esc("[3;5~"), ext(147)},
      {"XtermCtrlNumberedHome", esc("[1;5~"), ext(119)},
      {"RxvtCtrlUp", esc("Oa"), ext(141)},
      {"RxvtCtrlDown", esc("Ob"), ext(145)},
      {"RxvtCtrlRight", esc("Oc"), ext(116)},
      {"RxvtCtrlLeft", esc("Od"), ext(115)},
      {"RxvtCtrlHome", esc("[7^"), ext(119)},
      {"RxvtCtrlEnd", esc("[8^"), ext(117)},
      {"RxvtCtrlPgUp", esc("[5^"), ext(132)},
      {"RxvtCtrlPgDn", esc("[6^"), ext(118)},
      {"RxvtCtrlIns", esc("[2^"), ext(146)},
      {"RxvtCtrlDel", esc("[3^"), ext(147)},

      // Alt with cursor keys: xterm's ";3", or ESC before the key.
      {"XtermAltHome", esc("[1;3H"), ext(151)},
      {"XtermAltUp", esc("[1;3A"), ext(152)},
      {"XtermAltPgUp", esc("[5;3~"), ext(153)},
      {"XtermAltLeft", esc("[1;3D"), ext(155)},
      {"XtermAltRight", esc("[1;3C"), ext(157)},
      {"XtermAltEnd", esc("[1;3F"), ext(159)},
      {"XtermAltDown", esc("[1;3B"), ext(160)},
      {"XtermAltPgDn", esc("[6;3~"), ext(161)},
      {"XtermAltIns", esc("[2;3~"), ext(162)},
      {"XtermAltDel", esc("[3;3~"), ext(163)},
      {"EscBeforeHomeIsAltHome", esc(esc("[1~")), ext(151)},
      {"EscBeforeUpIsAltUp", esc(esc("[A")), ext(152)},
      {"EscBeforePgUpIsAltPgUp", esc(esc("[5~")), ext(153)},
      {"EscBeforeLeftIsAltLeft", esc(esc("[D")), ext(155)},
      {"EscBeforeSs3LeftIsAltLeft", esc(esc("OD")), ext(155)},
      {"EscBeforeRightIsAltRight", esc(esc("[C")), ext(157)},
      {"EscBeforeEndIsAltEnd", esc(esc("[4~")), ext(159)},
      {"EscBeforeDownIsAltDown", esc(esc("[B")), ext(160)},
      {"EscBeforePgDnIsAltPgDn", esc(esc("[6~")), ext(161)},
      {"EscBeforeInsIsAltIns", esc(esc("[2~")), ext(162)},
      {"EscBeforeDelIsAltDel", esc(esc("[3~")), ext(163)},

      // Shift+Tab, and the keypad in application mode.
      {"XtermShiftTab", esc("[Z"), ext(15)},
      {"LinuxShiftTab", esc("\t"), ext(15)},
      {"KeypadEnterIs13", esc("OM"), "\r"},
      {"KeypadZero", esc("Op"), "0"},
      {"KeypadNine", esc("Oy"), "9"},
      {"KeypadPlus", esc("Ok"), "+"},
      {"KeypadStar", esc("Oj"), "*"},
      {"KeypadEquals", esc("OX"), "="},

      // Alt with digits: ESC before the digit.
      {"AltOne", esc("1"), ext(120)},
      {"AltFive", esc("5"), ext(124)},
      {"AltNine", esc("9"), ext(128)},
      {"AltZero", esc("0"), ext(129)},
      {"AltMinus", esc("-"), ext(130)},
      {"AltEquals", esc("="), ext(131)},
      {"AltPlusIsTheEqualsKey", esc("+"), ext(131)},
      {"AltClosingBracket", esc("]"), ext(27)},
      {"AltSemicolon", esc(";"), ext(39)},
      {"AltComma", esc(","), ext(51)},
      {"AltSlash", esc("/"), ext(53)},
      {"AltEnter", esc("\r"), ext(28)},
      {"AltBackspace", esc("\x7f"), ext(14)},
  };
  // Alt with a letter, either case, is the letter key's PC scan code; only
  // Alt+Shift+O cannot be told from the start of an SS3 sequence.
  const std::pair<char, int> scan_codes[] = {
      {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'y', 21}, {'u', 22}, {'i', 23}, {'o', 24},
      {'p', 25}, {'a', 30}, {'s', 31}, {'d', 32}, {'f', 33}, {'g', 34}, {'h', 35}, {'j', 36}, {'k', 37},
      {'l', 38}, {'z', 44}, {'x', 45}, {'c', 46}, {'v', 47}, {'b', 48}, {'n', 49}, {'m', 50},
  };
  // Adds two rows for a letter, both with the same code: q gives AltQ from ESC q and AltShiftQ
  // from ESC Q, each ext(16). The 26 letters make 51 rows, since O gets only its lower-case one.
  for (auto [letter, code] : scan_codes) {
    const char upper = char(letter - 'a' + 'A');
    cases.push_back({std::string("Alt") + upper, esc(std::string(1, letter)), ext(code)});
    // ESC O without the timeout waits for more, and at the timeout is dropped as an unfinished SS3
    // sequence. A row for it would fail the whole-key test both ways.
    if (upper == 'O') continue;
    cases.push_back({std::string("AltShift") + upper, esc(std::string(1, upper)), ext(code)});
  }
  return cases;
}

// Each key is one case of one behaviour, so the cases are walked inside one
// test; the trace names the case that fails.
TEST(KeyDecoderKeys, DecodesTheWholeKey) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.bytes));
    for (const bool timed_out : {false, true}) {
      const KeyDecode decoded = decode_key(c.bytes, timed_out);
      EXPECT_EQ(decoded.kind, Kind::Key) << "timed out: " << timed_out;
      EXPECT_EQ(decoded.consumed, c.bytes.size()) << "timed out: " << timed_out;
      EXPECT_EQ(decoded.key, c.key) << "timed out: " << timed_out;
    }
  }
}

TEST(KeyDecoderKeys, TakesOnlyThisKeyWhenAnotherFollows) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.bytes));
    for (const std::string& next : {std::string("q"), std::string("1"), esc("[B")}) {
      const KeyDecode decoded = decode_key(c.bytes + next, false);
      EXPECT_EQ(decoded.kind, Kind::Key);
      EXPECT_EQ(decoded.consumed, c.bytes.size());
      EXPECT_EQ(decoded.key, c.key);
    }
  }
}

// Every strict prefix of a real sequence waits for its rest; at the timeout
// it is dropped whole, except that ESC alone, or ESC ESC, is the ESC key.
TEST(KeyDecoderKeys, StrictPrefixNeedsMoreUntilTheTimeout) {
  for (const KeyCase& c : key_cases()) {
    SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.bytes));
    for (std::size_t length = 1; length < c.bytes.size(); ++length) {
      const std::string prefix = c.bytes.substr(0, length);
      SCOPED_TRACE(::testing::PrintToString(prefix));
      const KeyDecode waiting = decode_key(prefix, false);
      EXPECT_EQ(waiting.kind, Kind::NeedMore);
      EXPECT_EQ(waiting.consumed, 0u);

      const KeyDecode late = decode_key(prefix, true);
      if (prefix == esc("") || prefix == esc(esc(""))) {
        EXPECT_EQ(late.kind, Kind::Key);
        EXPECT_EQ(late.consumed, 1u);
        EXPECT_EQ(late.key, "\x1b");
      } else {
        EXPECT_EQ(late.kind, Kind::Drop);
        EXPECT_EQ(late.consumed, length);
        EXPECT_EQ(late.key, "");
      }
    }
  }
}

// Input that stands for no key. Here the timeout flag is part of the case, and `consumed` is
// stated apart from the bytes because a broken sequence gives up less than the whole input.
struct DropCase {
  std::string name;
  std::string bytes;
  bool timed_out;
  std::size_t consumed;
};

// The counts include the leading ESC. ESC [ 1 ESC [ A is 6 bytes but only the first 3 are dropped,
// since the second ESC starts a new sequence, while ESC [ 1 space q goes whole, all 5, because a
// space is a legal intermediate byte before the final q. The number of 20 digits does not fit in
// 64 bits, so the decoder must get past it without relying on its value: 2 + 20 + 3 gives 25
// bytes.
std::vector<DropCase> drop_cases() {
  // In xterm's scheme the modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4. The
  // single modifiers 2, 3 and 5 have keys in the table above; 7 (Alt and Ctrl) and 6 (Shift and
  // Ctrl) are combinations and are dropped. The same holds when ESC stands for Alt: ESC [ 1 ; 5 D
  // is Ctrl+Left, but one more ESC before it makes 7 bytes that mean no key.
  return {
      {"UnknownNumberedKey", esc("[99~"), false, 5},
      {"CtrlAltArrow", esc("[1;7A"), false, 6},
      {"CtrlShiftF1", esc("[1;6P"), false, 6},
      {"MetaModifier", esc("[1;9A"), false, 6},
      {"ModifiedF13", esc("[25;5~"), false, 7},
      {"RxvtFinalWithXtermModifier", esc("[11;5^"), false, 7},
      {"RxvtCtrlShiftF1", esc("[11@"), false, 5},
      {"LetterKeyWithAStrayParameter", esc("[2A"), false, 4},
      {"EmptyParameter", esc("[;5A"), false, 5},
      {"ThreeParameters", esc("[1;1;5A"), false, 8},
      {"OverlongNumber", esc("[123456789~"), false, 12},
      {"NumberTooBigForAnyCounter", esc("[99999999999999999999;5~"), false, 25},
      {"NumberedKeyWithoutNumber", esc("[~"), false, 3},
      {"KeypadCentre", esc("[E"), false, 3},
      {"LinuxKeypadCentre", esc("[G"), false, 3},
      {"UnknownLinuxKey", esc("[[F"), false, 4},
      {"DeviceAttributesReply", esc("[?1;2c"), false, 7},
      {"ExtendedKeysCtrlTab", esc("[9;5u"), false, 6},
      {"BracketedPasteStart", esc("[200~"), false, 6},
      {"IntermediateByte", esc("[1 q"), false, 5},
      {"Ss3WithParameter", esc("O2P"), false, 4},
      {"UnknownSs3", esc("Oz"), false, 3},
      {"AltCtrlArrowViaEsc", esc(esc("[1;5D")), false, 7},
      {"AltShiftTabViaEsc", esc(esc("[Z")), false, 4},
      {"AltKeypadEnterViaEsc", esc(esc("OM")), false, 4},
      {"EscBeforeAltLetter", esc(esc("a")), false, 3},
      {"EscBeforeUnknownSequence", esc(esc("[99~")), false, 6},
      {"AltSpace", esc(" "), false, 2},
      {"AltHighByte", esc("\xe1"), false, 2},
      {"BrokenByControlByte", esc("[1\r"), false, 3},
      {"BrokenByEsc", esc("[1") + esc("[A"), false, 3},
      {"BrokenSs3ByEsc", esc("O") + esc("[A"), false, 2},
      {"BrokenLinuxByEsc", esc("[[") + esc("[A"), false, 3},
      {"CsiIntroducerAtTheTimeout", esc("["), true, 2},
      {"Ss3IntroducerAtTheTimeout", esc("O"), true, 2},
      {"UnfinishedParametersAtTheTimeout", esc("[1;5"), true, 5},
      {"UnfinishedLinuxKeyAtTheTimeout", esc("[["), true, 3},
      {"UnfinishedAltSequenceAtTheTimeout", esc(esc("[1")), true, 4},
  };
}

TEST(KeyDecoderDrops, DropsTheSequenceWhole) {
  for (const DropCase& c : drop_cases()) {
    SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.bytes));
    const KeyDecode decoded = decode_key(c.bytes, c.timed_out);
    EXPECT_EQ(decoded.kind, Kind::Drop);
    EXPECT_EQ(decoded.consumed, c.consumed);
    EXPECT_EQ(decoded.key, "");
  }
}

// ESC is both a key and the first byte of every escape sequence, so only the silence after it can
// tell the two apart.
TEST(KeyDecoder, LoneEscIsTheEscKeyOnlyAtTheTimeout) {
  EXPECT_EQ(decode_key("\x1b", false).kind, Kind::NeedMore);
  const KeyDecode late = decode_key("\x1b", true);
  EXPECT_EQ(late.kind, Kind::Key);
  EXPECT_EQ(late.consumed, 1u);
  EXPECT_EQ(late.key, "\x1b");
}

TEST(KeyDecoder, EscEscAtTheTimeoutIsTwoEscKeys) {
  const std::string both = esc(esc(""));
  EXPECT_EQ(decode_key(both, false).kind, Kind::NeedMore);
  const KeyDecode first = decode_key(both, true);
  ASSERT_EQ(first.kind, Kind::Key);
  // This has to hold before going on, because `consumed` is the offset for the next call.
  ASSERT_EQ(first.consumed, 1u);
  EXPECT_EQ(first.key, "\x1b");
  // The timeout is passed again for the remainder; without it the second ESC would wait like any
  // lone ESC.
  const KeyDecode second = decode_key(std::string_view(both).substr(first.consumed), true);
  EXPECT_EQ(second.kind, Kind::Key);
  EXPECT_EQ(second.consumed, 1u);
  EXPECT_EQ(second.key, "\x1b");
}

// The buffer holds 3 + 6 bytes: Up, then Ctrl+Left. The first result's length is the only thing
// that tells where the second key begins, so an error of one byte there would spoil the second
// decode as well.
TEST(KeyDecoder, TakesExactlyOneKeyFromTwo) {
  const std::string buffer = esc("[A") + esc("[1;5D");
  const KeyDecode first = decode_key(buffer, false);
  ASSERT_EQ(first.consumed, 3u);
  EXPECT_EQ(first.key, ext(72));
  const KeyDecode second = decode_key(std::string_view(buffer).substr(first.consumed), false);
  EXPECT_EQ(second.consumed, 6u);
  EXPECT_EQ(second.key, ext(115));
}

// A broken sequence gives up only the bytes before the stray one, which
// is then a key, or a sequence, of its own.
TEST(KeyDecoder, BrokenSequenceLeavesItsStrayByte) {
  // Each pair is the broken input and the key that must come out of what is left. In the last, ESC
  // O is dropped as 2 bytes and the 127 behind it then decodes by itself to 8, as a terminal's
  // Backspace does.
  const std::pair<std::string, KeyString> cases[] = {
      {esc("[1") + esc("[A"), ext(72)},
      {esc("[1\r"), "\r"},
      {esc("O\x7f"), "\b"},
  };
  for (const auto& [bytes, rest] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const KeyDecode broken = decode_key(bytes, false);
    ASSERT_EQ(broken.kind, Kind::Drop);
    const KeyDecode after = decode_key(std::string_view(bytes).substr(broken.consumed), true);
    EXPECT_EQ(after.kind, Kind::Key);
    EXPECT_EQ(after.key, rest);
  }
}

// --- The same decisions as the recursive decoder ---------------------------

::testing::AssertionResult same_decision(std::string_view pending, bool timed_out, const KeyDecode& decided) {
  // The reference gets the whole pending text on each call and is a free function, so its answer
  // is worked out afresh each time.
  const KeyDecode wanted = recursive_decode_key(pending, timed_out);
  if (decided.kind == wanted.kind && decided.consumed == wanted.consumed && decided.key == wanted.key)
    return ::testing::AssertionSuccess();
  // The message gives kinds and lengths but not the keys; if both pairs printed are equal, it is
  // the keys that differ.
  return ::testing::AssertionFailure() << ::testing::PrintToString(std::string(pending))
                                       << (timed_out ? " after the timeout" : "") << ": kind " << int(decided.kind)
                                       << " consumed " << decided.consumed << ", the recursive decoder: kind "
                                       << int(wanted.kind) << " consumed " << wanted.consumed;
}

// Every prefix of `bytes` on its own, and `bytes` walked as the key queue
// walks it: one KeyDecoder given one byte more each time, the timeout only
// once all of them are there.
::testing::AssertionResult decides_as_the_recursive_decoder(const std::string& bytes) {
  // Starts at one byte: neither this loop nor the walk below hands a decoder an empty text.
  for (std::size_t length = 1; length <= bytes.size(); ++length) {
    const std::string_view prefix = std::string_view(bytes).substr(0, length);
    for (const bool timed_out : {false, true})
      if (auto same = same_decision(prefix, timed_out, decode_key(prefix, timed_out)); !same) return same;
  }
  // One object serves the whole walk, so anything it keeps from one call to the next is held
  // against a reference that keeps nothing. The calls must follow the queue's pattern: the same
  // start with one more byte after a wait, and a new start after a key or a drop.
  KeyDecoder decoder;
  std::size_t start = 0;
  // The pending text is the range from `start` up to `end`, and inside the loop it holds at least
  // one byte.
  std::size_t end = 1;
  while (start < bytes.size()) {
    const std::string_view pending = std::string_view(bytes).substr(start, end - start);
    // The timeout is set only when no more bytes can come and the decoder would otherwise wait.
    // For ESC ESC, the first call sees one byte and waits; the second sees both, times out and
    // takes one; the third sees the last ESC, times out again and takes it, which ends the walk.
    const bool timed_out = end == bytes.size() && decode_key(pending, false).kind == Kind::NeedMore;
    const KeyDecode decided = decoder.decode(pending, timed_out);
    if (auto same = same_decision(pending, timed_out, decided); !same) return same;
    if (decided.kind == Kind::NeedMore) {
      ++end;
    } else {
      start += decided.consumed;
      // Bytes already shown to the decoder stay in view when a drop leaves some behind. When all
      // were consumed, `end` would equal `start` and the view would be empty, so it moves on by
      // one byte.
      end = std::max(end, start + 1);
    }
  }
  return ::testing::AssertionSuccess();
}

// Every key and every dropped sequence above, behind 1 to 8 ESC bytes,
// alone and with a key after it.
TEST(KeyDecoderAsRecursive, DecidesAlikeBehindEveryRunOfOneToEightEsc) {
  // Stubs that the tables lack on their own: nothing but the run, introducers, a parameter list
  // and an intermediate byte cut short, and one more ESC. With nothing after them they exercise
  // the timeout, and with a key after them they are completed or broken by its first byte.
  std::vector<std::string> sequences{"", "[", "O", "[[", "[1;", "[1 ", "\x1b"};
  for (const KeyCase& c : key_cases()) sequences.push_back(c.bytes);
  for (const DropCase& c : drop_cases()) sequences.push_back(c.bytes);
  for (const std::string& sequence : sequences) {
    // Table rows mostly begin with ESC themselves, so the run seen by the decoder can be longer
    // than this count. Plain rows change meaning here: the letter a behind one ESC is Alt+A.
    for (int escapes = 1; escapes <= 8; ++escapes) {
      const std::string run(std::size_t(escapes), '\x1b');
      for (const std::string& after : {std::string(), std::string("q"), esc("[B")})
        EXPECT_TRUE(decides_as_the_recursive_decoder(run + sequence + after));
    }
  }
}

// Mostly the bytes that sequences are made of, and ESC most of all.
TEST(KeyDecoderAsRecursive, DecidesAlikeOnRandomBytes) {
  // A byte repeated here is drawn more often: ESC has four places, [ three, O and ; two each. When
  // editing, keep a digit or a letter from a to f from directly following a hex escape, or the
  // compiler reads it as part of that escape.
  static const std::string alphabet = "\x1b\x1b\x1b\x1b[[[OO;;0123456789~$^ !/ABCDHFPQRSZabcdjkpqy\t\r\x7f\x01\xe9";
  // The fixed seed gives the same sequences on every run, so a failure can be repeated.
  std::mt19937 random(21);
  for (int round = 0; round < 20'000; ++round) {
    // Lengths run from 1 to 24, enough for several sequences in one string; each place is then
    // overwritten from the alphabet.
    std::string bytes(1 + random() % 24, ' ');
    for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
    // Stops at the first mismatch, whose message shows the pending bytes, rather than reporting
    // thousands of rounds.
    ASSERT_TRUE(decides_as_the_recursive_decoder(bytes));
  }
}

// Far past what the recursive decoder's stack holds, the rules go on: a
// run of ESC waits, then each ESC is the ESC key; a sequence behind the
// run, whole or broken by a CR, takes the run with it.
TEST(KeyDecoder, LongRunsOfEscFollowTheSameRules) {
  // The expected results are written out here, since the recursive decoder cannot be asked at this
  // depth. A decoder that used a stack frame for each ESC would be likely to overflow on such a
  // run.
  constexpr std::size_t kRun = 1'000'000;
  const std::string run(kRun, '\x1b');
  EXPECT_EQ(decode_key(run, false).kind, Kind::NeedMore);
  const KeyDecode first = decode_key(run, true);
  EXPECT_EQ(first.kind, Kind::Key);
  EXPECT_EQ(first.consumed, 1u);
  EXPECT_EQ(first.key, "\x1b");
  for (const std::string& sequence : {esc("[A"), esc("OP"), esc("x"), esc("[1;5")}) {
    // The CR must be left over in each case. For ESC [ A the drop is 1,000,003 bytes: a single ESC
    // before it would make Alt+Up, but this run makes no key. For ESC [ 1 ; 5 the CR is the stray
    // byte that breaks the sequence, so the drop ends just before it, at 1,000,005.
    const KeyDecode decoded = decode_key(run + sequence + "\r", true);
    EXPECT_EQ(decoded.kind, Kind::Drop) << ::testing::PrintToString(sequence);
    EXPECT_EQ(decoded.consumed, kRun + sequence.size()) << ::testing::PrintToString(sequence);
  }
}

}  // namespace
}  // namespace korvane::testing
