#include "strip_run.h"

#include <array>
#include <optional>
#include <string_view>

#include "filter.h"
#include "interrupts.h"
#include "list_file.h"
#include "replace.h"
#include "targets.h"
#include "temp_file.h"
#include "text_stream.h"
#include "version.h"

namespace korvelan {
namespace {

enum class Outcome {
  kUsage,
  kListOpen,
  kTargetFileOpen,
  kTargetTooLong,
  kTargetFileRead,
  kTempOpen,
  kListRead,
  kTempWrite,
  kNotReplaced,
  kFinished,
};

// The texts, joined when the program is compiled.
template <std::size_t... Sizes>
constexpr auto Join(const char (&... texts)[Sizes]) {
  std::array<char, (Sizes + ...) - sizeof...(Sizes)> joined{};
  std::size_t at = 0;
  for (const std::string_view text : {std::string_view(texts)...}) {
    for (const char c : text) joined[at++] = c;
  }
  return joined;
}

constexpr auto kBannerText =
    Join("\n\nKorvelan v", VERSION,
         "\n"
         "Removes every line that holds a target from a board's file list\n"
         "The list is rewritten in place, whole or not at all\n"
         "s t r i p p i n g..... please wait");
constexpr std::string_view kBanner(kBannerText.data(), kBannerText.size());

// The messages, as the system has always worded them. The target file's
// second line ("...same directory as KORVELAN.EXE") is kept as it stands,
// although the file is looked up in the current directory; the man page
// and the README say where it really goes.
std::string_view MessageOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUsage:
      return "\n\nThis program strips targeted lines from a PCBFILES.LST "
             "file\n\nRun it by typing:  KORVELAN <filename>\n\nwhere "
             "<filename> is the name of the PCBFILES.LST to strip.\n\n";
    case Outcome::kListOpen:
      return "unable to open specified PCBFILES.LST file";
    case Outcome::kTargetFileOpen:
      return "unable to open KORVELAN.CFG file!!\nIt must be located in the "
             "same directory as KORVELAN.EXE\n";
    case Outcome::kTargetTooLong:
      return "a target in KORVELAN.CFG is longer than 19 characters";
    case Outcome::kTargetFileRead:
      return "unable to read KORVELAN.CFG file";
    case Outcome::kTempOpen:
      return "unable to open temporary STRIP$$$.$$$ file";
    case Outcome::kListRead:
      return "unable to read specified PCBFILES.LST file";
    case Outcome::kTempWrite:
      return "unable to write temporary STRIP$$$.$$$ file";
    case Outcome::kNotReplaced:
      return "unable to replace specified PCBFILES.LST file\n"
             "the stripped list is left in STRIP$$$.$$$";
    case Outcome::kFinished:
      return "\n\nKORVELAN finished...\n\n";
  }
  return {};
}

// A list that changes while it is filtered is filtered again, up to this
// many times in all.
constexpr int kPasses = 3;

// The run's blocks live in static storage, as the filter's own buffer and
// tables do: a run must work on a small stack (ulimit -s 64, or a thread's).
std::array<char, BLOCK_SIZE> g_target_block;
std::array<char, BLOCK_SIZE> g_temp_block;

// What the run holds open, for the cleanup after it; and the room for the
// copy beside the list, which ReplaceList claims and removes itself, and
// which an interrupt must see.
struct Held {
  ListFile list;
  int target_fd = -1;
  TempFile temp;
  TempFile staged;
};

int CloseHeld(Host& host, int* fd) {
  const int held = *fd;
  *fd = -1;
  return host.Close(held);
}

// Standard output, where every message goes.
constexpr int kStdout = 1;

