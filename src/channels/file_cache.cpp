// The shared window onto one open host file and its bytes not yet written.
#include "channels/file_cache.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/host_files.hpp"
#include "host/host_commit.hpp"

namespace korvane {
namespace {

bool same_writer(const Writer& a, const Writer& b) {
  return a.channel == b.channel && a.fd == b.fd && a.site.line() == b.site.line() &&
         a.site.column() == b.site.column() &&
         (a.site.file_name() == b.site.file_name() ||
          std::string_view(a.site.file_name()) == b.site.file_name());
}

}  // namespace

FileCache::FileCache(unsigned long long device, unsigned long long inode)
    : device_(device), inode_(inode), bytes_(new std::uint8_t[kWindowSize]) {}

std::size_t FileCache::copy_in(std::int64_t offset, const std::uint8_t* data, std::size_t count,
                               const Writer& writer) {
  const std::size_t at = std::size_t(offset - start_);
  const std::size_t n = std::min(count, kWindowSize - at);
  const std::int64_t end = offset + std::int64_t(n);
  // The writer's run first: an insertion that throws leaves the cache as it
  // was, so that the cleanup's write_out finds a run for every pending byte.
  if (!runs_.empty() && same_writer(runs_.back().writer, writer))
    runs_.back().end = end;
  else
    runs_.push_back({end, writer});
  // A write past the end leaves a gap that the host fills with zeros.
  if (known_ < at) std::memset(bytes_.get() + known_, 0, at - known_);
  std::memcpy(bytes_.get() + at, data, n);
  known_ = std::max(known_, at + n);
  if (known_file_end_ >= 0) known_file_end_ = std::max(known_file_end_, end);
  if (!has_pending()) pending_begin_ = offset;
  pending_end_ = end;
  return n;
}

void FileCache::move_to(std::int64_t offset, int read_fd) {
  forget_window();
  start_ = offset - offset % std::int64_t(kWindowSize);
  if (read_fd < 0) return;
  if (known_file_end_ >= 0 && start_ >= known_file_end_) {
    ends_file_ = true;
  } else {
    known_ = read_host_bytes(read_fd, start_, bytes_.get(), kWindowSize);
    ends_file_ = known_ < kWindowSize;
  }
  filled_ = true;
}

std::optional<WriteFailure> FileCache::write_out() {
  std::int64_t at = pending_begin_;
  std::size_t first = 0;
  while (at < pending_end_) {
    // Consecutive runs through one descriptor go to the host in one write.
    std::size_t last = first;
    while (last + 1 < runs_.size() && runs_[last + 1].writer.fd == runs_[first].writer.fd) ++last;
    const std::int64_t end = runs_[last].end;
    const WriteResult result = write_host_bytes(
        runs_[first].writer.fd, at, bytes_.get() + (at - start_), std::size_t(end - at));
    if (result.failure != HostFailure::None) {
      const std::int64_t failed_at = at + std::int64_t(result.written);
      while (runs_[first].end <= failed_at) ++first;
      const WriteFailure failure{runs_[first].writer, error_for(result.failure, HostOperation::Transfer)};
      forget_window();
      known_file_end_ = -1;  // the host may hold fewer bytes than were written
      return failure;
    }
    at = end;
    first = last + 1;
  }
  if (!runs_.empty()) start_writeback_when_due(runs_.back().writer.fd);
  pending_begin_ = pending_end_ = 0;
  runs_.clear();
  return std::nullopt;
}

// Any descriptor of the file starts the writing of all of its bytes.
void FileCache::start_writeback_when_due(int fd) {
  if (unstarted_end_ == unstarted_begin_) {
    unstarted_begin_ = pending_begin_;
    unstarted_end_ = pending_end_;
  } else {
    unstarted_begin_ = std::min(unstarted_begin_, pending_begin_);
    unstarted_end_ = std::max(unstarted_end_, pending_end_);
  }
  if (unstarted_end_ - unstarted_begin_ < kWritebackStep) return;
  start_host_writeback(fd, unstarted_begin_, unstarted_end_ - unstarted_begin_);
  unstarted_begin_ = unstarted_end_ = 0;
}

void FileCache::file_cut() {
  forget_window();
  start_ = 0;
  filled_ = true;
  ends_file_ = true;
  known_file_end_ = 0;
}

// The window no longer answers reads, and nothing in it waits for the host.
void FileCache::forget_window() {
  known_ = 0;
  filled_ = false;
  ends_file_ = false;
  pending_begin_ = pending_end_ = 0;
  runs_.clear();
}

}  // namespace korvane
