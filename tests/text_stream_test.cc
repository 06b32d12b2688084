/*
 * Checks the DOS text conversion in both directions, on files and on a host that can cut short or
 * fail calls. TextReader drops CRs, ends at a Ctrl-Z and hands out pieces that fit a given span;
 * TextWriter turns LF into CR LF and can also leave holes for NULs and spare the reserve. Cases
 * are repeated with several read, write or buffer sizes and must give the same bytes, so that no
 * block border shows. The host's log and counters tell which calls were made, and buffered output
 * is flushed before the file is compared.
 */
#include "text/text_stream.h"

#include <unistd.h>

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

struct ReadCase {
  const char* name;
  std::string bytes;
  // Size of the span given to ReadPiece. A piece holds at most one byte less, and a longer line
  // goes on in the next piece.
  std::size_t capacity;
  std::vector<std::string> pieces;
};

// The target file's capacity, the one the program reads pieces with.
constexpr std::size_t kCapacity = 20;

// With a capacity of 20, 25 characters and an LF come as 19, then 6 with the LF; a line of 19
// fills its piece, and the LF follows alone. For the block border, BLOCK_SIZE - 1 letters and the
// CR fill the first block exactly, so the LF opens the second.
const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"EmptyFileGivesNoPiece", "", kCapacity, {}},
      {"LfOnlyLinesReadAsTheSameLines",
       "ab\ncd\n",
       kCapacity,
       {"ab\n", "cd\n"}},
      {"CrLfBecomesLf", "ab\r\ncd\r\n", kCapacity, {"ab\n", "cd\n"}},
      {"LoneCrInsideALineIsLost", "a\rb\r\n", kCapacity, {"ab\n"}},
      {"EveryCrIsDropped", "\r\ra\r\r\n\r", kCapacity, {"a\n"}},
      {"OnlyCrsGiveNoPiece", "\r\r\r", kCapacity, {}},
      {"LastLineWithoutLineBreak", "ab\ncd", kCapacity, {"ab\n", "cd"}},
      {"TrailingCtrlZIsNotDelivered", "ab\r\n\x1a", kCapacity, {"ab\n"}},
      {"TextBehindAMidFileCtrlZIsNeverRead",
       "ab\x1a"
       "cd\r\nef",
       kCapacity,
       {"ab"}},
      {"CtrlZFirstGivesNoPiece", "\x1a\r\nx", kCapacity, {}},
      {"NulAndHighBytesPassUnchanged",
       std::string("a\0b\xff\x80\n", 6),
       kCapacity,
       {std::string("a\0b\xff\x80\n", 6)}},
      {"ShortLineIsOnePieceOfCapacity20", "ABC\n", 20, {"ABC\n"}},
      {"Line25GivesPiecesOf19And7",
       Repeat('x', 25) + "\n",
       20,
       {Repeat('x', 19), Repeat('x', 6) + "\n"}},
      {"Line19GivesPieceOf19ThenBareLf",
       Repeat('x', 19) + "\n",
       20,
       {Repeat('x', 19), "\n"}},
      {"CrBeforeLfAcrossABlockBorder",
       Repeat('a', BLOCK_SIZE - 1) + "\r\n" + "b",
       BLOCK_SIZE + 8,
       {Repeat('a', BLOCK_SIZE - 1) + "\n", "b"}},
      {"CtrlZInALaterBlock",
       Repeat('a', BLOCK_SIZE + 10) + "\x1a" + "zz",
       2 * BLOCK_SIZE,
       {Repeat('a', BLOCK_SIZE + 10)}},
  };
  return cases;
}

