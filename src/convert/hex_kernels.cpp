// The hex kernels, scalar and AVX2, and the choice between them.
#include "convert/hex_kernels.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "host/cpu_features.hpp"
#include "host/kept_places.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {
namespace {

// Where an item stands in the grammar of decode_digit_items: before its
// digits (blanks, tabs and bytes 0 passed over), among them, after them
// (blanks and bytes 0 cut), inside quotes, or after the closing quote
// (blanks).
enum class ItemPart : std::uint8_t { Leading, Digits, Trailing, Quoted, AfterQuote };

// Where decode_digit_items stands in its text: the next byte, the item
// under way (its part, its digits so far, and the first digit of a pair
// when they are odd), whether the byte before was a CR, the bytes decoded,
// and what the items that ended so far took and gave. A scan for the first
// item alone stops where it ends.
struct DigitScan {
  std::size_t at = 0;
  ItemPart part = ItemPart::Leading;
  std::size_t run = 0;
  int high = 0;
  bool after_cr = false;
  std::size_t decoded = 0;
  DigitItems done{0, 0};
  bool first_item_only = false;
};

// A byte that is neither a digit nor what ends an item, in the item's
// `part`: false, the part as it was, where no item that decode_digit_items
// takes holds it; else the part it leads to.
bool passes_over(std::uint8_t c, ItemPart& part) {
  switch (part) {
    case ItemPart::Leading:
      if (c == '"') part = ItemPart::Quoted;
      return c == ' ' || c == '\t' || c == 0 || c == '"';
    case ItemPart::Digits:
    case ItemPart::Trailing:
      if (c != ' ' && c != 0) return false;
      part = ItemPart::Trailing;
      return true;
    case ItemPart::Quoted:
      if (c != '"') return false;
      part = ItemPart::AfterQuote;
      return true;
    case ItemPart::AfterQuote:
      return c == ' ';
  }
  return false;
}

// The item ended; what it took reaches to `end`. False when the scan goes
// no further.
bool end_item(DigitScan& scan, std::size_t end) {
  scan.done = {end, scan.decoded};
  return !scan.first_item_only;
}

// One byte at a time, from where `scan` stands, until a byte that no such
// item holds, or an item grows too long, or the text ends. Writes no bytes
// when `bytes` is null.
void scan_digit_items(std::span<const std::uint8_t> text, std::uint8_t* bytes, std::size_t longest,
                      DigitScan& scan) {
  for (; scan.at < text.size(); ++scan.at) {
    const std::uint8_t c = text[scan.at];
    if (scan.after_cr) {
      // The item before ended at the CR; an LF after it goes with it.
      scan.after_cr = false;
      if (!end_item(scan, scan.at + (c == '\n' ? 1 : 0))) return;
      if (c == '\n') continue;
    }
    const int value = kHexDigitValues[c];
    const bool quoted = scan.part == ItemPart::Quoted;
    if (value >= 0 && (scan.part == ItemPart::Leading || scan.part == ItemPart::Digits || quoted)) {
      if (++scan.run > longest) return;
      if (!quoted) scan.part = ItemPart::Digits;
      if (scan.run % 2 == 1) {
        scan.high = value;
      } else {
        if (bytes != nullptr) bytes[scan.decoded] = std::uint8_t(16 * scan.high + value);
        ++scan.decoded;
      }
    } else if ((c == ',' || c == '\r') && !quoted) {
      scan.run = 0;
      scan.part = ItemPart::Leading;
      if (c == '\r') scan.after_cr = true;
      else if (!end_item(scan, scan.at + 1)) return;
    } else if (value >= 0 || !passes_over(c, scan.part)) {
      return;
    }
  }
}

// The scalar kernels look up every byte and character once.
constexpr auto kDigitPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t value = 0; value < 256; ++value)
    pairs[value] = {kHexDigits[value >> 4], kHexDigits[value & 15]};
  return pairs;
}();

#if defined(__x86_64__)
// A line: the bytes' high and low nibbles become digits by a table lookup,
// are interleaved (within each 128-bit lane, hence the lane swap), and go
// out as 64 digits and CR LF.
__attribute__((target("avx2"))) void encode_hex_lines_avx2(std::span<const std::uint8_t> bytes,
                                                           char* text) {
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHexDigits)));
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  for (std::size_t at = 0; at < bytes.size(); at += kBytesPerHexLine, text += kHexLineLength) {
    const __m256i line = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + at));
    const __m256i high = _mm256_shuffle_epi8(
        digits, _mm256_and_si256(_mm256_srli_epi16(line, 4), low_nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(line, low_nibble));
    const __m256i first = _mm256_unpacklo_epi8(high, low);  // bytes 0-7 and 16-23
    const __m256i second = _mm256_unpackhi_epi8(high, low);  // bytes 8-15 and 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
    text[64] = '\r';
    text[65] = '\n';
  }
}

