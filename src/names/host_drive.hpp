// Drive C: on the host: the directory korvane was started in, and what a run
// remembers of the files on it. The run owns one (the channel table holds
// it) and every name is looked up on it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class HostDrive {
 public:
  /// Drive C: is the directory at `path`, opened at its first use.
  explicit HostDrive(std::string path = ".");
  ~HostDrive();
  HostDrive(const HostDrive&) = delete;
  HostDrive& operator=(const HostDrive&) = delete;

  /// The start directory, open for the *at() calls; raises 67 when no
  /// handle is free for it, 68 when it cannot be opened for another reason.
  int fd();

  /// delete_file tells which host file it removed under a normalised name,
  /// so that a new entry of that name gets the same host name: the file that
  /// takes the place of a deleted one keeps the host name the user had.
  void note_deleted(std::string_view normalized_name, std::string_view host_name);
  /// The host name of the file deleted last under the normalised name.
  std::optional<std::string> deleted_host_name(std::string_view normalized_name) const;

 private:
  std::string path_;
  int fd_ = -1;
  // By normalised name with "/" written as "\".
  std::map<std::string, std::string, std::less<>> deleted_;
};

}  // namespace korvane
