// The list copy's writer: its output held back while it is the source's
// own bytes, lines cut back, the source's bytes copied in, and every write
// ending on a block's border.

#include "copy_writer.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "messages.h"
#include "support.h"

namespace korvelan {
namespace {

using testing::Action;
using testing::Call;
using testing::Dos;
using testing::FaultHost;
using testing::FileFixture;
using testing::Record;
using testing::Repeat;
using testing::Scratch;

TEST(CopyWriterTest, CutToMarkWithinTheBufferAndBehindIt) {
  FileFixture file("");
  Host& host = testing::RealHost();
  std::array<char, 8> buffer;
  CopyWriter writer(host, file.fd(), buffer, -1);
  ASSERT_TRUE(writer.Write("keep\n"));
  writer.MarkLine();
  ASSERT_TRUE(writer.Write("go"));
  ASSERT_TRUE(writer.CutToMark());  // still in the buffer
  ASSERT_TRUE(writer.Write("a line far longer than the buffer"));
  ASSERT_TRUE(writer.CutToMark());  // partly in the file already
  ASSERT_TRUE(writer.Write("next\n"));
  writer.MarkLine();
  ASSERT_TRUE(writer.Write(Repeat('z', 40)));
  ASSERT_TRUE(writer.CutToMark());  // the mark is at a flushed border
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(file.Contents(), "keep\r\nnext\r\n");
}

TEST(CopyWriterTest, FailedTruncateFails) {
  FileFixture file("");
  FaultHost host;
  host.decide = testing::FailEvery(Call::kFtruncate, EIO);
  std::array<char, 4> buffer;
  CopyWriter writer(host, file.fd(), buffer, -1);
  writer.MarkLine();
  ASSERT_TRUE(writer.Write("longer than the buffer"));
  EXPECT_FALSE(writer.CutToMark());
  EXPECT_FALSE(writer.Flush());
}

// Output held back while it is the source's own bytes: nothing at all is
// written while it stays so, a cut line only counts fewer, and at the
// first other byte the bytes held back go out first, copied from the
// source, in the kernel or, where it cannot, through the buffer in short
// reads.
struct HeldCase {
  const char* name;
  int copy_error;         // copy_file_range fails so (0: it works)
  std::size_t read_size;  // the reads of the source move at most this much
};

class HoldBackTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HoldBackTest, WritesNothingUntilTheOutputDiffers) {
  const HeldCase& c = GetParam();
  const std::string source_bytes = Repeat('s', 100000) + "tail";
  FileFixture source(source_bytes);
  FileFixture file("");
  FaultHost host;
  host.decide = [&](const Record& record, std::size_t) {
    if (record.call == Call::kCopyRange) return Action{c.copy_error, 0};
    if (record.call == Call::kPread) return Action{0, c.read_size};
    return Action{};
  };
  std::vector<char> buffer(4096);
  CopyWriter writer(host, file.fd(), buffer, source.fd());
  ASSERT_TRUE(writer.WriteUnchanged(source_bytes.substr(0, 60000)));
  writer.MarkLine();
  ASSERT_TRUE(writer.WriteUnchanged(source_bytes.substr(60000, 100)));
  ASSERT_TRUE(writer.Flush());
  EXPECT_TRUE(writer.holding());
  EXPECT_EQ(writer.position(), 60100);
  EXPECT_EQ(file.Contents(), "") << "nothing is written while held back";
  // The line from the mark goes, and what follows is the writer's own.
  ASSERT_TRUE(writer.CutToMark());
  EXPECT_TRUE(writer.holding());
  EXPECT_EQ(writer.position(), 60000);
  EXPECT_EQ(file.Contents(), "");
  ASSERT_TRUE(writer.Write("new\n"));
  EXPECT_FALSE(writer.holding());
  ASSERT_TRUE(writer.WriteUnchanged("same"));
  ASSERT_TRUE(writer.Flush());
  EXPECT_TRUE(testing::SameBytes(
      file.Contents(), source_bytes.substr(0, 60000) + "new\r\nsame"));
}

INSTANTIATE_TEST_SUITE_P(
    Copies, HoldBackTest,
    ::testing::Values(HeldCase{"InTheKernel", 0, 0},
                      HeldCase{"ThroughTheBuffer", ENOTSUP, 0},
                      HeldCase{"AcrossFileSystems", EXDEV, 0},
                      HeldCase{"InShortReads", ENOTSUP, 777}),
    testing::CaseName<HeldCase>);

// Once the held-back bytes went out in a length of their own, and after a
// cut back, each write ends on a multiple of the buffer's size in the file
// (the page cache builds an unaligned one of small pieces): the first one
// short, the rest whole, but the last.
TEST(CopyWriterTest, WritesEndOnBufferBordersAfterAShortOne) {
  const std::string source_bytes = Repeat('s', 2729);
  for (const int copy_error : {0, ENOTSUP}) {
    SCOPED_TRACE(copy_error == 0 ? "copied in the kernel"
                                 : "through the buffer");
    FileFixture source(source_bytes);
    FileFixture file("");
    FaultHost host;
    // Where each write to the file ends, as it is made.
    std::vector<std::int64_t> ends;
    host.decide = [&](const Record& record, std::size_t) {
      if (record.call == Call::kWrite && record.fd == file.fd()) {
        ends.push_back(testing::RealHost().Lseek(record.fd, 0, SEEK_CUR) +
                       static_cast<std::int64_t>(record.size));
      }
      return Action{record.call == Call::kCopyRange ? copy_error : 0, 0};
    };
    std::vector<char> buffer(4096);
    CopyWriter writer(host, file.fd(), buffer, source.fd());
    ASSERT_TRUE(writer.WriteUnchanged(source_bytes));
    ASSERT_TRUE(writer.Write(Repeat('w', 20000) + "\n" + Repeat('v', 9000)));
    writer.MarkLine();
    ASSERT_TRUE(writer.WriteUnchanged(Repeat('c', 5000)));
    ASSERT_TRUE(writer.CutToMark());
    ASSERT_TRUE(writer.WriteUnchanged(Repeat('d', 7000)));
    ASSERT_TRUE(writer.Flush());
    ASSERT_GT(ends.size(), 4u);
    // Through the buffer (also where the system copies no range, as on
    // Windows), the held-back bytes go out in one write first.
    bool copied = false;
    for (const Record& r : host.log) {
      copied = copied || (r.call == Call::kCopyRange && !r.failed);
    }
    const std::size_t first = copied ? 0 : 1;
    if (first == 1) {
      EXPECT_EQ(ends[0], 2729);
    }
    for (std::size_t i = first; i + 1 < ends.size(); ++i) {
      EXPECT_EQ(ends[i] % 4096, 0) << "write " << i << " ends at " << ends[i];
    }
    EXPECT_EQ(file.Contents(), source_bytes + Repeat('w', 20000) + "\r\n" +
                                   Repeat('v', 9000) + Repeat('d', 7000));
  }
}

// A sparse source's holes stay holes in the copy where the held-back bytes
// go out, in the kernel or through the buffer, and where the output is cut
// back into one: the copy reads back as the output, it takes no more
// blocks than its data, and the source's offset, which its reader reads
// on from, stays as it was.
struct Piece {
  std::int64_t at;
  std::string bytes;
};

struct SparseCase {
  const char* name;
  std::int64_t size;          // the source's
  std::vector<Piece> pieces;  // its data, with holes between
  std::int64_t held;          // the source's first bytes held back
  std::string then;           // then written under the DOS rule
  std::int64_t cut = -1;      // then cut back to here, unless -1
  std::string last = "";      // then written as it is
  friend void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }
};

