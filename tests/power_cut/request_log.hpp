// The log the power-cut file system keeps of every request that changes
// what it holds: one record a request, written before the request is
// answered, so that the log of a file system that stopped answering holds
// everything done until then. The tests read it back and replay it
// (disk_model.hpp); the first records name what the backing directory held
// when the file system started, with each file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

enum class Request : std::uint8_t {
  Present,     // an entry there at the start: path, id, attributes, bytes (data); flags 1 for a directory
  Create,      // a new file: path, id, its attributes
  Mkdir,       // a new directory: path, id
  Link,        // path2 a new name of path's file
  Rename,      // path to path2, with renameat2's flags
  Unlink,      // path
  Rmdir,       // path
  Write,       // data at offset into the file id
  Resize,      // the file id cut or grown to size
  Attributes,  // the file id's mode, owner, group or extended attributes changed; the values after
  Sync,        // fsync or fdatasync of the file id
  SyncDir,     // fsyncdir of the directory path
  Failed,      // a write, fsync (id) or fsyncdir (path) failed with EIO: flags the request that failed
};

/// A directory path relative to the root, "" for the root itself.
struct LoggedRequest {
  Request kind = Request::Present;
  std::uint64_t id = 0;
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t flags = 0;
  std::string path;
  std::string path2;
  std::string data;
};

/// Whether a request moves names (and so becomes durable by its
/// directory's sync) rather than a file's data or attributes.
bool changes_entries(Request kind);

/// The request's name, for the tests' messages.
const char* request_name(Request kind);

/// The record's bytes, as append_request writes them.
std::string encoded(const LoggedRequest& request);

/// Every record of a log file, in order; throws on a cut-off record.
std::vector<LoggedRequest> read_request_log(const std::string& path);

}  // namespace korvane::testing