// Reads all pieces, with every read cut to `limit` bytes, which puts block
// borders at every offset the limit divides.
void ReadAll(const ReadCase& c, std::size_t limit,
             std::vector<std::string>* pieces) {
  FileFixture file(c.bytes);
  FaultHost host;
  // Error 0 lets the call succeed, but with no more than `limit` bytes.
  host.decide = [&](const Record&, std::size_t) { return Action{0, limit}; };
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, file.fd(), block);
  std::vector<char> buffer(c.capacity + 8, '#');
  std::size_t length = 0;
  ReadStatus status;
  while ((status = reader.ReadPiece(std::span<char>(buffer.data(), c.capacity),
                                    &length)) == ReadStatus::kData) {
    // kData comes with 1 to capacity - 1 bytes. A failed ASSERT returns from this function, which
    // GoogleTest allows only in a void one; the pieces therefore go out through a pointer.
    ASSERT_GE(length, 1u);
    ASSERT_LE(length, c.capacity - 1);
    pieces->emplace_back(buffer.data(), length);
  }
  // The loop ends on an error as well as at the end, so the two are told apart here.
  ASSERT_EQ(status, ReadStatus::kEnd);
  EXPECT_EQ(
      reader.ReadPiece(std::span<char>(buffer.data(), c.capacity), &length),
      ReadStatus::kEnd)
      << "the end is final";
}

class DosReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DosReadTest, PiecesAtEveryReadSize) {
  const ReadCase& c = GetParam();
  // With reads of one byte a CR and its LF always arrive separately; with BLOCK_SIZE the block
  // alone sets the borders. The pieces must be the same each time.
  for (std::size_t limit :
       {std::size_t{1}, std::size_t{2}, std::size_t{7}, BLOCK_SIZE}) {
    SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes");
    std::vector<std::string> pieces;
    ReadAll(c, limit, &pieces);
    EXPECT_EQ(pieces, c.pieces);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DosReadTest, ::testing::ValuesIn(ReadCases()),
                         testing::CaseName<ReadCase>);

TEST(TextReaderTest, ReadErrorLosesThePieceInHandAndIsFinal) {
  // The first read fills the block with letters and no line break, so the reader needs the second
  // read, which fails, to finish the line.
  FileFixture file(Repeat('a', BLOCK_SIZE) + "b\n");
  FaultHost host;
  host.decide = testing::FailNthRead(2);
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, file.fd(), block);
  // Room for the whole line of BLOCK_SIZE + 2 bytes. A smaller piece could be full, and delivered,
  // before the failing read.
  std::vector<char> piece(2 * BLOCK_SIZE);
  std::size_t length = 0;
  EXPECT_EQ(reader.ReadPiece(piece, &length), ReadStatus::kError);
  host.decide = nullptr;  // the file could be read now: it does not matter
  EXPECT_EQ(reader.ReadPiece(piece, &length), ReadStatus::kError);
}

TEST(TextReaderTest, InterruptedReadsAreRetried) {
  FileFixture file("ab\r\ncd");
  FaultHost host;
  host.decide = [](const Record& record, std::size_t index) {
    // Reads with an even index fail with EINTR and the others bring one byte, so the reader gets
    // on only by trying again after an interruption.
    return Action{record.call == Call::kRead && index % 2 == 0 ? EINTR : 0, 1};
  };
  std::vector<char> block(BLOCK_SIZE);
  TextReader reader(host, file.fd(), block);
  std::array<char, kCapacity> piece;
  std::size_t length = 0;
  ASSERT_EQ(reader.ReadPiece(piece, &length), ReadStatus::kData);
  EXPECT_EQ(std::string(piece.data(), length), "ab\n");
  ASSERT_EQ(reader.ReadPiece(piece, &length), ReadStatus::kData);
  EXPECT_EQ(std::string(piece.data(), length), "cd");
}

// Lines of 0 to 80 bytes, each ended by `line_break`, three times over.
std::string LinesOfEveryLength(const std::string& line_break) {
  std::string text;
  for (int round = 0; round < 3; ++round) {
    // A round has 81 lines with 3240 letters, 3321 bytes with LFs. That number is odd, so the next
    // round puts its line breaks at other offsets from a vector's start.
    for (std::size_t length = 0; length <= 80; ++length) {
      // The letter changes with the length, so a byte lost or moved between neighbouring lines
      // shows up.
      text += Repeat(static_cast<char>('a' + length % 26), length) + line_break;
    }
  }
  return text;
}

struct WriteCase {
  const char* name;
  // Each string is a call of its own, so a case can also split its text between calls.
  std::vector<std::string> writes;  // through Write()
  std::string bytes;                // what the file holds after Flush()
};

class DosWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DosWriteTest, LfBecomesCrLfAndNothingElseChanges) {
  const WriteCase& c = GetParam();
  // A tiny buffer and one-byte writes put every border inside the text;
  // large ones take the vector path, which inserts the CRs a vector at a
  // time.
  for (std::size_t buffer_size :
       {std::size_t{1}, std::size_t{4}, std::size_t{256}, std::size_t{512},
        BLOCK_SIZE}) {
    // A limit of 1 makes the writer go on after short writes; 0 leaves the writes uncut.
    for (std::size_t limit : {std::size_t{1}, std::size_t{0}}) {
      FileFixture file("");
      FaultHost host;
      host.decide = [&](const Record&, std::size_t) {
        return Action{0, limit};
      };
      std::vector<char> buffer(buffer_size);
      TextWriter writer(host, file.fd(), buffer, Buffering::kFull);
      for (const std::string& text : c.writes) ASSERT_TRUE(writer.Write(text));
      // With full buffering the last bytes may still be in the buffer, and a failure to write them
      // shows only here.
      ASSERT_TRUE(writer.Flush());
      EXPECT_EQ(file.Contents(), c.bytes)
          << "buffer " << buffer_size << ", write limit " << limit;
    }
  }
}

// A CR, a Ctrl-Z and a NUL go out as they are; only the LF gains a byte, which makes 6 bytes of 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DosWriteTest,
    ::testing::Values(
        WriteCase{"LinesGetCrLf", {"ab\n", "cd\n"}, "ab\r\ncd\r\n"},
        WriteCase{"NothingAddedAtTheEnd", {"ab\n", "cd"}, "ab\r\ncd"},
        WriteCase{"BareLf", {"\n"}, "\r\n"},
        WriteCase{"EmptyWritesNothing", {"", ""}, ""},
        WriteCase{"OtherBytesUnchanged",
                  {std::string("\0\r\x1a\xff\n", 5)},
                  std::string("\0\r\x1a\xff\r\n", 6)},
        WriteCase{"LinesOfEveryLengthUpToTwoVectors",
                  {LinesOfEveryLength("\n")},
                  LinesOfEveryLength("\r\n")},
        WriteCase{"LfsBackToBack",
                  {Repeat('\n', 200) + "x" + Repeat('\n', 70)},
                  [] {
                    // 270 LFs become 540 bytes. The x belongs behind the first 200 of them, at
                    // offset 400.
                    std::string crlfs;
                    for (int i = 0; i < 270; ++i) crlfs += "\r\n";
                    return crlfs.insert(400, "x");
                  }()}),
    testing::CaseName<WriteCase>);

// A writer that keeps holes passes over every block of HOLE_SIZE NULs that
// is aligned in the file: the file reads back the same, what it writes is
// the rest, NULs in shorter or unaligned stretches too, and a hole takes
// no room on the disk.
struct HoleCase {
  const char* name;
  std::string output;
  friend void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.name; }
};

std::string Nuls(std::size_t n) { return Repeat('\0', n); }

class HoleTest : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HoleTest, WholeNulBlocksStayHoles) {
  const HoleCase& c = GetParam();
  // The small buffer holds just two hole blocks, so long stretches of NULs are spread over many
  // buffers.
  for (const std::size_t buffer_size : {2 * HOLE_SIZE, BLOCK_SIZE}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    FileFixture file("");
    FaultHost host;
    std::vector<char> buffer(buffer_size);
    TextWriter writer(host, file.fd(), buffer, Buffering::kFull);
    // Set before the first write, so that it holds for the whole output.
    writer.KeepHoles();
    // In pieces of growing sizes, whose ends meet no border of a block.
    for (std::size_t at = 0, piece = 1; at < c.output.size();
         at += piece, piece = 3 * piece + 1) {
      // The pieces are 1, 4, 13, 40 bytes and so on, starting at 0, 1, 5, 18; substr() cuts the
      // last one at the end of the output.
      ASSERT_TRUE(writer.WriteRaw(c.output.substr(at, piece)));
    }
    ASSERT_TRUE(writer.Flush());
    // The contents alone cannot tell a hole from written NULs, as both read back as zeros. The
    // sizes of the logged writes to this file can.
    std::size_t written = 0;
    for (const Record& r : host.log) {
      if (r.call == Call::kWrite && r.fd == file.fd()) written += r.size;
    }
    EXPECT_EQ(written, testing::DataBytes(c.output));
    EXPECT_TRUE(testing::SameBytes(file.Contents(), c.output));
    EXPECT_TRUE(testing::TakesOnlyItsData(file.path(), c.output));
  }
}

