// Linked into korvane_failing_allocations only, which is korvane built with
// -Wl,--wrap=main and this replacement of every form of operator new and of
// the C library's malloc, calloc and realloc: each call is counted from the
// start of the process, and once main begins calls fail as the host's
// allocator fails when memory runs out, in one of two ways:
//   KORVANE_FAILING_ALLOCATION=N       the Nth operator new alone (1 the
//                                      first after main begins)
//   KORVANE_FAILING_ALLOCATIONS_FROM=N every allocation from the Nth on,
//                                      operator new and the C library's
//                                      alike, counted together, so that
//                                      memory stays exhausted
// What it saw goes to the file KORVANE_ALLOCATION_REPORT, one line each:
//   before main: K   the calls made before main began
//   failed: N        the Nth call failed (the first that did)
// so that a test knows when a run made no failing allocation: the last N.
//
// The C library's allocator is replaced by interposition, which reaches its
// own calls too (opendir's, fdopendir's), and forwards to glibc's __libc_
// forms. The sanitizer's runtime takes the C allocator for itself, so there
// only operator new is replaced, and both modes fail operator new alone.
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
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_C_ALLOCATOR_REPLACED 0
#else
#define KORVANE_C_ALLOCATOR_REPLACED 1
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
#endif

namespace {

// Which allocator a call came to: the C library's counts only while every
// allocation from one on fails.
enum class Source { Cxx, C };

std::atomic<std::uint64_t> calls{0};
// The count when main began, and the call to fail: none before main.
std::atomic<std::uint64_t> main_began_at{0};
std::atomic<std::uint64_t> failing{0};
std::atomic<bool> failing_from{false};
std::atomic<bool> failed_once{false};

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

// Whether this call is one to fail.
bool counted_call_fails(Source source) {
  if (source == Source::C && !failing_from.load()) return false;
  const std::uint64_t number = ++calls;
  const std::uint64_t fail = failing.load();
  if (fail == 0 || number < fail || (number > fail && !failing_from.load())) return false;
  if (!failed_once.exchange(true)) report("failed", number - main_began_at.load());
  return true;
}

void* raw_allocate(std::size_t size) {
#if KORVANE_C_ALLOCATOR_REPLACED
  return __libc_malloc(size);
#else
  return std::malloc(size);
#endif
}

void* allocate(std::size_t size) {
  if (counted_call_fails(Source::Cxx)) return nullptr;
  return raw_allocate(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (counted_call_fails(Source::Cxx)) return nullptr;
  const std::size_t align = std::max(std::size_t(alignment), sizeof(void*));
#if KORVANE_C_ALLOCATOR_REPLACED
  return __libc_memalign(align, size == 0 ? 1 : size);
#else
  void* memory = nullptr;
  return posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
#endif
}

void* allocate_or_throw(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
  if (void* memory = allocate_aligned(size, alignment)) return memory;
  throw std::bad_alloc();
}

// The environment's number, 0 when it is not set.
std::uint64_t number_from(const char* variable) {
  const char* text = std::getenv(variable);
  return text ? std::strtoull(text, nullptr, 10) : 0;
}

}  // namespace

#if KORVANE_C_ALLOCATOR_REPLACED
// A failing C allocation sets errno as glibc's own does.
extern "C" void* malloc(std::size_t size) {
  if (!counted_call_fails(Source::C)) return __libc_malloc(size);
  errno = ENOMEM;
  return nullptr;
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (!counted_call_fails(Source::C)) return __libc_calloc(count, size);
  errno = ENOMEM;
  return nullptr;
}

extern "C" void* realloc(void* memory, std::size_t size) {
  if (!counted_call_fails(Source::C)) return __libc_realloc(memory, size);
  errno = ENOMEM;
  return nullptr;
}
#endif

extern "C" int __real_main(int argc, char* argv[]);

extern "C" int __wrap_main(int argc, char* argv[]) {
  report_path = std::getenv("KORVANE_ALLOCATION_REPORT");
  const std::uint64_t nth = number_from("KORVANE_FAILING_ALLOCATION");
  const std::uint64_t from = number_from("KORVANE_FAILING_ALLOCATIONS_FROM");
  const std::uint64_t before = calls.load();
  report("before main", before);
  main_began_at = before;
  failing_from = from > 0;
  if (nth > 0 || from > 0) failing = before + (from > 0 ? from : nth);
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
