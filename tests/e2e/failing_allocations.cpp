// Linked into korvane_failing_allocations only, which is korvane built with
// -Wl,--wrap=main and this replacement of every form of operator new: each
// call is counted from the start of the process, and once main begins the
// one numbered KORVANE_FAILING_ALLOCATION (1 the first after main begins)
// fails as the host's allocator fails when memory runs out. What it saw goes
// to the file KORVANE_ALLOCATION_REPORT, one line each:
//   before main: K   the calls made before main began
//   failed: N        the Nth call failed
// so that a test knows when a run made no failing allocation: the last N.
//
// The deletes are replaced as well, every form of them, so that memory
// from malloc always goes back through free: under AddressSanitizer the
// runtime's own operator delete would take it for memory of another
// allocator. The replacement is resolved at link time, before the
// sanitizer's runtime, which calls no operator new of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<std::uint64_t> calls{0};
// The count when main began, and the call to fail: none before main.
std::atomic<std::uint64_t> main_began_at{0};
std::atomic<std::uint64_t> failing{0};

const char* report_path = nullptr;

// The report is written without an allocation: the allocator is the caller.
void report(const char* what, std::uint64_t count) {
  if (report_path == nullptr) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s: %llu\n", what, static_cast<unsigned long long>(count));
  const int fd = open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, std::size_t(length)) != length) {
  }
  close(fd);
}

// Whether this call is the one to fail.
bool counted_call_fails() {
  const std::uint64_t number = ++calls;
  const std::uint64_t fail = failing.load();
  if (fail == 0 || number != fail) return false;
  report("failed", number - main_began_at.load());
  return true;
}

void* allocate(std::size_t size) {
  if (counted_call_fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (counted_call_fails()) return nullptr;
  void* memory = nullptr;
  const std::size_t align = std::max(std::size_t(alignment), sizeof(void*));
  return posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

void* allocate_or_throw(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
  if (void* memory = allocate_aligned(size, alignment)) return memory;
  throw std::bad_alloc();
}

}  // namespace

extern "C" int __real_main(int argc, char* argv[]);

extern "C" int __wrap_main(int argc, char* argv[]) {
  report_path = std::getenv("KORVANE_ALLOCATION_REPORT");
  const std::uint64_t before = calls.load();
  report("before main", before);
  main_began_at = before;
  const char* nth = std::getenv("KORVANE_FAILING_ALLOCATION");
  const std::uint64_t n = nth ? std::strtoull(nth, nullptr, 10) : 0;
  if (n > 0) failing = before + n;
  return __real_main(argc, argv);
}

// GCC takes the free() below for one of memory from the operator new it
// knows, not from these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned_or_throw(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned_or_throw(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

#pragma GCC diagnostic pop