// "head\r\n" has 6 bytes, so the file that ends in NULs is exactly 20 blocks long and its last
// block is a hole. With z as the last byte of the second block, the first block and the three
// behind z can be holes, and the second is written whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoleTest,
    ::testing::Values(
        HoleCase{"NulsAtTheStart", Nuls(16 * HOLE_SIZE) + "tail\r\n"},
        HoleCase{"NulsInTheMiddle", "head\r\n" + Nuls(300000) + "tail\r\n"},
        // The file ends in a hole, which takes its length at the flush.
        HoleCase{"NulsToTheEnd", "head\r\n" + Nuls(20 * HOLE_SIZE - 6)},
        HoleCase{"NulsAcrossABufferBorder",
                 Repeat('a', BLOCK_SIZE - 3 * HOLE_SIZE) + Nuls(6 * HOLE_SIZE) +
                     "b"},
        HoleCase{"UnalignedNulBlockIsWritten",
                 Repeat('x', 100) + Nuls(HOLE_SIZE) + Repeat('y', 100)},
        HoleCase{"BlockWithOneOtherByteIsWritten",
                 Nuls(2 * HOLE_SIZE - 1) + "z" + Nuls(3 * HOLE_SIZE)},
        HoleCase{"ShortNulStretchesAreWritten",
                 [] {
                   std::string text;
                   // Each stretch is a little over half a block long and ends in a letter, so no
                   // block consists of NULs alone.
                   while (text.size() < 3 * HOLE_SIZE) {
                     text += Nuls(HOLE_SIZE / 2 + 3) + "a";
                   }
                   return text;
                 }()},
        HoleCase{"TextIsWrittenWhole",
                 [] {
                   std::string text;
                   while (text.size() < 2 * BLOCK_SIZE) {
                     text += "FILE.ZIP  1234  a game\r\n";
                   }
                   return text;
                 }()}),
    testing::CaseName<HoleCase>);

// A writer that spares the reserve writes no more than users may take:
// the write that would take more fails with ENOSPC. It asks what is free
// rarely, and not at all where the system keeps no reserve.
struct RoomCase {
  const char* name;
  std::int64_t room;   // what users may take
  int error;           // FreeSpace fails so (ENOTSUP: no reserve kept)
  std::string output;  // what is written
  int failure;         // 0: all of it is written; else the write fails so
  std::size_t looks;   // FreeSpace is asked this often at most
  friend void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }
};

// Adds whole lines of 24 bytes until `size` is reached, so the result can be a little longer: 1 <<
// 20 gives 1048584 bytes. It holds no NUL and so leaves no holes.
std::string Text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "FILE.ZIP  1234  a game\r\n";
  return text;
}

class RoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomTest, WritesNoMoreThanUsersMayTake) {
  const RoomCase& c = GetParam();
  FileFixture file("");
  testing::RoomHost host;
  host.room = c.room;
  host.error = c.error;
  std::vector<char> buffer(BLOCK_SIZE);
  TextWriter writer(host, file.fd(), buffer, Buffering::kFull);
  writer.KeepHoles();
  writer.SpareReserve();
  // A failure can come from either call: WriteRaw() writes when the buffer is full, and Flush()
  // writes the rest. After a failed WriteRaw() the flush is not tried.
  const bool written = writer.WriteRaw(c.output) && writer.Flush();
  // Taken at once, because the checks below may make calls that change errno.
  const int error = errno;
  EXPECT_EQ(written, c.failure == 0);
  if (c.failure != 0) {
    EXPECT_EQ(error, c.failure);
    // The failing cases write text without holes, so the size of the file is also the room it
    // took.
    EXPECT_LE(static_cast<std::int64_t>(file.Contents().size()), c.room);
  } else {
    // No look at the room here: with holes the file may be far longer than it, as 10 MiB of NULs
    // are with BLOCK_SIZE to spare.
    EXPECT_TRUE(testing::SameBytes(file.Contents(), c.output));
  }
  EXPECT_LE(host.looks, c.looks);
}

