// Speed of each form of the digit-item kernel this CPU runs, on the kinds of
// text the decoder meets, and of the strict-line kernel, on the kinds that
// are strict hex text, without the rest of a conversion: the text lies
// in memory and goes to the form in pieces of the decoder's window, each
// piece starting where the last one's items (or lines) ended. The forms take turns
// round by round in one process, so that a change of the machine's speed
// falls on all of them alike; each form's bytes are checked against the
// scalar one's.
//
// Usage: korvane_kernel_speed [MiB] [rounds]   (defaults 16 and 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "channels/file_cache.hpp"
#include "kernels/digit_items.hpp"
#include "kernels/strict_lines.hpp"

namespace {

using korvane::DigitItemsForm;
using korvane::StrictLinesForm;

struct Kind {
  const char* name;
  std::size_t bytes_per_line;
  const char* before;       // before each line's digits
  const char* after;        // after them, before the CR LF
  bool commas;              // a comma between pairs
  bool lower;
  std::size_t nuls_after;   // bytes 0 after the CR LF
};

constexpr Kind kKinds[] = {
    {"clean 64-digit lines", 32, "", "", false, false, 0}, {"lower case", 32, "", "", false, true, 0},
    {"8-digit lines", 4, "", "", false, false, 0},         {"blanks around", 32, "  ", "   ", false, false, 0},
    {"comma pairs", 32, "", "", true, false, 0},           {"16 NULs after lines", 32, "", "", false, false, 16},
    {"quoted lines", 32, "\"", "\"", false, false, 0},
};

std::string text_of(const Kind& kind, const std::vector<unsigned char>& bytes) {
  const char* digits = kind.lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 4);
  for (std::size_t at = 0; at < bytes.size(); at += kind.bytes_per_line) {
    text += kind.before;
    for (std::size_t i = at; i < std::min(bytes.size(), at + kind.bytes_per_line); ++i) {
      if (kind.commas && i > at) text += ',';
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 15];
    }
    text += kind.after;
    text += "\r\n";
    text.append(kind.nuls_after, '\0');
  }
  return text;
}

// The kinds that are strict hex text: lines of digit pairs alone.
constexpr std::size_t kStrictKinds = 3;

// One piece to a form of either kernel.
auto decode_piece(const DigitItemsForm& form, std::span<const std::uint8_t> piece, std::uint8_t* out) {
  return form.decode(piece, out, 32767);
}
auto decode_piece(const StrictLinesForm& form, std::span<const std::uint8_t> piece, std::uint8_t* out) {
  return form.decode(piece, out);
}

// One pass over the text as the decoder makes it; the bytes decoded.
template <typename Form>
std::vector<unsigned char> decoded_by(const Form& form, const std::string& text, double& seconds) {
  std::vector<unsigned char> out(text.size() / 2 + 16);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto start = std::chrono::steady_clock::now();
  std::size_t at = 0;
  std::size_t decoded = 0;
  while (at < text.size()) {
    const std::size_t piece = std::min(korvane::FileCache::kWindowSize, text.size() - at);
    const auto done = decode_piece(form, {bytes + at, piece}, out.data() + decoded);
    if (done.taken == 0) break;
    at += done.taken;
    decoded += done.decoded;
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.resize(decoded);
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The table of one kernel's forms on `kinds`; false when a form decodes a
// text wrongly.
template <typename Form>
bool time_forms(const char* kernel, std::span<const Form> forms, std::span<const Kind> kinds,
                const std::vector<unsigned char>& original, int rounds) {
  std::printf("%s:\n\n| text | size |", kernel);
  for (const Form& form : forms) std::printf(" %s GB/s |", form.name);
  std::printf("\n|---|---|");
  for (std::size_t i = 0; i < forms.size(); ++i) std::printf("---|");
  std::printf("\n");
  bool right = true;
  for (const Kind& kind : kinds) {
    const std::string text = text_of(kind, original);
    std::vector<std::vector<double>> times(forms.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t f = 0; f < forms.size(); ++f) {
        double seconds = 0;
        if (decoded_by(forms[f], text, seconds) != original) {
          std::fprintf(stderr, "the %s form of the %s decodes %s wrongly\n", forms[f].name, kernel, kind.name);
          right = false;
        }
        times[f].push_back(seconds);
      }
    }
    std::printf("| %s | %.1f MB |", kind.name, double(text.size()) / 1e6);
    for (const auto& form_times : times) std::printf(" %.2f |", double(text.size()) / median(form_times) / 1e9);
    std::printf("\n");
  }
  std::printf("\n");
  return right;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  std::mt19937 random(22);
  std::vector<unsigned char> original(mib << 20);
  for (unsigned char& byte : original) byte = static_cast<unsigned char>(random());
  const bool items = time_forms("digit-item kernel", korvane::digit_items_forms(), kKinds, original, rounds);
  const bool lines = time_forms("strict-line kernel", korvane::strict_lines_forms(),
                                std::span(kKinds).first(kStrictKinds), original, rounds);
  return items && lines ? 0 : 1;
}