// 32 characters at a time: each is classed as a decimal digit or a letter
// A to F in either case and given its value; when all 32 are digits, the
// pairs are combined as 16 x high + low and packed into 16 bytes. A block
// with any other character is left to the scalar kernel from its start.
__attribute__((target("avx2"))) std::size_t decode_plain_pairs_avx2(std::string_view pairs,
                                                                    std::uint8_t* bytes) {
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  std::size_t at = 0;
  for (; at + 32 <= pairs.size(); at += 32) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.data() + at));
    const __m256i decimal = _mm256_and_si256(_mm256_cmpgt_epi8(text, _mm256_set1_epi8('0' - 1)),
                                             _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), text));
    const __m256i lower = _mm256_or_si256(text, case_bit);
    const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
    if (unsigned(_mm256_movemask_epi8(_mm256_or_si256(decimal, letter))) != 0xFFFFFFFFu) break;
    const __m256i values =
        _mm256_blendv_epi8(_mm256_sub_epi8(lower, _mm256_set1_epi8('a' - 10)),
                           _mm256_sub_epi8(text, _mm256_set1_epi8('0')), decimal);
    const __m256i combined = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(combined, combined), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + at / 2), _mm256_castsi256_si128(packed));
  }
  if (at == pairs.size()) return at / 2;
  // GCC 12 leaves the upper halves of the vector registers dirty on the way
  // into plain code here, which makes every SSE instruction after it slow.
  _mm256_zeroupper();
  return at / 2 + decode_plain_pairs_scalar(pairs.substr(at), bytes + at / 2);
}

constexpr std::uint64_t kEvenPlaces = 0x5555555555555555u;

// Bit i of the result is the parity of bits 0 to i of x.
constexpr std::uint64_t prefix_parity(std::uint64_t x) {
  for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

// The characters of 32 bytes that are hex digits, as a mask, and the value
// of each (meaningless for the others).
__attribute__((target("avx2"))) std::uint32_t digit_values(__m256i text, __m256i& values) {
  const __m256i decimal = _mm256_and_si256(_mm256_cmpgt_epi8(text, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), text));
  const __m256i lower = _mm256_or_si256(text, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                          _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
  values = _mm256_blendv_epi8(_mm256_sub_epi8(lower, _mm256_set1_epi8('a' - 10)),
                              _mm256_sub_epi8(text, _mm256_set1_epi8('0')), decimal);
  return std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(decimal, letter)));
}

__attribute__((target("avx2"))) std::uint64_t bytes_equal(__m256i low, __m256i high, char c) {
  const __m256i wanted = _mm256_set1_epi8(c);
  return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)))) |
         std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))) << 32;
}

// 16 x the value of each byte plus that of the byte after it.
__attribute__((target("avx2"))) __m256i pair_values(__m256i values, __m256i next) {
  const __m256i high = _mm256_and_si256(_mm256_slli_epi16(values, 4), _mm256_set1_epi8(char(0xF0)));
  return _mm256_or_si256(high, next);
}

// The pairs that begin at the even places of 64 values, in order: 16 x
// the value of each pair's first plus that of its second.
__attribute__((target("avx2"))) __m256i even_pair_values(__m256i low, __m256i high) {
  const __m256i weights = _mm256_set1_epi16(0x0110);
  const __m256i packed =
      _mm256_packus_epi16(_mm256_maddubs_epi16(low, weights), _mm256_maddubs_epi16(high, weights));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

// A CR alone ended the item before the byte at scan.at, which is no LF.
void close_after_cr(DigitScan& scan) {
  if (!scan.after_cr) return;
  scan.after_cr = false;
  scan.done = {scan.at, scan.decoded};
}

// 64 digits that go on with an item of an even number of digits so far:
// 32 pairs, the lines' middle that most blocks of long lines are.
__attribute__((target("avx2"))) void take_digits_alone(__m256i low_values, __m256i high_values,
                                                       std::uint8_t* bytes, DigitScan& scan) {
  close_after_cr(scan);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + scan.decoded), even_pair_values(low_values, high_values));
  scan.decoded += 32;
  scan.run += 64;
  scan.at += 64;
  if (scan.part == ItemPart::Leading) scan.part = ItemPart::Digits;
}