constexpr std::int64_t kMiB = 1 << 20;

// Makes the file of `fd` the source that `c` describes; returns its bytes.
std::string MakeSource(const SparseCase& c, int fd) {
  Host& host = testing::RealHost();
  std::string bytes(static_cast<std::size_t>(c.size), '\0');
  EXPECT_EQ(host.Ftruncate(fd, c.size), 0);
  for (const Piece& piece : c.pieces) {
    bytes.replace(static_cast<std::size_t>(piece.at), piece.bytes.size(),
                  piece.bytes);
    EXPECT_EQ(host.Lseek(fd, piece.at, SEEK_SET), piece.at);
    EXPECT_EQ(host.Write(fd, piece.bytes.data(), piece.bytes.size()),
              static_cast<ssize_t>(piece.bytes.size()));
  }
  return bytes;
}

class SparseSourceTest : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseSourceTest, HolesStayHoles) {
  const SparseCase& c = GetParam();
  for (const int copy_error : {0, ENOTSUP}) {
    SCOPED_TRACE(copy_error == 0 ? "copied in the kernel"
                                 : "through the buffer");
    FileFixture source("");
    const std::string source_bytes = MakeSource(c, source.fd());
    constexpr std::int64_t kReaderAt = 4321;
    ASSERT_EQ(testing::RealHost().Lseek(source.fd(), kReaderAt, SEEK_SET),
              kReaderAt);
    FileFixture file("");
    FaultHost host;
    host.decide = FailEvery(Call::kCopyRange, copy_error);
    std::vector<char> buffer(BLOCK_SIZE);
    CopyWriter writer(host, file.fd(), buffer, source.fd());
    ASSERT_TRUE(writer.WriteUnchanged(source_bytes.substr(0, c.held)));
    ASSERT_TRUE(writer.Write(c.then));
    ASSERT_TRUE(writer.StopHoldingBack());
    std::string output = source_bytes.substr(0, c.held) + Dos(c.then);
    if (c.cut >= 0) {
      ASSERT_TRUE(writer.CutTo(c.cut));
      output.resize(static_cast<std::size_t>(c.cut));
    }
    ASSERT_TRUE(writer.WriteUnchanged(c.last));
    output += c.last;
    ASSERT_TRUE(writer.Flush());
    EXPECT_TRUE(testing::SameBytes(file.Contents(), output));
    EXPECT_TRUE(testing::TakesOnlyItsData(file.path(), output));
    EXPECT_EQ(testing::RealHost().Lseek(source.fd(), 0, SEEK_CUR), kReaderAt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparseSourceTest,
    ::testing::Values(
        SparseCase{"HoleAtTheStart",
                   kMiB + 6,
                   {{kMiB, "data\r\n"}},
                   kMiB + 6,
                   "new\n"},
        SparseCase{"HoleInTheMiddle",
                   600006,
                   {{0, "head\r\n"}, {600000, "tail\r\n"}},
                   600006,
                   "new\n"},
        // The copy ends in a hole, which takes its length at the flush.
        SparseCase{"HoleAtTheEnd", kMiB, {{0, "head\r\n"}}, kMiB, ""},
        SparseCase{"PartOfAHoleHeldBack",
                   kMiB + 6,
                   {{0, "head\r\n"}, {kMiB, "tail\r\n"}},
                   700000,
                   "x\n"},
        SparseCase{"CutBackIntoAHole",
                   kMiB + 6,
                   {{0, "head\r\n"}, {kMiB, "tail\r\n"}},
                   kMiB + 6,
                   "new\n",
                   120 * HOLE_SIZE,
                   Repeat('\0', 3 * HOLE_SIZE) + "end"},
        SparseCase{
            "NoHoles", 100000, {{0, Repeat('s', 100000)}}, 100000, "new\n"}),
    testing::CaseName<SparseCase>);

// A source cut short within a hole, behind what was held back of it, is
// no copy: the writer fails, as where it is cut within its data.
TEST(CopyWriterTest, SourceCutShortInAHoleFails) {
  for (const int copy_error : {0, ENOTSUP}) {
    FileFixture source("head\r\n");
    ASSERT_EQ(testing::RealHost().Ftruncate(source.fd(), 64 * 1024), 0);
    FileFixture file("");
    FaultHost host;
    host.decide = FailEvery(Call::kCopyRange, copy_error);
    std::vector<char> buffer(BLOCK_SIZE);
    CopyWriter writer(host, file.fd(), buffer, source.fd());
    ASSERT_TRUE(writer.WriteUnchanged("head\r\n" + Repeat('\0', 100000)));
    EXPECT_FALSE(writer.StopHoldingBack());
    EXPECT_FALSE(writer.Flush());
  }
}

// Only a root run, whose copy is the system's, on a list that is not root's
// is kept out of root's reserve: it fails where the list's owner would.
struct ReserveCase {
  const char* name;
  bool roots_list;
  bool roots_copy;
  bool spared;
  friend void PrintTo(const ReserveCase& c, std::ostream* os) { *os << c.name; }
};

class ReserveTest : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReserveTest, IsSparedForAUsersListAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows keeps no reserve for root";
#else
  const ReserveCase& c = GetParam();
  if (!testing::CanBecomeNobody()) GTEST_SKIP() << "needs root to chown";
  FileFixture file("");
  if (!c.roots_copy) {
    ASSERT_EQ(::chown(file.path().c_str(), testing::NobodyUid(),
                      testing::NobodyGid()),
              0);
  }
  FileStatus list;
  list.owned_by_system = c.roots_list;
  testing::RoomHost host;
  host.room = BLOCK_SIZE;
  std::vector<char> buffer(BLOCK_SIZE);
  CopyWriter writer(host, file.fd(), buffer, -1);
  ASSERT_TRUE(writer.LeaveRootsReserve(list));
  const std::string text = Repeat('t', 4 * BLOCK_SIZE);
  const bool written = writer.Write(text) && writer.Flush();
  const int error = errno;
  EXPECT_EQ(written, !c.spared);
  if (c.spared) {
    EXPECT_EQ(error, ENOSPC);
  }
  EXPECT_EQ(host.looks > 0, c.spared);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReserveTest,
    ::testing::Values(ReserveCase{"RootRunOnAUsersList", false, true, true},
                      ReserveCase{"RootRunOnRootsList", true, true, false},
                      ReserveCase{"UsersRun", false, false, false}),
    testing::CaseName<ReserveCase>);

// Copies "source", held back, out of the file that holds "source bytes"
// through the buffer, the kernel's copy refused and `call` failed with
// `error`; the writer's error().
int FailHeldBackCopy(Call call, int error) {
  FileFixture source("source bytes");
  FileFixture file("");
  FaultHost host;
  host.decide = [call, error](const Record& record, std::size_t) {
    return Action{record.call == Call::kCopyRange ? ENOTSUP
                  : record.call == call           ? error
                                                  : 0,
                  0};
  };
  std::vector<char> buffer(64);
  CopyWriter writer(host, file.fd(), buffer, source.fd());
  EXPECT_TRUE(writer.WriteUnchanged("source"));
  EXPECT_FALSE(writer.Write(" and more"));
  EXPECT_FALSE(writer.Flush());
  return writer.error();
}

TEST(CopyWriterTest, HeldBackOutputThatCannotBeCopiedFails) {
  (void)FailHeldBackCopy(Call::kPread, EIO);
}

// The reason the run gives is the first failure's, also where it came from
// the file's writer below the copy of the held-back output.
TEST(CopyWriterTest, HeldBackOutputThatFindsNoRoomSaysSo) {
  EXPECT_EQ(FailHeldBackCopy(Call::kWrite, ENOSPC), ENOSPC);
}

}  // namespace
}  // namespace korvelan
