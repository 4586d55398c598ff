// The start directory and the names of the files deleted on it.
#include "names/host_drive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "errors/runtime_errors.hpp"
#include "host/host_failure.hpp"
#include "names/dos_names.hpp"

namespace korvane {

HostDrive::HostDrive(std::string path) : path_(std::move(path)) {}

HostDrive::~HostDrive() {
  // Still -1 when no call to fd() ever opened the directory.
  if (fd_ >= 0) close(fd_);
}

int HostDrive::fd() {
  // A failed open leaves fd_ at -1, so the next call tries again; once open, the same descriptor
  // is returned until destruction.
  if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 && host_failure(errno) == HostFailure::NoHandle) raise_error(ErrorNumber::TooManyFiles);
  if (fd_ < 0) raise_error(ErrorNumber::DeviceUnavailable);
  return fd_;
}

void HostDrive::note_deleted(std::string_view normalized_name, std::string_view host_name) {
  // A second delete under the same name replaces the host name noted by the first, so the latest
  // one wins.
  deleted_.insert_or_assign(comparable_name(normalized_name), std::string(host_name));
}

std::optional<std::string> HostDrive::deleted_host_name(std::string_view normalized_name) const {
  const auto deleted = deleted_.find(comparable_name(normalized_name));
  if (deleted == deleted_.end()) return std::nullopt;
  return deleted->second;
}

}  // namespace korvane