// Where 1 MiB is free, the writer may ask again when 512 KiB are gone and then after 256 KiB more,
// so 8 looks suffice for 3 MiB of text. ENOTSUP lifts the limit even with a room of 0, while EIO
// from FreeSpace fails the write although there is plenty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomTest,
    ::testing::Values(
        RoomCase{"PlentyOfRoomIsAskedForOnce", std::int64_t{1} << 30, 0,
                 Text(10 << 20), 0, 1},
        // Asked again each time half of what was free is gone.
        RoomCase{"RoomRunsOut", 1 << 20, 0, Text(3 << 20), ENOSPC, 8},
        RoomCase{"HolesTakeNoRoom", BLOCK_SIZE, 0, Nuls(10 << 20) + "x", 0, 1},
        RoomCase{"NoReserveKept", 0, ENOTSUP, Text(1 << 20), 0, 1},
        RoomCase{"RoomThatCannotBeAskedForFails", std::int64_t{1} << 30, EIO,
                 Text(1 << 20), EIO, 1}),
    testing::CaseName<RoomCase>);

TEST(TextWriterTest, WriteRawAndMessage) {
  FileFixture file("");
  Host& host = testing::RealHost();
  std::array<char, 16> buffer;
  TextWriter writer(host, file.fd(), buffer, Buffering::kFull);
  ASSERT_TRUE(writer.WriteRaw("a\nb\x1a\r"));
  // Message() converts its LFs and adds a line break of its own, so the text ends in two. The CR
  // left by WriteRaw() stays as it is, in front of the CR LF that begins the message.
  ASSERT_TRUE(writer.Message("\nmsg\n"));
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(file.Contents(), "a\nb\x1a\r\r\nmsg\r\n\r\n");
}

TEST(TextWriterTest, FirstFailureIsKeptAndNothingMoreIsWritten) {
  FileFixture file("");
  FaultHost host;
  host.decide = testing::FailEvery(Call::kWrite, ENOSPC);
  std::array<char, 4> buffer;
  TextWriter writer(host, file.fd(), buffer, Buffering::kFull);
  // 20 bytes do not fit the buffer of 4, so the writer has to write during this call and meets the
  // error here, not at the flush.
  EXPECT_FALSE(writer.Write("more than four bytes"));
  // Writing would work from here on, yet the writer goes on refusing: output with a gap in it must
  // not reach the file.
  host.decide = nullptr;
  EXPECT_FALSE(writer.Write("x"));
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(file.Contents(), "");
}

TEST(TextWriterTest, UnbufferedWritesEachMessageAtOnce) {
  FaultHost host;
  std::array<char, STDOUT_BLOCK_SIZE> buffer;
  // The host collects in `out` what goes to descriptor 1 and counts the writes.
  TextWriter out(host, 1, buffer, Buffering::kNone);
  ASSERT_TRUE(out.Message("one\ntwo"));
  // Both lines and the added line break go out in one write, not one for each line.
  EXPECT_EQ(host.out, "one\r\ntwo\r\n");
  EXPECT_EQ(host.out_writes, 1);
  ASSERT_TRUE(out.Message("three"));
  EXPECT_EQ(host.out_writes, 2);
}

TEST(TextWriterTest, BufferedWritesFullBlocksAndTheRestAtFlush) {
  FaultHost host;
  std::array<char, STDOUT_BLOCK_SIZE> buffer;
  TextWriter out(host, 1, buffer, Buffering::kFull);
  ASSERT_TRUE(out.Message("short"));
  EXPECT_EQ(host.out_writes, 0);
  // "short\r\n" already takes 7 bytes of the buffer. The block that goes out is those 7 and all
  // but 7 of the m's; the last 7 wait for the flush.
  ASSERT_TRUE(out.Write(Repeat('m', STDOUT_BLOCK_SIZE)));
  EXPECT_EQ(host.out_writes, 1);
  EXPECT_EQ(host.out.size(), STDOUT_BLOCK_SIZE);
  ASSERT_TRUE(out.Flush());
  EXPECT_EQ(host.out, "short\r\n" + Repeat('m', STDOUT_BLOCK_SIZE));
}

}  // namespace
}  // namespace korvelan
