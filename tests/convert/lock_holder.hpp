// Another program that holds a lock, as korvane's runs meet one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace korvane::testing {

/// Every kind of lock a program takes on a whole file: flock's two, lockf,
/// and fcntl's read and write locks of a process (F_SETLK) and of an open
/// file description (F_OFD_SETLK).
enum class LockKind {
  FlockExclusive,
  FlockShared,
  Lockf,
  ProcessWrite,
  ProcessRead,
  DescriptionWrite,
  DescriptionRead,
};

inline const char* lock_kind_name(LockKind kind) {
  switch (kind) {
    case LockKind::FlockExclusive: return "flock LOCK_EX";
    case LockKind::FlockShared: return "flock LOCK_SH";
    case LockKind::Lockf: return "lockf";
    case LockKind::ProcessWrite: return "F_SETLK F_WRLCK";
    case LockKind::ProcessRead: return "F_SETLK F_RDLCK";
    case LockKind::DescriptionWrite: return "F_OFD_SETLK F_WRLCK";
    case LockKind::DescriptionRead: return "F_OFD_SETLK F_RDLCK";
  }
  return "?";
}

inline constexpr LockKind kEveryLockKind[] = {
    LockKind::FlockExclusive, LockKind::FlockShared,      LockKind::Lockf,          LockKind::ProcessWrite,
    LockKind::ProcessRead,    LockKind::DescriptionWrite, LockKind::DescriptionRead,
};

/// Whether a lock of that kind needs a descriptor open for writing.
inline bool locks_for_writing(LockKind kind) {
  return kind == LockKind::Lockf || kind == LockKind::ProcessWrite || kind == LockKind::DescriptionWrite;
}

/// Takes the lock on `fd`, waiting for it; false where it cannot be had.
inline bool take_lock(int fd, LockKind kind) {
  struct flock whole {};  // l_start and l_len 0: the whole file
  whole.l_whence = SEEK_SET;
  whole.l_type = locks_for_writing(kind) ? F_WRLCK : F_RDLCK;
  switch (kind) {
    case LockKind::FlockExclusive: return flock(fd, LOCK_EX) == 0;
    case LockKind::FlockShared: return flock(fd, LOCK_SH) == 0;
    case LockKind::Lockf: return lockf(fd, F_LOCK, 0) == 0;
    case LockKind::ProcessWrite:
    case LockKind::ProcessRead: return fcntl(fd, F_SETLKW, &whole) == 0;
    case LockKind::DescriptionWrite:
    case LockKind::DescriptionRead: return fcntl(fd, F_OFD_SETLKW, &whole) == 0;
  }
  return false;
}

/// A child process holds a lock of `kind` on a file (a flock on a directory
/// too) until it is killed: another program than korvane, for korvane.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file, LockKind kind = LockKind::FlockExclusive) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(file.c_str(), (locks_for_writing(kind) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      if (fd < 0 || !take_lock(fd, kind) || write(ready[1], "L", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    held_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  // No child, no kill: kill(-1) would reach every process of the user.
  ~LockHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace korvane::testing
