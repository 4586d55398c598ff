// What a disk holds durably after the requests of a log, and what it has
// been told and may or may not keep at a power cut: the model both the
// power-cut file system (to drop what a failing disk loses) and the tests
// (to build every state a cut may leave) replay the log onto.
//
// The rule:
// - A file's data, size and attributes (mode, owner, group, extended
//   attributes) are durable once the file is synced (fsync or fdatasync).
//   Until then its written data is pending in pages of kPageSize bytes, and
//   its attributes and size, changed together, as one more pending unit.
// - Entry changes (create, mkdir, link, rename or exchange, unlink, rmdir)
//   are pending in the order they came until a sync of a directory they
//   touch; that sync makes durable every entry change up to the last one
//   that touches the directory, so what is durable is always a prefix.
// - A file whose write or sync failed loses its pending data and
//   attributes: they go back to what was durable, as on a disk that failed
//   to write them back.
// At a cut each prefix of the pending entry changes may be kept (a rename
// or an exchange whole or not at all), each pending page kept, absent (the
// durable bytes) or zeroed, and each pending attribute unit kept or absent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "power_cut/request_log.hpp"

namespace korvane::testing {

inline constexpr std::int64_t kPageSize = 4096;

struct FileAttributes {
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::int64_t size = 0;
  bool operator==(const FileAttributes&) const = default;
};

enum class PageKept : std::uint8_t { Kept, Absent, Zeroed };

/// What a cut keeps of one file's pending units: a choice for each
/// pending page in the order of pending_pages(), and the attributes.
struct FileChoice {
  std::vector<PageKept> pages;
  bool attributes_kept = true;
};

struct ModelFile {
  bool directory = false;
  std::string durable;
  FileAttributes durable_attributes;
  FileAttributes attributes;  // as the file system shows them now
  bool attributes_pending = false;
  std::map<std::int64_t, std::string> pending_pages;  // page number: its kPageSize bytes now

  /// The file as a cut that keeps `choice` leaves it.
  std::string kept_bytes(const FileChoice& choice) const;
  FileAttributes kept_attributes(const FileChoice& choice) const;
  /// Whether kept_bytes(choice) == expected, looked at page by page.
  bool keeps_bytes(const FileChoice& choice, const std::string& expected) const;
  /// The choice that keeps everything: the file as it is now.
  FileChoice everything() const;
  /// The durable bytes of a page; shorter, or empty, past the durable end.
  std::string_view durable_page(std::int64_t page) const;
};

/// Names by path from the root (no leading slash), to file ids.
using Names = std::map<std::string, std::uint64_t>;

class DiskModel {
 public:
  void apply(const LoggedRequest& request);

  const Names& durable_names() const { return durable_names_; }
  /// The entry changes made durable, in order: what durable_names() holds
  /// beyond the names there at the start.
  const std::vector<LoggedRequest>& durable_entries() const { return durable_entries_; }
  const std::vector<LoggedRequest>& pending_entries() const { return pending_entries_; }
  /// The names after the durable ones and the first `count` pending entry
  /// changes.
  Names names_keeping(std::size_t count) const;
  const std::map<std::uint64_t, ModelFile>& files() const { return files_; }
  const ModelFile& file(std::uint64_t id) const { return files_.at(id); }

 private:
  void write(ModelFile& file, std::int64_t offset, const std::string& data);
  void resize(ModelFile& file, std::int64_t size);
  std::string& pending_page(ModelFile& file, std::int64_t page);
  void sync_directory(const std::string& path);

  std::map<std::uint64_t, ModelFile> files_;
  Names durable_names_;
  std::vector<LoggedRequest> durable_entries_;
  std::vector<LoggedRequest> pending_entries_;
};

/// `names` with one entry change applied.
void apply_entry_change(Names& names, const LoggedRequest& change);

/// The directory an entry's path lies in: "" for the root.
std::string parent_of(const std::string& path);

}  // namespace korvane::testing
