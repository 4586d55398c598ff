// The replay of disk_model.hpp's rule.
#include "power_cut/disk_model.hpp"

#include <linux/fs.h>

#include <algorithm>
#include <cstring>

namespace korvane::testing {
namespace {

// Replays logged requests onto two sides of a disk, what is durable and what is pending, for file
// contents and for names. DiskModel::apply() sends writes and resizes into whole pending pages and
// queues entry changes; a file sync folds the pending side into the durable one, a failed write or
// sync drops it, and a directory sync settles a prefix of the queue. ModelFile then answers what a
// given choice of pending units leaves of a file. Requests must come in log order, since a write,
// resize or sync looks its file up by id and throws if nothing introduced it.
std::int64_t pages_for(std::int64_t size) { return (size + kPageSize - 1) / kPageSize; }

// Every name at or below `path`, moved to `to`.
Names taken_subtree(Names& names, const std::string& path) {
  Names taken;
  for (auto at = names.begin(); at != names.end();) {
    // The added slash keeps siblings apart: taking "a" takes "a" and "a/b" but leaves "ab".
    if (at->first == path || at->first.starts_with(path + "/")) {
      taken.insert(*at);
      at = names.erase(at);
    } else {
      ++at;
    }
  }
  return taken;
}

// Swaps the leading `from` of each path for `to`: with "a" moved to "c", "a/b" becomes "c/b" and
// "a" itself, whose rest is empty, becomes "c".
void put_subtree(Names& names, const Names& subtree, const std::string& from, const std::string& to) {
  for (const auto& [path, id] : subtree) names[to + path.substr(from.size())] = id;
}

// An empty path2 has to be ruled out first, because its parent would come out as "", the root, and
// every change with one path would seem to touch the root.
bool touches(const LoggedRequest& change, const std::string& directory) {
  return parent_of(change.path) == directory || (!change.path2.empty() && parent_of(change.path2) == directory);
}

}  // namespace

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The view points into `durable`, so it holds only until that string changes. With 5000 durable
// bytes, page 1 gives 904 bytes and page 2 none; the early return also keeps substr from throwing
// on a start past the end.
std::string_view ModelFile::durable_page(std::int64_t page) const {
  const auto start = std::size_t(page * kPageSize);
  if (start >= durable.size()) return {};
  return std::string_view(durable).substr(start, kPageSize);
}

FileChoice ModelFile::everything() const { return {std::vector<PageKept>(pending_pages.size(), PageKept::Kept), true}; }

// The size travels with the attributes, so a choice that drops them also brings back the durable
// size. Where none are pending, the choice's flag has no effect.
FileAttributes ModelFile::kept_attributes(const FileChoice& choice) const {
  return attributes_pending && !choice.attributes_kept ? durable_attributes : attributes;
}

std::string ModelFile::kept_bytes(const FileChoice& choice) const {
  const std::int64_t size = kept_attributes(choice).size;
  // Room for whole pages lets the loop copy full pages without running over; the last resize cuts
  // the rest off. A size of 5000 takes 8192 bytes here.
  std::string bytes(std::size_t(pages_for(size) * kPageSize), '\0');
  std::copy_n(durable.begin(), std::min<std::size_t>(durable.size(), bytes.size()), bytes.begin());
  std::size_t unit = 0;
  for (const auto& [page, now] : pending_pages) {
    // The unit moves on even for a page that is then skipped, so choices stay matched to pages.
    // Pages past the size turn up when a file grew but its new size is not kept.
    const PageKept kept = choice.pages[unit++];
    if (page >= pages_for(size) || kept == PageKept::Absent) continue;
    char* at = bytes.data() + page * kPageSize;
    if (kept == PageKept::Kept)
      std::memcpy(at, now.data(), kPageSize);
    else
      std::memset(at, 0, kPageSize);
  }
  bytes.resize(std::size_t(size));
  return bytes;
}

bool ModelFile::keeps_bytes(const FileChoice& choice, const std::string& expected) const {
  const std::int64_t size = kept_attributes(choice).size;
  if (std::int64_t(expected.size()) != size) return false;
  static const std::string zeros(kPageSize, '\0');
  // The map is sorted by page number, so one iterator can keep step with the page loop; pending
  // pages past the kept size are simply never reached.
  auto pending = pending_pages.begin();
  std::size_t unit = 0;
  for (std::int64_t page = 0; page < pages_for(size); ++page) {
    std::string_view held = durable_page(page);
    std::string padded;
    if (pending != pending_pages.end() && pending->first == page) {
      const PageKept kept = choice.pages[unit++];
      if (kept == PageKept::Kept) held = pending->second;
      if (kept == PageKept::Zeroed) held = zeros;
      ++pending;
    }
    const std::string_view wanted = std::string_view(expected).substr(std::size_t(page * kPageSize), kPageSize);
    // Durable bytes that end early read as zeros, as in kept_bytes(). `padded` lives outside this
    // block because `held` goes on pointing into it.
    if (held.size() < wanted.size()) {
      padded = std::string(held);
      padded.resize(wanted.size(), '\0');
      held = padded;
    }
    if (held.substr(0, wanted.size()) != wanted) return false;
  }
  return true;
}

// A page first touched starts as its durable bytes filled up with zeros, so a write to part of it
// keeps what surrounds it.
std::string& DiskModel::pending_page(ModelFile& file, std::int64_t page) {
  auto found = file.pending_pages.find(page);
  if (found != file.pending_pages.end()) return found->second;
  std::string bytes(file.durable_page(page));
  bytes.resize(kPageSize, '\0');
  return file.pending_pages.emplace(page, std::move(bytes)).first->second;
}

// Splits the data at page borders: 3000 bytes at offset 3000 put 1096 into page 0 and 1904 into
// page 1. Only a write that ends past the current size makes the attributes pending.
void DiskModel::write(ModelFile& file, std::int64_t offset, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const std::int64_t at = offset + std::int64_t(done);
    const std::size_t within = std::size_t(at % kPageSize);
    const std::size_t count = std::min(data.size() - done, std::size_t(kPageSize) - within);
    pending_page(file, at / kPageSize).replace(within, count, data, done, count);
    done += count;
  }
  const std::int64_t end = offset + std::int64_t(data.size());
  if (end > file.attributes.size) {
    file.attributes.size = end;
    file.attributes_pending = true;
  }
}

