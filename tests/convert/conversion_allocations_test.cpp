// The conversions allocate memory a few times per run, never per byte or
// per item: a small and a large conversion make the same allocations. The
// test binary counts every allocation through its own operator new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "convert/hex_decoder.hpp"
#include "menu/conversion_choices.hpp"
#include "convert/hex_encoder.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "random_texts.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "names/host_names.hpp"
#include "errors/runtime_errors.hpp"
#include "keys/keyboard.hpp"
#include "screen/console.hpp"
#include "menu_run/program_run.hpp"

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// GCC takes the free() below for one of memory from the operator new it
// knows, not from this one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace korvane::testing {
namespace {

// The allocations of one conversion of the file "DATA.BIN" in `dir`, run
// in a child process as the program runs it, the name typed on its prompt.
std::uint64_t allocations_of(const ScratchDir& dir, void (*conversion)(ConversionSlot&)) {
  int count_pipe[2];
  if (pipe(count_pipe) != 0) return 0;
  run_in_child(dir.path(), "DATA.BIN\r", {}, [&] {
    Console console;
    Keyboard keyboard;
    ChannelTable channels(dir.path().string(), kMenuRecordReach);
    start_services();
    ConversionSlot under_way(channels);
    const std::uint64_t before = allocations;
    conversion(under_way);
    const std::uint64_t made = allocations - before;
    _exit(write(count_pipe[1], &made, sizeof made) == sizeof made ? 0 : 1);
  });
  close(count_pipe[1]);
  std::uint64_t made = 0;
  if (read(count_pipe[0], &made, sizeof made) != sizeof made) made = 0;
  close(count_pipe[0]);
  return made;
}

TEST(ConversionAllocations, DoNotGrowWithTheSize) {
  std::mt19937 random(95);
  std::uint64_t encodings[2] = {};
  std::uint64_t decodings[2] = {};
  for (const int i : {0, 1}) {
    const std::size_t size = i == 0 ? 100000 : 3000000;
    ScratchDir dir;
    dir.write("DATA.BIN", random_bytes(random, size));
    encodings[i] = allocations_of(dir, encode_file);
    ASSERT_EQ(dir.read("DATA.BIN").size(), 2 * size + 2 * ((size + 31) / 32));
    decodings[i] = allocations_of(dir, decode_file);
    ASSERT_EQ(dir.read("DATA.BIN").size(), size);
  }
  EXPECT_GT(encodings[0], 0u);
  EXPECT_EQ(encodings[1], encodings[0]);
  EXPECT_GT(decodings[0], 0u);
  EXPECT_EQ(decodings[1], decodings[0]);
  std::printf("allocations per conversion: encode %llu, decode %llu\n",
              static_cast<unsigned long long>(encodings[1]),
              static_cast<unsigned long long>(decodings[1]));
}

}  // namespace
}  // namespace korvane::testing
