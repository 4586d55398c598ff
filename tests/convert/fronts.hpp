// The two front ends run on one file: the menu with the name typed, and the
// command with the host path, through the real binary; and the number of
// the error a run ended with, from the menu's report or the command's line.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>

#include "e2e/korvane_process.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane::testing {

enum class Front { Menu, Command };

inline const char* front_name(Front front) { return front == Front::Menu ? "menu" : "command"; }

/// What the menu's prompt takes for a host path: the same name with "\".
inline std::string typed_name(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

/// The keys and the command line that convert `path` by `front`.
inline std::string front_keys(Front front, bool encode, const std::string& path) {
  if (front == Front::Command) return "";
  return std::string(encode ? ";" : "<") + typed_name(path) + "\r\x1b";
}

inline ProcessCommand front_command(Front front, bool encode, const std::string& path,
                                    std::string binary = KORVANE_BINARY) {
  if (front == Front::Menu) return {std::move(binary), {}};
  // The menu's decoder is the command's tolerant one.
  if (encode) return {std::move(binary), {"encode", path}};
  return {std::move(binary), {"decode", "--tolerant", path}};
}

inline ProcessResult run_front(Front front, const std::filesystem::path& directory, bool encode, const std::string& path,
                               ProcessOptions options = {}) {
  return run_korvane(directory, front_keys(front, encode, path), std::move(options),
                     front_command(front, encode, path));
}

/// The number of the error a run ended with; 0 when it did not fail.
inline int error_of(Front front, const ProcessResult& result) {
  std::smatch found;
  if (front == Front::Command) {
    static const std::regex number(R"(\((\d+)\)\n$)");
    return std::regex_search(result.errors, found, number) ? std::stoi(found[1]) : 0;
  }
  static const std::regex report(R"(\r\n(.+) in line No line number in module KORVANE  at address)");
  if (result.status != 255 || !std::regex_search(result.output, found, report)) return 0;
  for (int n = 1; n < 256; ++n)
    if (message_text(RunTimeError(n)) == found[1].str()) return n;
  return -1;
}

/// Whether the run `pid` of `front` in `directory` has made its work file:
/// the menu's HEX.WRK, or the file without a name that a command holds open.
inline bool work_file_made(Front front, const std::filesystem::path& directory, pid_t pid) {
  if (front == Front::Menu) return std::filesystem::exists(directory / "HEX.WRK");
  return !unnamed_files_of(pid, directory).empty();
}

/// An ordinary user to run as where the tests run as root, who may read and
/// write any directory; none where the tests run as such a user already.
inline std::optional<uid_t> ordinary_user() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  return nobody ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
}

}  // namespace korvane::testing
