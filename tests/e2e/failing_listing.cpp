// Linked into korvane_failing_listing only, which is korvane built with
// -Wl,--wrap=fdopendir and a malloc of its own: the allocation the host's
// fdopendir makes for a directory's listing fails as the host's allocator
// fails when memory runs out (no memory, ENOMEM); every other allocation is
// the host's allocator's own, so that its free takes them all back. An
// unsanitized build only: a sanitizer's free would not know this memory.
#include <dirent.h>
#include <errno.h>
#include <stddef.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" DIR* __real_fdopendir(int fd);

namespace {

// korvane lists directories from its one thread.
bool listing = false;

}  // namespace

extern "C" void* malloc(size_t size) {
  if (!listing) return __libc_malloc(size);
  errno = ENOMEM;
  return nullptr;
}

extern "C" DIR* __wrap_fdopendir(int fd) {
  listing = true;
  DIR* opened = __real_fdopendir(fd);
  listing = false;
  return opened;
}