// Filters the open list into the claimed temporary file and puts the copy
// in the list's place. Nothing (std::nullopt) when the list changed
// meanwhile: then the copy is stale.
std::optional<Outcome> FilterPass(Host& host, const char* list_path,
                                  const TargetTable& targets,
                                  const FileStatus& target_file,
                                  Held& held) {
  TextWriter temp(host, held.temp.fd, g_temp_block, Buffering::kFull);
  temp.StartWritebackEvery(WRITEBACK_SIZE);
  temp.HoldBack(held.list.fd);
  switch (FilterList(host, held.list.fd, targets, temp)) {
    case FilterStatus::kReadError:
      return Outcome::kListRead;
    case FilterStatus::kWriteError:
      return Outcome::kTempWrite;
    case FilterStatus::kDone:
      break;
  }
  if (CloseHeld(host, &held.list.fd) != 0) return Outcome::kListRead;
  if (!temp.Flush()) return Outcome::kTempWrite;
  if (temp.holding()) {
    // The copy would be the list itself, byte for byte: it stays as it is,
    // with its inode, times and links, and nothing is written. A list that
    // changed meanwhile is read again all the same.
    if (!ListStillThere(host, list_path, &held.list)) return std::nullopt;
    return Outcome::kFinished;
  }
  switch (ReplaceList(host, list_path, &held.list, target_file, &held.temp,
                      &held.staged)) {
    case ReplaceStatus::kWriteError:
      return Outcome::kTempWrite;
    case ReplaceStatus::kNotReplaced:
      return Outcome::kNotReplaced;
    case ReplaceStatus::kListChanged:
      return std::nullopt;
    case ReplaceStatus::kReplaced:
      break;
  }
  return Outcome::kFinished;
}

Outcome Strip(int argc, char* const* argv, Host& host, TextWriter& out,
              Held& held) {
  if (argc < 2) return Outcome::kUsage;
  const char* list_path = argv[1];

  if (!OpenList(host, list_path, &held.list)) return Outcome::kListOpen;

  FileStatus target_file;
  held.target_fd = OpenTargetFile(host, &target_file);
  if (held.target_fd < 0) return Outcome::kTargetFileOpen;
  if (!SkipByteOrderMark(host, held.target_fd)) return Outcome::kTargetFileRead;
  TargetTable targets;
  LoadStatus loaded;
  {
    TextReader target_text(host, held.target_fd, g_target_block);
    loaded = LoadTargets(target_text, &targets);
  }
  if (loaded == LoadStatus::kTooLong) return Outcome::kTargetTooLong;
  if (loaded == LoadStatus::kError || CloseHeld(host, &held.target_fd) != 0) {
    return Outcome::kTargetFileRead;
  }

  if (!ClaimTemp(host, TEMP_NAME, held.list.st, target_file, &held.temp)) {
    return Outcome::kTempOpen;
  }

  // A failed banner shows in the status through the last message.
  (void)out.Message(kBanner);

  for (int pass = 1;; ++pass) {
    const std::optional<Outcome> outcome =
        FilterPass(host, list_path, targets, target_file, held);
    if (outcome) return *outcome;
    if (pass == kPasses) return Outcome::kListRead;
    // Start over on the list now at the path, with a new copy.
    RemoveTemp(host, &held.temp);
    ReleaseList(host, &held.list);
    if (!OpenList(host, list_path, &held.list)) return Outcome::kListRead;
    if (!ClaimTemp(host, TEMP_NAME, held.list.st, target_file, &held.temp)) {
      return Outcome::kTempOpen;
    }
  }
}

}  // namespace

int RunStrip(int argc, char* const* argv, Host& host) {
  if (!OpenStandardDescriptors(host)) return EXIT_UNREPORTED;
  std::array<char, STDOUT_BLOCK_SIZE> block;
  TextWriter out(host, kStdout, block,
                 host.Isatty(kStdout) == 1 ? Buffering::kNone
                                                 : Buffering::kFull);
  Held held;
  WatchTemps(&held.temp, &held.staged);
  const Outcome outcome = Strip(argc, argv, host, out, held);

  // The one place that cleans up: an incomplete temporary file goes, and so
  // does a complete one that is no longer needed; the one that the message
  // names stays.
  if (held.target_fd >= 0) (void)CloseHeld(host, &held.target_fd);
  if (outcome == Outcome::kNotReplaced) {
    KeepTemp(host, &held.temp);
  } else {
    RemoveTemp(host, &held.temp);
  }
  // The lock on the list lasts until the copies are gone or renamed.
  ReleaseList(host, &held.list);
  WatchTemps(nullptr, nullptr);

  const bool shown = out.Message(MessageOf(outcome)) && out.Flush();
  return shown ? EXIT_STATUS : EXIT_UNREPORTED;
}

}  // namespace korvelan
