// The digit-item kernel in its three forms, and the choice between them.
#include "kernels/digit_items.hpp"

#include <array>
#include <bit>

#include "kernels/cpu_features.hpp"
#include "kernels/hex_digit_vectors.hpp"
#include "kernels/hex_kernels.hpp"
#include "kernels/kernel_forms.hpp"
#include "kernels/kept_places.hpp"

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

#if defined(__x86_64__)
constexpr std::uint64_t kEvenPlaces = 0x5555555555555555u;

// What the 64 bytes of a block are, a bit a byte.
struct BlockBytes {
  std::uint64_t digits;
  std::uint64_t commas;
  std::uint64_t crs;
  std::uint64_t lfs;
};

// Whether an item before or among its digits goes on into the block.
bool among_plain_items(const DigitScan& scan) {
  return scan.part == ItemPart::Leading || scan.part == ItemPart::Digits;
}

// Whether a block can be taken whole from where `scan` stands: no item can
// grow too long in it, and it goes on with a plain item, or inside quotes
// (for 64 digits alone).
bool block_may_follow(std::size_t longest, const DigitScan& scan) {
  return scan.run + 64 <= longest && (among_plain_items(scan) || scan.part == ItemPart::Quoted);
}

// Whether the block holds nothing but digits, commas, CRs and LFs that
// follow a CR.
bool holds_plain_items_only(const BlockBytes& block, const DigitScan& scan) {
  if ((block.digits | block.commas | block.crs | block.lfs) != ~std::uint64_t(0)) return false;
  return (block.lfs & ~(block.crs << 1 | std::uint64_t(scan.after_cr))) == 0;
}

// Whether the block's first digit is the second of a pair whose first was
// the block before's last.
bool completes_open_pair(std::uint64_t digits, const DigitScan& scan) {
  return scan.run % 2 == 1 && (digits & 1) != 0;
}

// Where the block's own pairs begin: in each run of digits every other
// digit from the run's first, less a last one without a digit after it;
// the even places of runs that start at one, the odd places of the others.
// Adding a run's first bit to the digits carries through the run and
// clears it, which picks out the runs that start at odd places. The run
// that goes on from the block before counts from its own first digit
// there, which the parity of scan.run tells.
[[gnu::always_inline]] inline std::uint64_t pair_firsts(std::uint64_t digits, const DigitScan& scan) {
  std::uint64_t starts = digits & ~(digits << 1);
  if (scan.run > 0) starts &= ~std::uint64_t(1);
  const std::uint64_t odd_starts = (starts & ~kEvenPlaces) | std::uint64_t(completes_open_pair(digits, scan));
  const std::uint64_t odd_runs = digits & ~(digits + odd_starts);
  const std::uint64_t firsts = (digits & ~odd_runs & kEvenPlaces) | (odd_runs & ~kEvenPlaces);
  return firsts & (digits >> 1);
}

// Writes the byte of the pair the block completes, if it does, and tells
// where the block's own pairs go.
std::size_t complete_open_pair(std::uint64_t digits, int first_value, std::uint8_t* bytes, const DigitScan& scan) {
  if (!completes_open_pair(digits, scan)) return scan.decoded;
  bytes[scan.decoded] = std::uint8_t(16 * scan.high + first_value);
  return scan.decoded + 1;
}

