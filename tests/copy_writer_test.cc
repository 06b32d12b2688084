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
#include "support.h"

namespace korvelan {
namespace {

using testing::Action;
using testing::Call;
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
  ASSERT_TRUE(writer.WriteSame(source_bytes.substr(0, 60000)));
  writer.MarkLine();
  ASSERT_TRUE(writer.WriteSame(source_bytes.substr(60000, 100)));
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
  ASSERT_TRUE(writer.WriteSame("same"));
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
    ASSERT_TRUE(writer.WriteSame(source_bytes));
    ASSERT_TRUE(writer.Write(Repeat('w', 20000) + "\n" + Repeat('v', 9000)));
    writer.MarkLine();
    ASSERT_TRUE(writer.WriteSame(Repeat('c', 5000)));
    ASSERT_TRUE(writer.CutToMark());
    ASSERT_TRUE(writer.WriteSame(Repeat('d', 7000)));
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

TEST(CopyWriterTest, HeldBackOutputThatCannotBeCopiedFails) {
  FileFixture source("source bytes");
  FileFixture file("");
  FaultHost host;
  host.decide = [](const Record& record, std::size_t) {
    return Action{record.call == Call::kCopyRange ? ENOTSUP
                  : record.call == Call::kPread   ? EIO
                                                  : 0,
                  0};
  };
  std::vector<char> buffer(64);
  CopyWriter writer(host, file.fd(), buffer, source.fd());
  ASSERT_TRUE(writer.WriteSame("source"));
  EXPECT_FALSE(writer.Write(" and more"));
  EXPECT_FALSE(writer.Flush());
}

}  // namespace
}  // namespace korvelan
