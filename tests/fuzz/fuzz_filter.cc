// Fuzz target: the whole filter over arbitrary bytes, against the plain
// reference. Input: a target count, the targets (a length byte and bytes
// each), a read-size byte, then the list, in which the byte 0xF5 followed by
// a count c and a byte b stands for (c % 160) KiB of b, so that short inputs
// make lines longer than a block.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter.h"
#include "filter_list.h"
#include "host/system_host.h"
#include "reference.h"
#include "targets.h"
#include "text/text_stream.h"

namespace {

// The real calls, with reads cut short to put block borders anywhere.
class ShortReads final : public korvelan::HostWrapper {
 public:
  explicit ShortReads(std::size_t limit) : HostWrapper(real_), limit_(limit) {}

 protected:
  ssize_t DoRead(int fd, void* buffer, size_t size) override {
    return HostWrapper::DoRead(fd, buffer,
                               limit_ != 0 && size > limit_ ? limit_ : size);
  }

 private:
  static korvelan::SystemHost real_;
  std::size_t limit_;
};
korvelan::SystemHost ShortReads::real_;

int MemoryFile(const std::string& bytes) {
  const int fd = memfd_create("korvelan-fuzz", MFD_CLOEXEC);
  if (fd < 0 ||
      write(fd, bytes.data(), bytes.size()) !=
          static_cast<ssize_t>(bytes.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  return fd;
}

// The input's bytes, taken one at a time: -1 past the end.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  int Next() { return at < size ? data[at++] : -1; }
};

// A count, then each target as a length and its bytes.
void TakeTargets(Input& input, std::vector<std::string>* targets,
                 korvelan::TargetTable* table) {
  const int count = input.Next();
  constexpr int kMaxTargets = korvelan::MAX_TARGETS;
  constexpr int kMaxLength = korvelan::TARGET_SIZE - 1;
  for (int i = 0; count >= 0 && i < count % (kMaxTargets + 1); ++i) {
    const int length = input.Next();
    if (length < 0) break;
    std::string target;
    for (int k = 0; k < length % kMaxLength + 1; ++k) {
      int byte = input.Next();
      if (byte < 0) break;
      // A loaded target holds no CR, no LF and no Ctrl-Z.
      if (byte == '\r' || byte == '\n' || byte == 0x1a) byte = 'x';
      target += static_cast<char>(byte);
    }
    if (target.empty()) break;
    targets->push_back(target);
    table->Add(target);
  }
}

// The rest, as the list: 0xF5, a count of KiB and a byte stand for that
// many of the byte, so that short inputs make long lines.
std::string TakeList(Input& input) {
  std::string list;
  while (input.at < input.size) {
    const int byte = input.Next();
    if (byte == 0xf5 && input.at + 2 <= input.size) {
      const int kib = input.Next();
      list.append(static_cast<std::size_t>(kib) * 1024,
                  static_cast<char>(input.Next()));
    } else {
      list += static_cast<char>(byte);
    }
  }
  return list;
}

// What the writer left in `out` (the list itself where it held the output
// back to the end, which it must then have left unwritten).
std::string Written(const korvelan::CopyWriter& writer, int out,
                    const std::string& list) {
  std::string got;
  const off_t length = lseek(out, 0, SEEK_END);
  got.resize(static_cast<std::size_t>(length));
  if (pread(out, got.data(), got.size(), 0) != length) std::abort();
  if (!writer.holding()) return got;
  if (!got.empty() ||
      writer.position() != static_cast<std::int64_t>(list.size())) {
    std::abort();
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Input input{data, size};
  std::vector<std::string> targets;
  korvelan::TargetTable table;
  TakeTargets(input, &targets, &table);
  const int read_size = input.Next();
  const std::string list = TakeList(input);

  const int in = MemoryFile(list);
  const int out = MemoryFile("");
  ShortReads host(read_size > 0 ? static_cast<std::size_t>(read_size) * 97 : 0);
  std::vector<char> block(korvelan::BLOCK_SIZE);
  // Half the inputs with the output held back while it is the list's own.
  const bool hold_back = read_size >= 0 && read_size % 2 == 1;
  korvelan::CopyWriter writer(host, out, block, hold_back ? in : -1);
  korvelan::testing::FilterCounts counts;
  if (korvelan::testing::FilterList(host, in, table, writer, &counts) !=
          korvelan::FilterStatus::kDone ||
      !writer.Flush()) {
    std::abort();
  }
  // Unchanged where, and only where, the output is the list itself; held
  // back to the end there.
  const std::string expected =
      korvelan::testing::ReferenceFilter(list, targets);
  const bool unchanged = expected == list;
  if (counts.unchanged != unchanged ||
      (hold_back && writer.holding() != unchanged)) {
    std::abort();
  }
  const std::string got = Written(writer, out, list);
  close(in);
  close(out);
  if (got != expected) std::abort();
  return 0;
}