// The block's pairs were written from `own_pairs_at`. Items end after a
// comma, after the LF of a CR LF, and after a CR that another byte
// follows; a last CR waits for the next block.
[[gnu::always_inline]] inline void end_block(const BlockBytes& block, std::uint64_t pairs,
                                             std::size_t own_pairs_at, int last_value, DigitScan& scan) {
  const std::uint64_t ends = block.commas | block.lfs | (block.crs & ~(block.lfs >> 1) & ~(std::uint64_t(1) << 63));
  if (ends != 0) {
    const int after_last = std::countl_zero(ends);
    scan.done = {scan.at + 64 - std::size_t(after_last),
                 own_pairs_at + std::size_t(std::popcount(pairs & (~std::uint64_t(0) >> after_last)))};
  } else if (scan.after_cr && (block.lfs & 1) == 0) {
    scan.done = {scan.at, scan.decoded};
  }
  scan.run = block.digits == ~std::uint64_t(0) ? scan.run + 64 : std::size_t(std::countl_one(block.digits));
  scan.part = scan.run > 0 ? ItemPart::Digits : ItemPart::Leading;
  if (scan.run % 2 == 1) scan.high = last_value;
  scan.after_cr = (block.crs >> 63) != 0;
  scan.decoded = own_pairs_at + std::size_t(std::popcount(pairs));
  scan.at += 64;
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

// The 64 bytes from scan.at on, as scan_digit_items would take them, when
// all of them are digits, commas, CRs and LFs that follow a CR, and the
// block may follow (block_may_follow); false, with nothing changed,
// otherwise. The pairs' bytes are made at every place and the places where
// pairs begin are kept, eight places at a time.
__attribute__((target("avx2"))) bool scan_digit_block_avx2(const std::uint8_t* block, std::uint8_t* bytes,
                                                           std::size_t longest, DigitScan& scan) {
  if (!block_may_follow(longest, scan)) return false;
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  __m256i low_values;
  __m256i high_values;
  const std::uint64_t digits =
      std::uint64_t(hex_digit_values_avx2(low, low_values)) |
      std::uint64_t(hex_digit_values_avx2(high, high_values)) << 32;
  if (digits == ~std::uint64_t(0) && scan.run % 2 == 0) {
    take_digits_alone(low_values, high_values, bytes, scan);
    return true;
  }
  if (!among_plain_items(scan)) return false;
  const BlockBytes found{digits, bytes_equal(low, high, ','), bytes_equal(low, high, '\r'),
                         bytes_equal(low, high, '\n')};
  if (!holds_plain_items_only(found, scan)) return false;
  const std::uint64_t pairs = pair_firsts(digits, scan);
  const std::size_t own_pairs_at = complete_open_pair(digits, _mm256_extract_epi8(low_values, 0), bytes, scan);

  // Each byte's value with the next one's: the next of byte 31 is byte 32.
  const __m256i low_next =
      _mm256_alignr_epi8(_mm256_permute2x128_si256(low_values, high_values, 0x21), low_values, 1);
  const __m256i high_next =
      _mm256_alignr_epi8(_mm256_permute2x128_si256(high_values, high_values, 0x81), high_values, 1);
  alignas(32) std::uint8_t candidates[64];
  _mm256_store_si256(reinterpret_cast<__m256i*>(candidates), pair_values(low_values, low_next));
  _mm256_store_si256(reinterpret_cast<__m256i*>(candidates + 32), pair_values(high_values, high_next));
  std::uint8_t* out = bytes + own_pairs_at;
  for (int group = 0; group < 8; ++group) {
    const unsigned kept = unsigned(pairs >> (8 * group)) & 0xFFu;
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(candidates + 8 * group));
    const __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeptPlaces[kept].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(eight, places));
    out += std::popcount(kept);
  }
  end_block(found, pairs, own_pairs_at, _mm256_extract_epi8(high_values, 31), scan);
  return true;
}

// What the AVX-512 form uses: byte compares into masks (BW), byte permutes
// (VBMI) and byte compresses (VBMI2), besides the AVX2 steps it shares.
#define KORVANE_AVX512_FORM __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,avx512vbmi2")))

// Each byte's place and the next one's (the last one's own).
alignas(64) constexpr auto kNextPlaces = [] {
  std::array<std::uint8_t, 64> places{};
  for (std::size_t at = 0; at < 64; ++at) places[at] = std::uint8_t(std::min<std::size_t>(at + 1, 63));
  return places;
}();

// GCC 12's plain extracts, casts and permutes warn of an undefined value
// they start from; their zero-masked forms start from zero.
template <int half>
KORVANE_AVX512_FORM __m256i half_of(__m512i bytes) { return _mm512_maskz_extracti64x4_epi64(0xFF, bytes, half); }

