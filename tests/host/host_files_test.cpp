// The host file layer on a real scratch directory: which failure each kind
// of name meets, and that nothing but a regular file is ever opened.
#include "host/host_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/scratch_dir.hpp"
#include "host/transfer_count.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

// A scratch directory holding one entry of each kind, with a descriptor on it for calls that take
// names relative to a directory. The base class is built first, so path() is ready when fd_ is
// opened, and the destructor closes fd_ before the base is torn down.
class HostDir : public ScratchDir {
 public:
  HostDir() : fd_(open(path().c_str(), O_RDONLY | O_DIRECTORY)) {
    write("FILE", "bytes");
    write("LOCKED", "bytes");
    EXPECT_EQ(chmod((*this / "LOCKED").c_str(), 0444), 0);
    EXPECT_EQ(mkdir((*this / "DIR").c_str(), 0755), 0);
    EXPECT_EQ(mkfifo((*this / "FIFO").c_str(), 0666), 0);
    EXPECT_EQ(symlink("FILE", (*this / "LINK").c_str()), 0);
    // GONE is never made, so this link leads nowhere.
    EXPECT_EQ(symlink("GONE", (*this / "DANGLING").c_str()), 0);
    EXPECT_EQ(symlink("DIR", (*this / "DIRLINK").c_str()), 0);
    // Needs DIR to exist already; the open test reaches this file through DIRLINK as well.
    write("DIR/INNER", "inner");
  }
  ~HostDir() { close(fd_); }
  int fd() const { return fd_; }

 private:
  // Owned by this object. fd() only lends it, so callers must not close it.
  int fd_;
};

// Plain open() reports ENOENT for both MISSING and NODIR/FILE, yet the rows want FileMissing for
// the first and PathMissing for the second. FILE/FILE, where a file stands in a directory's place,
// counts as PathMissing too. The FIFO rows must come back refused at once: a blocking open would
// wait for a peer that never comes.
TEST(HostFiles, OpenTellsFailuresApartAndOpensOnlyRegularFiles) {
  const std::tuple<const char*, Access, HostFailure> cases[] = {
      {"FILE", Access::ReadWrite, HostFailure::None},
      // A link in the last component is never opened, whatever it leads to;
      // one on the way is followed.
      {"LINK", Access::Read, HostFailure::AccessRefused},
      {"LINK", Access::ReadWrite, HostFailure::AccessRefused},
      {"DANGLING", Access::Write, HostFailure::AccessRefused},
      {"DIRLINK", Access::Read, HostFailure::AccessRefused},
      {"DIRLINK/INNER", Access::Read, HostFailure::None},
      {"MISSING", Access::Read, HostFailure::FileMissing},
      {"NODIR/FILE", Access::Write, HostFailure::PathMissing},
      {"FILE/FILE", Access::Read, HostFailure::PathMissing},
      {"DIR", Access::Read, HostFailure::AccessRefused},
      {"FIFO", Access::Read, HostFailure::AccessRefused},
      {"FIFO", Access::Write, HostFailure::AccessRefused},
      {"LOCKED", Access::Read, HostFailure::None},
      {"LOCKED", Access::Write, HostFailure::AccessRefused},
      {"LOCKED", Access::ReadWrite, HostFailure::AccessRefused},
  };
  for (const auto& [path, access, failure] : cases) {
    // Built anew for each row, so that an open for writing cannot affect the rows after it.
    HostDir dir;
    const OpenResult result = open_host_file(dir.fd(), path, access);
    EXPECT_EQ(result.failure, failure) << path;
    // The file is open exactly when no failure is reported; a refused open must not hand back a
    // descriptor.
    EXPECT_EQ(result.file.is_open(), failure == HostFailure::None) << path;
  }
}

TEST(HostFiles, AnOpenFileKnowsItsIdentityAndAccess) {
  HostDir dir;
  struct stat status {};
  ASSERT_EQ(stat((dir / "FILE").c_str(), &status), 0);
  const OpenResult result = open_host_file(dir.fd(), "FILE", Access::Read);
  EXPECT_EQ(result.file.device(), status.st_dev);
  EXPECT_EQ(result.file.inode(), status.st_ino);
  EXPECT_EQ(result.file.access(), Access::Read);
  const std::uint8_t byte = 'x';
  // The kernel refuses a write through a read-only descriptor with EBADF, and the caller is to see
  // that as AccessRefused. The read after it shows that the bytes stayed as they were.
  EXPECT_EQ(write_host_bytes(result.file.fd(), 0, &byte, 1).failure, HostFailure::AccessRefused);
  EXPECT_EQ(dir.read("FILE"), "bytes");
}

// The file made is the file opened: nothing that stands under the name,
// a link least of all, is opened or cut instead.
TEST(HostFiles, CreateMakesANewFileAndOpensNothingElse) {
  HostDir dir;
  const OpenResult created = create_host_file(dir.fd(), "NEW", Access::Read);
  ASSERT_EQ(created.failure, HostFailure::None);
  struct stat status {};
  ASSERT_EQ(stat((dir / "NEW").c_str(), &status), 0);
  // Equal inodes show that the descriptor and the name NEW lead to the same file.
  EXPECT_EQ(created.file.inode(), status.st_ino);
  EXPECT_EQ(create_host_file(dir.fd(), "FILE", Access::Write).failure, HostFailure::Exists);
  // LINK leads to a file that exists, but the name itself is already taken, so the link must not
  // be followed. FILE is read again at the end to show that neither refused call emptied it.
  EXPECT_EQ(create_host_file(dir.fd(), "LINK", Access::Write).failure, HostFailure::Exists);
  EXPECT_EQ(create_host_file(dir.fd(), "NODIR/NEW", Access::Read).failure, HostFailure::PathMissing);
  EXPECT_EQ(dir.read("NEW"), "");
  EXPECT_EQ(dir.read("FILE"), "bytes");
}

TEST(HostFiles, TransfersAreCountedAndReadsStopAtTheEnd) {
  HostDir dir;
  const OpenResult result = open_host_file(dir.fd(), "FILE", Access::ReadWrite);
  // The count takes no descriptor, so only its growth from here on says anything about this test.
  const std::uint64_t before = host_transfer_count();
  const std::uint8_t more[] = {'!', '?'};
  EXPECT_EQ(write_host_bytes(result.file.fd(), 5, more, 2).written, 2u);
  // FILE holds 5 bytes, so writing 2 at offset 5 makes "bytes!?", 7 long. Reading from offset 3
  // with room for 16 then gives the 4 bytes left, "es!?", and no error for coming up short.
  std::uint8_t bytes[16] = {};
  EXPECT_EQ(read_host_bytes(result.file.fd(), 3, bytes, sizeof bytes), 4u);
  EXPECT_EQ(std::string(bytes, bytes + 4), "es!?");
  // One write and one read make at least 2; a transfer done in several calls may count more.
  EXPECT_GE(host_transfer_count() - before, 2u);
  EXPECT_EQ(cut_host_file(result.file.fd()), HostFailure::None);
  EXPECT_EQ(host_file_size(result.file.fd()), 0);
}

}  // namespace
}  // namespace korvane::testing
