// Linked into korvane_paced only, which is korvane built with
// -Wl,--wrap=pread: every host read waits a while first, so that a
// conversion of a small file runs long enough to show its progress.
#include <sys/types.h>
#include <time.h>

namespace {

// A window each time: 16 take about 1.3 s.
constexpr long kPaceNanoseconds = 80'000'000;

}  // namespace

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);

extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  timespec pace{0, kPaceNanoseconds};
  while (nanosleep(&pace, &pace) != 0) {
  }
  return __real_pread(fd, buffer, count, offset);
}