// As scan_digit_block_avx2, in one register: the places where pairs begin
// keep their pairs' bytes by a single compress.
KORVANE_AVX512_FORM bool scan_digit_block_avx512(const std::uint8_t* block, std::uint8_t* bytes, std::size_t longest,
                                                 DigitScan& scan) {
  if (!block_may_follow(longest, scan)) return false;
  const __m512i text = _mm512_loadu_si512(block);
  const __m512i decimal = _mm512_sub_epi8(text, _mm512_set1_epi8('0'));
  const __m512i letter = _mm512_sub_epi8(_mm512_or_si512(text, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
  const std::uint64_t letters = _mm512_cmple_epu8_mask(letter, _mm512_set1_epi8(5));
  const std::uint64_t digits = _mm512_cmple_epu8_mask(decimal, _mm512_set1_epi8(9)) | letters;
  const __m512i values = _mm512_mask_add_epi8(decimal, letters, letter, _mm512_set1_epi8(10));
  if (digits == ~std::uint64_t(0) && scan.run % 2 == 0) {
    take_digits_alone(half_of<0>(values), half_of<1>(values), bytes, scan);
    return true;
  }
  if (!among_plain_items(scan)) return false;
  const BlockBytes found{digits, _mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8(',')),
                         _mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8('\r')),
                         _mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8('\n'))};
  if (!holds_plain_items_only(found, scan)) return false;
  const std::uint64_t pairs = pair_firsts(digits, scan);
  const std::size_t own_pairs_at = complete_open_pair(digits, kHexDigitValues[block[0]], bytes, scan);
  const __m512i next = _mm512_maskz_permutexvar_epi8(~__mmask64(0), _mm512_load_si512(kNextPlaces.data()), values);
  // The high nibble from each byte's value shifted up, the low one from the next's.
  const __m512i candidates =
      _mm512_ternarylogic_epi32(_mm512_slli_epi16(values, 4), next, _mm512_set1_epi8(0x0F), 0xD8);
  // At most 32 pairs begin in 64 bytes.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + own_pairs_at),
                      half_of<0>(_mm512_maskz_compress_epi8(pairs, candidates)));
  end_block(found, pairs, own_pairs_at, kHexDigitValues[block[63]], scan);
  return true;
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

using BlockScan = bool (*)(const std::uint8_t*, std::uint8_t*, std::size_t, DigitScan&);

// Blocks of 64 bytes as long as they are plain, else the scalar rules to
// the next run of digits; the scalar scan goes on from where neither goes
// on, to wherever it stops. A CR LF and the blanks, tabs, bytes 0 and
// quotes around items where a block would start are taken on their own, so
// that the blocks of lines of 64 digits start at their first digit and
// hold their 64 digits alone.
template <BlockScan scan_block>
[[gnu::always_inline]] inline DigitItems decode_digit_items_by_blocks(std::span<const std::uint8_t> text,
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
    } else if (!scan_block(block, bytes, longest, scan) && !take_next_run(text, bytes, longest, scan)) {
      break;
    }
  }
  leave_vector_code();
  scan_digit_items(text, bytes, longest, scan);
  return scan.done;
}

// Each vector form is flattened: every step of the loop is inlined into it
// and takes its instructions. At -O2 GCC would call the steps that have a
// target of their own, and the scan's state would live in memory.
__attribute__((target("avx2"), flatten)) DigitItems decode_digit_items_avx2(std::span<const std::uint8_t> text,
                                                                            std::uint8_t* bytes, std::size_t longest) {
  return decode_digit_items_by_blocks<scan_digit_block_avx2>(text, bytes, longest);
}

KORVANE_AVX512_FORM __attribute__((flatten)) DigitItems decode_digit_items_avx512(std::span<const std::uint8_t> text,
                                                                                  std::uint8_t* bytes,
                                                                                  std::size_t longest) {
  return decode_digit_items_by_blocks<scan_digit_block_avx512>(text, bytes, longest);
}
#endif

using FormsHere = KernelForms<DigitItemsForm, 3>;

FormsHere forms_here() {
  FormsHere here;
  here.add({"scalar", decode_digit_items_scalar});
#if defined(__x86_64__)
  if (cpu_has_avx2()) here.add({"AVX2", decode_digit_items_avx2});
  if (cpu_has_avx512_vbmi2()) here.add({"AVX-512", decode_digit_items_avx512});
#endif
  return here;
}

const FormsHere forms = forms_here();
const auto chosen_form = forms.chosen().decode;

}  // namespace

DigitItems decode_digit_items(std::span<const std::uint8_t> text, std::uint8_t* bytes, std::size_t longest) {
  return chosen_form(text, bytes, longest);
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

std::span<const DigitItemsForm> digit_items_forms() { return forms.all(); }

}  // namespace korvane