// The bytes from scan.at on that the item passes over, the first of which
// leads it to `part`: a quote alone, or blanks, tabs and bytes 0 up to 32
// at a time.
__attribute__((target("avx2"))) void take_passed_over(const std::uint8_t* block, ItemPart part, DigitScan& scan) {
  close_after_cr(scan);
  scan.part = part;
  if (block[0] == '"') {
    ++scan.at;
    return;
  }
  const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  __m256i passed = _mm256_cmpeq_epi8(text, _mm256_set1_epi8(' '));
  if (part != ItemPart::AfterQuote) passed = _mm256_or_si256(passed, _mm256_cmpeq_epi8(text, _mm256_setzero_si256()));
  if (part == ItemPart::Leading) passed = _mm256_or_si256(passed, _mm256_cmpeq_epi8(text, _mm256_set1_epi8('\t')));
  scan.at += std::size_t(std::countr_one(unsigned(_mm256_movemask_epi8(passed))));
}

// The 64 bytes from scan.at on, as scan_digit_items would take them, when
// all of them are digits, commas, CRs and LFs that follow a CR, and no item
// can grow too long among them, in an item before or among its digits (or
// inside quotes, for 64 digits alone); false, with nothing changed,
// otherwise. The masks tell where the pairs begin: in each run of digits
// every other digit from the run's first, less a last one without a digit
// after it. The run that goes on from the block before counts from its own
// first digit there, which the parity of scan.run tells.
__attribute__((target("avx2"))) bool scan_digit_block(const std::uint8_t* block, std::uint8_t* bytes,
                                                      std::size_t longest, DigitScan& scan) {
  const bool plain = scan.part == ItemPart::Leading || scan.part == ItemPart::Digits;
  if (scan.run + 64 > longest || !(plain || scan.part == ItemPart::Quoted)) return false;
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  __m256i low_values;
  __m256i high_values;
  const std::uint64_t digits =
      std::uint64_t(digit_values(low, low_values)) | std::uint64_t(digit_values(high, high_values)) << 32;
  if (digits == ~std::uint64_t(0) && scan.run % 2 == 0) {
    take_digits_alone(low_values, high_values, bytes, scan);
    return true;
  }
  if (!plain) return false;
  const std::uint64_t commas = bytes_equal(low, high, ',');
  const std::uint64_t crs = bytes_equal(low, high, '\r');
  const std::uint64_t lfs = bytes_equal(low, high, '\n');
  if ((digits | commas | crs | lfs) != ~std::uint64_t(0)) return false;
  if ((lfs & ~(crs << 1 | std::uint64_t(scan.after_cr))) != 0) return false;

  const bool goes_on = scan.run > 0;
  const bool pair_open = scan.run % 2 == 1 && (digits & 1) != 0;  // its first digit was the block before's last
  std::uint64_t starts = digits & ~(digits << 1);
  if (goes_on) starts &= ~std::uint64_t(1);
  const std::uint64_t odd_starts = (starts & ~kEvenPlaces) | std::uint64_t(pair_open);
  const std::uint64_t odd_runs = prefix_parity(odd_starts | ((digits + odd_starts) & ~digits));
  const std::uint64_t firsts = digits & (kEvenPlaces ^ odd_runs);
  const std::uint64_t pairs = firsts & (digits >> 1);

  // Each byte's value with the next one's: the next of byte 31 is byte 32.
  const __m256i low_next =
      _mm256_alignr_epi8(_mm256_permute2x128_si256(low_values, high_values, 0x21), low_values, 1);
  const __m256i high_next =
      _mm256_alignr_epi8(_mm256_permute2x128_si256(high_values, high_values, 0x81), high_values, 1);
  alignas(32) std::uint8_t candidates[64];
  _mm256_store_si256(reinterpret_cast<__m256i*>(candidates), pair_values(low_values, low_next));
  _mm256_store_si256(reinterpret_cast<__m256i*>(candidates + 32), pair_values(high_values, high_next));

  std::uint8_t* out = bytes + scan.decoded;
  if (pair_open) *out++ = std::uint8_t(16 * scan.high + _mm256_extract_epi8(low_values, 0));
  std::uint8_t* const after_open = out;
  for (int group = 0; group < 8; ++group) {
    const unsigned kept = unsigned(pairs >> (8 * group)) & 0xFFu;
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(candidates + 8 * group));
    const __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeptPlaces[kept].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(eight, places));
    out += std::popcount(kept);
  }

  // Items end after a comma, after the LF of a CR LF, and after a CR that
  // another byte follows; a last CR waits for the next block.
  const std::uint64_t ends = commas | lfs | (crs & ~(lfs >> 1) & ~(std::uint64_t(1) << 63));
  if (ends != 0) {
    const int last = 63 - std::countl_zero(ends);
    const std::uint64_t before = last == 63 ? ~std::uint64_t(0) : (std::uint64_t(2) << last) - 1;
    scan.done = {scan.at + std::size_t(last) + 1,
                 std::size_t(after_open - bytes) + std::size_t(std::popcount(pairs & before))};
  } else if (scan.after_cr && (lfs & 1) == 0) {
    scan.done = {scan.at, scan.decoded};
  }
  scan.run = digits == ~std::uint64_t(0) ? scan.run + 64 : std::size_t(std::countl_one(digits));
  scan.part = scan.run > 0 ? ItemPart::Digits : ItemPart::Leading;
  if (scan.run % 2 == 1) scan.high = _mm256_extract_epi8(high_values, 31);
  scan.after_cr = (crs >> 63) != 0;
  scan.decoded = std::size_t(out - bytes);
  scan.at += 64;
  return true;
}

