// The program's conversions, fast paths and all, against the plain
// one-at-a-time reference, on random and adversarial inputs, without and
// with a file-size limit that cuts the work file at random places: the
// files left in the directory, the exit status and the report line must be
// the same.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <regex>

#include "channels/file_cache.hpp"
#include "convert/conversion_runs.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/one_at_a_time_conversions.hpp"
#include "random_texts.hpp"

namespace korvane::testing {
namespace {

constexpr std::size_t kWindow = FileCache::kWindowSize;

struct Report {
  std::string message;
  std::string address;
};

// The report that ends a run's output, if one does.
std::optional<Report> final_report(const std::string& output) {
  static const std::regex report(
      "\r\n([^\r\n]*) in line No line number in module KORVANE  at address "
      "0F3A:([0-9A-F]{4})\r\n$");
  std::smatch match;
  if (!std::regex_search(output, match, report)) return std::nullopt;
  return Report{match[1], match[2]};
}

// The program and the reference name their own call sites, so their
// addresses differ; what must hold is that each address of the program
// stands for one call of the reference, and no two for the same one.
class CallSites {
 public:
  ::testing::AssertionResult pair(const std::string& program, const std::string& reference) {
    const auto ahead = program_to_reference_.emplace(program, reference).first;
    const auto back = reference_to_program_.emplace(reference, program).first;
    if (ahead->second == reference && back->second == program) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the program's " << program << " stands for the reference's " << ahead->second
           << " and " << reference << " for the program's " << back->second;
  }

