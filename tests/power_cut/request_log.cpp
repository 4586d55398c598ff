// The records of request_log.hpp: the fixed fields, then the three strings,
// each after its length.
#include "power_cut/request_log.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvane::testing {
namespace {

// Turns logged requests into bytes and a log file back into requests. Each fixed field is written
// as its raw bytes in the host's own order, without padding, so a record takes 41 bytes, three
// 8-byte lengths and the text. One Reader walks the whole file and takes the fields back in the
// order they were written. Nothing in a record marks its fields, so writer and reader must change
// together.
template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& out, const std::string& text) {
  put<std::uint64_t>(out, text.size());
  out += text;
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool at_end() const { return at_ == bytes_.size(); }

  template <typename T>
  T take() {
    T value;
    need(sizeof value);
    // Copied rather than cast, since fields are unaligned: the first record's id starts at byte 1.
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string take_text() {
    const auto size = take<std::uint64_t>();
    need(size);
    std::string text = bytes_.substr(at_, size);
    at_ += size;
    return text;
  }

 private:
  // Compares with what is left instead of adding to at_, so a huge length from a damaged record
  // cannot wrap round and pass.
  void need(std::size_t count) const {
    if (bytes_.size() - at_ < count) throw std::runtime_error("the request log ends inside a record");
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

bool changes_entries(Request kind) {
  switch (kind) {
    case Request::Create:
    case Request::Mkdir:
    case Request::Link:
    case Request::Rename:
    case Request::Unlink:
    case Request::Rmdir: return true;
    default: return false;
  }
}

// Indexed by the enumerator's value, so the table must keep the order of Request.
const char* request_name(Request kind) {
  static const char* const names[] = {"present", "create",     "mkdir", "link",  "rename",  "unlink", "rmdir",
                                      "write",   "truncate",   "attributes", "fsync", "fsyncdir", "failure"};
  return names[int(kind)];
}

std::string encoded(const LoggedRequest& request) {
  std::string out;
  put(out, request.kind);
  put(out, request.id);
  put(out, request.offset);
  put(out, request.size);
  put(out, request.mode);
  put(out, request.uid);
  put(out, request.gid);
  put(out, request.flags);
  put_text(out, request.path);
  put_text(out, request.path2);
  put_text(out, request.data);
  return out;
}

std::vector<LoggedRequest> read_request_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields no bytes and so an empty list, not an exception.
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<LoggedRequest> requests;
  for (Reader reader(bytes); !reader.at_end();) {
    LoggedRequest& request = requests.emplace_back();
    request.kind = reader.take<Request>();
    request.id = reader.take<std::uint64_t>();
    request.offset = reader.take<std::int64_t>();
    request.size = reader.take<std::int64_t>();
    request.mode = reader.take<std::uint32_t>();
    request.uid = reader.take<std::uint32_t>();
    request.gid = reader.take<std::uint32_t>();
    request.flags = reader.take<std::uint32_t>();
    request.path = reader.take_text();
    request.path2 = reader.take_text();
    request.data = reader.take_text();
  }
  return requests;
}

}  // namespace korvane::testing