// A CR LF at scan.at, outside quotes, which ends the item (and the one a
// CR before it ended, if any).
void take_line_end(DigitScan& scan) {
  scan.at += 2;
  scan.part = ItemPart::Leading;
  scan.run = 0;
  scan.after_cr = false;
  scan.done = {scan.at, scan.decoded};
}

// The scalar rules from scan.at up to where a run of digits next begins
// after other bytes; false when they stop before it.
bool take_next_run(std::span<const std::uint8_t> text, std::uint8_t* bytes, std::size_t longest,
                   DigitScan& scan) {
  std::size_t end = scan.at;
  while (end < text.size() && kHexDigitValues[text[end]] >= 0) ++end;
  while (end < text.size() && kHexDigitValues[text[end]] < 0) ++end;
  scan_digit_items(text.first(end), bytes, longest, scan);
  return scan.at == end;
}

// Blocks of 64 bytes as long as they are plain, else the scalar rules to
// the next run of digits; the scalar scan goes on from where neither goes
// on, to wherever it stops. A CR LF and the blanks, tabs, bytes 0 and
// quotes around items where a block would start are taken on their own, so
// that the blocks of lines of 64 digits start at their first digit and
// hold their 64 digits alone.
__attribute__((target("avx2"))) DigitItems decode_digit_items_avx2(std::span<const std::uint8_t> text,
                                                                   std::uint8_t* bytes, std::size_t longest) {
  DigitScan scan;
  while (scan.at + 64 <= text.size()) {
    const std::uint8_t* const block = text.data() + scan.at;
    // Most blocks start with a digit or a comma, and go to the block at once.
    const bool other_first = kHexDigitValues[block[0]] < 0 && block[0] != ',';
    ItemPart part = scan.part;
    if (other_first && block[0] == '\r' && block[1] == '\n' && scan.part != ItemPart::Quoted) {
      take_line_end(scan);
    } else if (other_first && passes_over(block[0], part)) {
      take_passed_over(block, part, scan);
    } else if (!scan_digit_block(block, bytes, longest, scan) && !take_next_run(text, bytes, longest, scan)) {
      break;
    }
  }
  _mm256_zeroupper();
  scan_digit_items(text, bytes, longest, scan);
  return scan.done;
}
#endif

struct Kernels {
  void (*encode_lines)(std::span<const std::uint8_t>, char*);
  std::size_t (*decode_pairs)(std::string_view, std::uint8_t*);
  DigitItems (*decode_items)(std::span<const std::uint8_t>, std::uint8_t*, std::size_t);
};

Kernels chosen_kernels() {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return {encode_hex_lines_avx2, decode_plain_pairs_avx2, decode_digit_items_avx2};
#endif
  return {encode_hex_lines_scalar, decode_plain_pairs_scalar, decode_digit_items_scalar};
}

const Kernels kernels = chosen_kernels();

}  // namespace

void encode_hex_lines(std::span<const std::uint8_t> bytes, char* text) {
  kernels.encode_lines(bytes, text);
}

void encode_hex_lines_scalar(std::span<const std::uint8_t> bytes, char* text) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::memcpy(text, kDigitPairs[bytes[at]].data(), 2);
    text += 2;
    if ((at + 1) % kBytesPerHexLine == 0) {
      *text++ = '\r';
      *text++ = '\n';
    }
  }
}

std::size_t decode_plain_pairs_chosen(std::string_view pairs, std::uint8_t* bytes) {
  return kernels.decode_pairs(pairs, bytes);
}

DigitItems decode_digit_items(std::span<const std::uint8_t> text, std::uint8_t* bytes, std::size_t longest) {
  return kernels.decode_items(text, bytes, longest);
}

DigitItems decode_digit_items_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes,
                                     std::size_t longest) {
  DigitScan scan;
  scan_digit_items(text, bytes, longest, scan);
  return scan.done;
}

bool begins_with_digit_item(std::span<const std::uint8_t> text, std::size_t longest) {
  DigitScan scan;
  scan.first_item_only = true;
  scan_digit_items(text, nullptr, longest, scan);
  return scan.done.taken > 0;
}

}  // namespace korvane