 private:
  std::map<std::string, std::string> program_to_reference_;
  std::map<std::string, std::string> reference_to_program_;
};

enum class Direction { Encode, Decode };

struct ConversionRun {
  Direction direction;
  std::string target;
  std::optional<std::string> leftover_work_file;
  std::optional<rlim_t> file_size_limit;
};

// Both on directories that start alike; everything they leave must agree.
void expect_same(const ConversionRun& run, CallSites& sites, const std::string& what) {
  ScratchDir program_dir;
  ScratchDir reference_dir;
  for (const ScratchDir* dir : {&program_dir, &reference_dir}) {
    dir->write("DATA.BIN", run.target);
    if (run.leftover_work_file) dir->write("HEX.WRK", *run.leftover_work_file);
  }
  const ProcessOptions options{run.file_size_limit};
  const bool encoding = run.direction == Direction::Encode;
  const ProcessResult program = encoding ? encode(program_dir, "DATA.BIN", options)
                                         : decode(program_dir, "DATA.BIN", options);
  const ProcessResult reference = run_one_at_a_time(
      reference_dir.path(), encoding ? encode_one_record_at_a_time : decode_one_record_at_a_time,
      "DATA.BIN", options);
  ASSERT_EQ(program.status, reference.status) << what;
  ASSERT_EQ(program_dir.names(), reference_dir.names()) << what;
  for (const std::string& name : program_dir.names())
    ASSERT_TRUE(program_dir.read(name) == reference_dir.read(name)) << what << ": " << name;
  const auto program_report = final_report(program.output);
  const auto reference_report = final_report(reference.output);
  ASSERT_EQ(program_report.has_value(), program.status == 255) << what;
  ASSERT_EQ(reference_report.has_value(), reference.status == 255) << what;
  if (program_report) {
    ASSERT_EQ(program_report->message, reference_report->message) << what;
    ASSERT_TRUE(sites.pair(program_report->address, reference_report->address)) << what;
  }
}

// No limit, or one that cuts the work file anywhere up to a little beyond
// `most` bytes, now and then right at a buffer's or a window's edge.
std::optional<rlim_t> random_limit(std::mt19937& random, std::size_t most) {
  switch (random() % 5) {
    case 0: return std::nullopt;
    case 1: {
      const std::size_t edge = random() % 2 ? 512 : kWindow;
      const std::size_t edges = most / edge + 1;
      return rlim_t(edge * (1 + random() % edges) - 1 + random() % 3);
    }
    default: return rlim_t(random() % (most + 10));
  }
}

std::size_t hex_size(std::size_t bytes) { return 2 * bytes + 2 * ((bytes + 31) / 32); }

TEST(ConversionDifferential, EncodingRandomBytes) {
  std::mt19937 random(90);
  CallSites sites;
  const std::initializer_list<std::size_t> sizes = {1, 2, 31, 32, 33, 255, 256, 511, 512, 513, 2047, 4096, 16383,
                                                    kWindow - 1, kWindow, kWindow + 1, kWindow + kWindow / 2,
                                                    2 * kWindow + 9};
  for (const std::size_t size : sizes) {
    for (int round = 0; round < 3; ++round) {
      std::string target = random_bytes(random, size);
      if (round == 0) {
        for (std::size_t i = 0; i < size; ++i) target[i] = char(i);
      }
      const ConversionRun run{Direction::Encode, target, std::nullopt,
                              random_limit(random, hex_size(size))};
      expect_same(run, sites,
                  "encode " + std::to_string(size) + " bytes, round " + std::to_string(round));
    }
  }
}

// Hex text as the encoder writes it, and lines of hex digits of either case
// and of other lengths.
TEST(ConversionDifferential, DecodingHexLines) {
  std::mt19937 random(91);
  CallSites sites;
  for (int round = 0; round < 40; ++round) {
    std::string text;
    if (round % 2 == 0) {
      const std::string bytes = random_bytes(random, 1 + random() % 90000);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += byte_to_hex(std::uint8_t(bytes[i]));
        if (i % 32 == 31 || i + 1 == bytes.size()) text += "\r\n";
      }
    } else {
      text = hex_lines(random, 1 + random() % 2500);
    }
    std::optional<std::string> leftover;
    if (round % 5 == 0) leftover = std::string(text.size(), 'w');
    const ConversionRun run{Direction::Decode, text, leftover,
                            random_limit(random, text.size() / 2)};
    expect_same(run, sites, "decode hex lines, round " + std::to_string(round));
  }
}

// Every kind of byte the item and pair rules treat on their own, from now
// and then to often; most of these texts end in a run-time error somewhere.
void expect_adversarial_decodings_alike(std::uint32_t seed) {
  std::mt19937 random(seed);
  CallSites sites;
  for (int round = 0; round < 80; ++round) {
    const int odd_in_100 = round % 8 == 0 ? 1 : int(1 + random() % 40);
    std::string text = adversarial_text(random, 1 + random() % 120, odd_in_100);
    // Blanks after the last line end: everything is decoded, then the read
    // of an item that is not there fails.
    if (round % 6 == 0) text += "   ";
    const ConversionRun run{Direction::Decode, text, std::nullopt,
                            random_limit(random, text.size() / 2)};
    expect_same(run, sites, "decode adversarial text, seed " + std::to_string(seed) + ", round " +
                                std::to_string(round));
  }
}

TEST(ConversionDifferential, DecodingAdversarialTexts) { expect_adversarial_decodings_alike(92); }

TEST(ConversionDifferential, DecodingMoreAdversarialTexts) {
  expect_adversarial_decodings_alike(94);
}

// Each kind of text the decoder has a fast path for, at sizes that cross
// the cache's windows, the batches of 2048 items and of a window's item
// text, and the 64-byte blocks of the kernels.
TEST(ConversionDifferential, DecodingEveryKindOfText) {
  std::mt19937 random(95);
  CallSites sites;
  for (const TextKind kind : kTextKinds) {
    for (const std::size_t size : {std::size_t(6200), kWindow + 64, 2 * kWindow + 9000}) {
      const std::string text = text_of_kind(random, kind, size + random() % 200);
      const ConversionRun run{Direction::Decode, text, std::nullopt, random_limit(random, text.size() / 2)};
      expect_same(run, sites, std::string("decode ") + kind_name(kind) + ", " + std::to_string(text.size()) + " bytes");
    }
  }
}

TEST(ConversionDifferential, DecodingItemsNearTheLengthLimit) {
  std::mt19937 random(93);
  CallSites sites;
  for (int round = 0; round < 16; ++round) {
    const std::string text = adversarial_text(random, 2 + random() % 10, int(random() % 5), 300);
    const ConversionRun run{Direction::Decode, text, std::nullopt,
                            random_limit(random, text.size() / 2)};
    expect_same(run, sites, "decode long items, round " + std::to_string(round));
  }
}

// Clean lines of digits, mostly the encoder's, and now and then a line of
// 32760 to 32774 digits alone, which the longest item allows or not, or a
// line that an LF alone runs into the next: the windows cut
// such lines and their CR LFs anywhere.
std::string clean_lines_near_the_length_limit(std::mt19937& random, std::size_t lines) {
  static const std::string digits = "0123456789ABCDEFabcdef";
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    const int kind = int(random() % 40);
    const std::size_t length = kind == 0 ? 32760 + random() % 15 : 64;
    for (std::size_t i = 0; i < length; ++i) text += digits[random() % digits.size()];
    text += kind == 1 ? "\n" : "\r\n";
  }
  return text;
}

TEST(ConversionDifferential, DecodingCleanLinesNearTheLengthLimit) {
  std::mt19937 random(96);
  CallSites sites;
  for (int round = 0; round < 16; ++round) {
    const std::string text = clean_lines_near_the_length_limit(random, 200 + random() % 2000);
    const ConversionRun run{Direction::Decode, text, std::nullopt, random_limit(random, text.size() / 2)};
    expect_same(run, sites, "decode clean lines near the limit, round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace korvane::testing