// What lies past the new end reads as zeros should the file grow again,
// whatever the durable bytes there are.
void DiskModel::resize(ModelFile& file, std::int64_t size) {
  const std::int64_t old_end = std::max<std::int64_t>(file.attributes.size, std::int64_t(file.durable.size()));
  // Shrinking 10000 bytes to 5000 visits pages 1 and 2: page 1 keeps its first 904 bytes, and page
  // 2, where the difference is negative and clamps to 0, is zeroed whole.
  for (std::int64_t page = size / kPageSize; page < pages_for(old_end); ++page) {
    std::string& bytes = pending_page(file, page);
    const std::int64_t keep = std::clamp<std::int64_t>(size - page * kPageSize, 0, kPageSize);
    std::fill(bytes.begin() + keep, bytes.end(), '\0');
  }
  file.attributes.size = size;
  file.attributes_pending = true;
}

void DiskModel::sync_directory(const std::string& path) {
  const auto last = std::find_if(pending_entries_.rbegin(), pending_entries_.rend(),
                                 [&](const LoggedRequest& change) { return touches(change, path); });
  // The distance from the end of the reversed walk is the index of the last touching change plus
  // one, or 0 when none touches. With changes in a, b, a, b, a sync of a settles the first three,
  // the one in b among them.
  const auto count = std::size_t(pending_entries_.rend() - last);
  for (std::size_t at = 0; at < count; ++at) apply_entry_change(durable_names_, pending_entries_[at]);
  durable_entries_.insert(durable_entries_.end(), pending_entries_.begin(),
                          pending_entries_.begin() + std::ptrdiff_t(count));
  pending_entries_.erase(pending_entries_.begin(), pending_entries_.begin() + std::ptrdiff_t(count));
}

// Works on a copy, so the durable names stay as they are. `count` must not exceed the number of
// pending entry changes; it is not checked.
Names DiskModel::names_keeping(std::size_t count) const {
  Names names = durable_names_;
  for (std::size_t at = 0; at < count; ++at) apply_entry_change(names, pending_entries_[at]);
  return names;
}

void DiskModel::apply(const LoggedRequest& request) {
  const FileAttributes attributes{request.mode, request.uid, request.gid, 0};
  switch (request.kind) {
    case Request::Present: {
      ModelFile& file = files_[request.id];
      file.directory = request.flags == 1;
      file.durable = request.data;
      file.durable_attributes = file.attributes = {request.mode, request.uid, request.gid,
                                                   std::int64_t(request.data.size())};
      durable_names_[request.path] = request.id;
      return;
    }
    case Request::Create:
    case Request::Mkdir: {
      ModelFile& file = files_[request.id];
      file.directory = request.kind == Request::Mkdir;
      // The new file's attributes count as durable at once; what a cut can lose at this point is
      // its name, which waits in the queue.
      file.durable_attributes = file.attributes = attributes;
      pending_entries_.push_back(request);
      return;
    }
    case Request::Link:
    case Request::Rename:
    case Request::Unlink:
    // The file itself stays in files_ even after an unlink, since a shorter prefix of the queue
    // may still name it.
    case Request::Rmdir: pending_entries_.push_back(request); return;
    case Request::Write: write(files_.at(request.id), request.offset, request.data); return;
    case Request::Resize: resize(files_.at(request.id), request.size); return;
    case Request::Attributes: {
      ModelFile& file = files_.at(request.id);
      file.attributes = {request.mode, request.uid, request.gid, file.attributes.size};
      file.attributes_pending = true;
      return;
    }
    case Request::Sync: {
      ModelFile& file = files_.at(request.id);
      // The bytes must be built before the pending pages and the attribute flag are cleared, as
      // they are made from them.
      file.durable = file.kept_bytes(file.everything());
      file.durable_attributes = file.attributes;
      file.attributes_pending = false;
      file.pending_pages.clear();
      return;
    }
    case Request::SyncDir: sync_directory(request.path); return;
    case Request::Failed: {
      // `flags` holds the kind of request that failed. A failed directory sync leaves the entry
      // changes pending, in their order.
      if (request.flags == std::uint32_t(Request::SyncDir)) return;
      ModelFile& file = files_.at(request.id);
      file.attributes = file.durable_attributes;
      file.attributes_pending = false;
      file.pending_pages.clear();
      return;
    }
  }
}

void apply_entry_change(Names& names, const LoggedRequest& change) {
  switch (change.kind) {
    case Request::Create:
    case Request::Mkdir: names[change.path] = change.id; return;
    case Request::Link: names[change.path2] = names.at(change.path); return;
    case Request::Unlink:
    case Request::Rmdir: names.erase(change.path); return;
    case Request::Rename: {
      // Both subtrees are lifted out before either is put back, so an exchange cannot mix them. In
      // a plain rename `to` is just dropped, which is how the replaced target loses its name.
      const Names from = taken_subtree(names, change.path);
      const Names to = taken_subtree(names, change.path2);
      put_subtree(names, from, change.path, change.path2);
      if (change.flags & RENAME_EXCHANGE) put_subtree(names, to, change.path2, change.path);
      return;
    }
    default: return;
  }
}

}  // namespace korvane::testing
