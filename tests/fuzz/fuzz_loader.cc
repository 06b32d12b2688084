// Fuzz target: the target-file loader over arbitrary bytes, against a plain
// reading of the rules.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/system_host.h"
#include "targets.h"
#include "text/text_stream.h"

namespace {

// The rules, line by line: the text before the first Ctrl-Z without its
// CRs; blank lines load nothing; after the 20th target nothing counts; a
// longer line before that is refused, and so is one of spaces and tabs
// alone.
korvelan::LoadStatus ReferenceLoad(const std::string& bytes,
                                   std::vector<std::string>* targets) {
  std::string text;
  for (char c : bytes.substr(0, bytes.find('\x1a'))) {
    if (c != '\r') text += c;
  }
  std::size_t start = 0;
  while (start < text.size() && targets->size() < korvelan::MAX_TARGETS) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line.size() > korvelan::TARGET_SIZE - 1)
      return korvelan::LoadStatus::kTooLong;
    if (line.find_first_not_of(" \t") == std::string::npos) {
      return korvelan::LoadStatus::kBlank;
    }
    targets->push_back(line);
  }
  return korvelan::LoadStatus::kLoaded;
}

// What a watcher hears: the targets it is told were loaded.
class Loaded : public korvelan::TargetWatcher {
 public:
  void Target(int, std::string_view text,
              korvelan::LoadStatus status) override {
    if (status == korvelan::LoadStatus::kLoaded) targets.emplace_back(text);
  }
  void Ignored(int) override {}
  std::vector<std::string> targets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int fd = memfd_create("korvelan-fuzz", MFD_CLOEXEC);
  if (fd < 0 ||
      write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(size) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  korvelan::SystemHost host;
  std::vector<char> block(korvelan::BLOCK_SIZE);
  korvelan::TextReader reader(host, fd, block);
  korvelan::TargetTable table;
  const korvelan::LoadStatus status = korvelan::LoadTargets(reader, &table);
  // A watcher changes nothing of the outcome, and hears of every target
  // the table takes, in order, up to the first refusal at least.
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  korvelan::TextReader again(host, fd, block);
  korvelan::TargetTable watched;
  Loaded loaded;
  if (korvelan::LoadTargets(again, &watched, &loaded) != status) std::abort();
  close(fd);
  if (loaded.targets.size() != watched.count()) std::abort();
  for (std::size_t i = 0; i < watched.count(); ++i) {
    if (watched.target(i) != loaded.targets[i]) std::abort();
  }
  std::vector<std::string> expected;
  if (status != ReferenceLoad(bytes, &expected)) std::abort();
  if (status != korvelan::LoadStatus::kLoaded) return 0;
  if (table.count() != expected.size()) std::abort();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (table.target(i) != expected[i]) std::abort();
  }
  return 0;
}
