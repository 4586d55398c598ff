// The properties the fuzzers hold korvane's pure pieces to. Each one is a
// function of one input, called by its fuzzer's entry point (targets/) and
// by the replay of the stored inputs in the ordinary tests
// (fuzz_cases_test.cpp), so a stored input is checked exactly as the
// fuzzer checked it.
#pragma once

#include <span>
#include <string_view>

#include "fuzz/property_check.hpp"

namespace korvane::fuzz {

/// The input is a program of screen operations (print an item with a
/// separator, locate, clear) run on a TextScreen. After every one the
/// cursor is on the screen (rows 1 to 25, columns 1 to 81); locate moves
/// exactly where asked, or raises 5 and moves nothing; print_item raises
/// nothing, beeps once per BEL and clears once per FF; row 25 changes only
/// while the cursor stands on it or the screen is cleared; a comma leaves
/// the cursor at the start of a print zone and a statement end in column 1;
/// text without control codes lands by the fit rule, its tail on the
/// cursor's row just before the cursor.
void check_screen_print(std::string_view input);

/// The input is a typed file name, normalised against three drive tables.
/// Only 64 and 68 are raised, and 68 exactly for a drive that does not
/// exist. A normalised name is absolute, upper case, at most 129
/// characters, made of short components with no forbidden character, has
/// the pattern mark exactly when "*" or "?" was typed after the last
/// separator, and normalises to itself. The name in upper case and the name with "/" for
/// "\" give the same result.
void check_file_name(std::string_view input);

/// The input is the text of a file read item by item on an Input channel
/// and decoded pair by pair (read_line, at_end, decode_pair), as the
/// decoder reads its target. The outcome (the bytes, or the bytes up to a
/// run-time error and its number) is what the reading rules written out
/// plainly give (text_by_the_rules.hpp), the same whatever the channel's
/// record length, and decode_file on the same text leaves exactly that: the
/// result under the target's name, or the untouched target with the bytes
/// so far in the work file. Items hold no byte 0, and at_end takes nothing.
void check_item_reading(std::string_view input);

/// The input is bytes as a terminal sends them. Every decision of the key
/// decoder is well formed (what it consumes, the key it gives), and it is
/// final: more bytes never change a decision taken on fewer. Bytes that
/// arrive one at a time within the escape timeout give the same keys as
/// the same bytes in one read, and no lone ESC comes out before the
/// timeout has passed.
void check_key_decoding(std::string_view input);

/// The input is the contents of a file. encode_file turns it into exactly
/// the hex text format (two upper-case digits a byte, 64 digits and CR LF
/// a line), decode_file turns that back into the same bytes, and both leave
/// nothing beside the target; an empty file stays empty.
void check_hex_round_trip(std::string_view input);

/// The input is any bytes. The AVX2 kernels of the item reader (the masks
/// of byte sets, the copy without bytes 0) and of the decoder (items of hex
/// digits decoded as they stand) give what their scalar forms give, and
/// the items of hex digits that the decoder's kernel takes decode to what
/// the reading rules written out plainly give for them.
void check_item_kernels(std::string_view input);

/// The input chooses up to seven piece sizes, and the rest is a text. The
/// strict decoder gives for it exactly what the strict form written out
/// plainly gives (strict_hex_by_the_rules.hpp): the bytes, or the line and
/// column of the first fault, whole and cut into those pieces alike.
void check_strict_decoding(std::string_view input);

struct FuzzProperty {
  const char* name;  // also the fuzzer's name and its folders of stored inputs
  PropertyCheck check;
};

std::span<const FuzzProperty> fuzz_properties();

}  // namespace korvane::fuzz
