#include "strip_run.h"

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "build.h"
#include "copy_writer.h"
#include "filter.h"
#include "interrupts.h"
#include "list_copy.h"
#include "list_file.h"
#include "patience.h"
#include "targets.h"
#include "text_stream.h"
#include "trusted_open.h"
#include "version.h"

namespace korvelan {
namespace {

enum class Outcome {
  kUsage,
  kVersion,
  kListOpen,
  kTargetFileOpen,
  kListIsTargetFile,
  kTargetFileUtf16,
  kTargetTooLong,
  kTargetBlank,
  kTargetFileRead,
  kTempOpen,
  kListRead,
  kTempWrite,
  kNotReplaced,
  kKeptChanging,
  kFinished,
  // No outcome yet: the list changed so that its copy cannot follow, and
  // it is read again.
  kReadAgain,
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

// Which build this is: KRVL86 or KRVL286, or, off x86-64, where the two
// are one program, both.
constexpr auto kVersionText = Join("Korvelan v", VERSION, "\n", BUILD_TEXT);
constexpr std::string_view kVersion(kVersionText.data(), kVersionText.size());

// What the only argument asks for instead of a list, where no file has
// that name: the usage text or the version.
std::optional<Outcome> OptionOf(Host& host, const char* argument) {
  const std::string_view word(argument);
  const bool help =
      word == "--help" || word == "-h" || word == "-?" || word == "/?";
  if (!help && word != "--version") return std::nullopt;
  FileStatus st;
  if (host.Lstat(HERE, argument, &st) == 0 || errno != ENOENT) {
    return std::nullopt;
  }
  // A DOS name in another letter case is the file too.
  std::array<char, NAME_SIZE> found;
  if (DirectoryLength(argument) == 0 &&
      MatchIgnoringCase(host, HERE, argument, &found) != 0) {
    return std::nullopt;
  }
  return help ? Outcome::kUsage : Outcome::kVersion;
}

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
    case Outcome::kVersion:
      return kVersion;
    case Outcome::kListOpen:
      return "unable to open specified PCBFILES.LST file";
    case Outcome::kTargetFileOpen:
      return "unable to open KORVELAN.CFG file!!\nIt must be located in the "
             "same directory as KORVELAN.EXE\n";
    case Outcome::kListIsTargetFile:
      return "the list cannot be KORVELAN.CFG";
    case Outcome::kTargetFileUtf16:
      return "KORVELAN.CFG is UTF-16 text: save it as ANSI or UTF-8";
    case Outcome::kTargetTooLong:
      return "a target in KORVELAN.CFG is longer than 19 characters";
    case Outcome::kTargetBlank:
      return "a target in KORVELAN.CFG is only spaces or tabs";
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
             "it is left as it was";
    case Outcome::kKeptChanging:
      return "specified PCBFILES.LST file kept changing; it is left as it was";
    case Outcome::kFinished:
      return "\n\nKORVELAN finished...\n\n";
    case Outcome::kReadAgain:
      break;
  }
  return {};
}

// The run's blocks live in static storage, as the filter's own buffer and
// tables do: a run must work on a small stack (ulimit -s 64, or a thread's).
std::array<char, BLOCK_SIZE> g_target_block;
std::array<char, BLOCK_SIZE> g_copy_block;
std::optional<ListFilter> g_filter;

// What the run holds, for the cleanup after it: the list, the target file,
// the copy, which an interrupt must see, and, from the rename on, the
// interrupts, until the finished message is out.
struct Held {
  explicit Held(Host& host) : list(host), copy(host) {}
  ListFile list;
  int target_fd = -1;
  ListCopy copy;
  std::optional<InterruptsHeld> until_shown;
};

int CloseHeld(Host& host, int* fd) {
  const int held = *fd;
  *fd = -1;
  return host.Close(held);
}

// Standard output, where every message goes.
constexpr int kStdout = 1;

// Reads on while the list only grows at its end, and finishes it once it
// is as read: std::nullopt then; else how the pass ends. `finished` tells
// whether the filter's last step was Finish (undone before it reads on).
std::optional<Outcome> CatchUp(ListFile& list, ListFilter& filter,
                               CopyWriter& copy, const Patience& changes,
                               bool finished, bool* grew) {
  for (;;) {
    switch (list.Look(filter.digest())) {
      case ListState::kAsRead:
        if (!finished) break;
        return std::nullopt;
      case ListState::kChanged:
        return Outcome::kReadAgain;
      case ListState::kGrown:
        if (changes.Over()) return Outcome::kKeptChanging;
        *grew = true;
        if (finished && !filter.Unfinish()) return Outcome::kTempWrite;
        switch (filter.ReadToEnd()) {
          case FilterStatus::kReadError:
            return Outcome::kListRead;
          case FilterStatus::kWriteError:
            return Outcome::kTempWrite;
          case FilterStatus::kDone:
          case FilterStatus::kUnchanged:
            break;
        }
        finished = false;
        continue;
    }
    // As read, and not yet finished: the list ends here.
    if (filter.Finish() != FilterStatus::kDone || !copy.Flush()) {
      return Outcome::kTempWrite;
    }
    finished = true;
  }
}

// Puts the sealed copy in the list's place, if the list is still as it
// was read (`digest`); `grew`: whether the copy took lines after its seal.
Outcome PutInPlace(Host& host, const Digest& digest, bool grew, Held& held) {
  ListFile& list = held.list;
  list.CloseReader();
  // Windows renames over no file that is open: a program that holds the
  // list open (another run's reader) is waited for, within the patience.
  Patience patience(host);
  for (;;) {
    if (list.Look(digest) != ListState::kAsRead) return Outcome::kReadAgain;
    // From the rename on, the run ends with the finished message.
    held.until_shown.emplace();
    if (held.copy.RenameOver(list.name())) break;
    held.until_shown.reset();
    if (errno != EBUSY || !patience.Wait()) return Outcome::kNotReplaced;
  }
  // A crash that loses these leaves the old list whole, or the new one
  // without the last lines the board added: no failure to report.
  if (grew) (void)held.copy.Sync();
  (void)host.Fsync(list.dir());
  return Outcome::kFinished;
}

// Filters the open list into the run's copy and puts the copy in the
// list's place; kReadAgain when the list changed meanwhile so that it must
// be read again.
Outcome FilterPass(Host& host, const TargetTable& targets,
                   const Patience& changes, Held& held) {
  ListFile& list = held.list;
  // Held back while it is the list's own bytes: a copy that would be the
  // list itself is never written.
  CopyWriter copy(host, held.copy.fd(), g_copy_block, list.reader());
  copy.StartWritebackEvery(WRITEBACK_SIZE);
  if (!copy.LeaveRootsReserve(list.status())) return Outcome::kTempWrite;
  // The filter writes to `copy`, and lasts no longer.
  struct InUse {
    ~InUse() { g_filter.reset(); }
  } in_use;
  g_filter.emplace(host, list.reader(), targets, copy);
  ListFilter& filter = *g_filter;
  bool grew = false;
  switch (filter.ReadToEnd()) {
    case FilterStatus::kReadError:
      return Outcome::kListRead;
    case FilterStatus::kWriteError:
      // A held-back output is copied from the list: a list cut short
      // meanwhile is no write error.
      if (list.Look(filter.digest()) == ListState::kChanged) {
        return Outcome::kReadAgain;
      }
      return Outcome::kTempWrite;
    case FilterStatus::kDone:
    case FilterStatus::kUnchanged:
      break;
  }
  if (const std::optional<Outcome> end =
          CatchUp(list, filter, copy, changes, false, &grew)) {
    return *end;
  }
  if (filter.unchanged()) {
    // The copy would be the list itself, byte for byte: the list stays as
    // it is, with its inode, times and links, and nothing was written.
    return Outcome::kFinished;
  }
  if (!held.copy.Seal(list.reader(), list.status())) return Outcome::kTempWrite;
  // The board may have added to the list while the copy was synced: its
  // new lines go into the copy too, synced once it has the list's name.
  grew = false;
  if (const std::optional<Outcome> end =
          CatchUp(list, filter, copy, changes, true, &grew)) {
    return *end;
  }
  return PutInPlace(host, filter.digest(), grew, held);
}

// Loads the target file of the current directory into *targets: nothing
// if it could, else how the run ends.
std::optional<Outcome> LoadTargetFile(Host& host, Held& held,
                                      TargetTable* targets) {
  FileStatus target_file;
  held.target_fd = OpenTargetFile(host, &target_file);
  if (held.target_fd < 0) return Outcome::kTargetFileOpen;
  // A slip of tab completion would empty the target file.
  if (SameFile(target_file, held.list.status())) {
    return Outcome::kListIsTargetFile;
  }
  switch (SkipByteOrderMark(host, held.target_fd)) {
    case ByteOrderMark::kUtf16:
      return Outcome::kTargetFileUtf16;
    case ByteOrderMark::kUnreadable:
      return Outcome::kTargetFileRead;
    case ByteOrderMark::kNone:
    case ByteOrderMark::kUtf8:
      break;
  }
  LoadStatus loaded;
  {
    TextReader target_text(host, held.target_fd, g_target_block);
    loaded = LoadTargets(target_text, targets);
  }
  switch (loaded) {
    case LoadStatus::kTooLong:
      return Outcome::kTargetTooLong;
    case LoadStatus::kBlank:
      return Outcome::kTargetBlank;
    case LoadStatus::kError:
      return Outcome::kTargetFileRead;
    case LoadStatus::kLoaded:
      break;
  }
  if (CloseHeld(host, &held.target_fd) != 0) return Outcome::kTargetFileRead;
  return std::nullopt;
}

Outcome Strip(int argc, char* const* argv, Host& host, TextWriter& out,
              Held& held) {
  if (argc < 2) return Outcome::kUsage;
  const char* list_path = argv[1];
  if (argc == 2) {
    if (const std::optional<Outcome> option = OptionOf(host, list_path)) {
      return *option;
    }
  }

  if (!held.list.Open(list_path)) return Outcome::kListOpen;

  TargetTable targets;
  if (const std::optional<Outcome> failed =
          LoadTargetFile(host, held, &targets)) {
    return *failed;
  }

  RemoveLeftovers(host, held.list.dir());
  if (!held.copy.Create(held.list.dir(), list_path)) return Outcome::kTempOpen;

  // A failed banner shows in the status through the last message.
  (void)out.Message(kBanner);

  // A list that keeps changing is read again for so long at most.
  const Patience changes(host);
  for (;;) {
    const Outcome outcome = FilterPass(host, targets, changes, held);
    if (outcome != Outcome::kReadAgain) return outcome;
    if (changes.Over()) return Outcome::kKeptChanging;
    // Start over on the list now at the name, with a new copy.
    held.copy.Remove();
    if (!held.list.Reopen()) return Outcome::kListRead;
    if (!held.copy.Create(held.list.dir(), list_path)) {
      return Outcome::kTempOpen;
    }
  }
}

}  // namespace

int RunStrip(int argc, char* const* argv, Host& host) {
  if (!OpenStandardDescriptors(host)) return EXIT_UNREPORTED;
  std::array<char, STDOUT_BLOCK_SIZE> block;
  TextWriter out(
      host, kStdout, block,
      host.Isatty(kStdout) == 1 ? Buffering::kNone : Buffering::kFull);
  Held held(host);
  WatchCopy(&held.copy.watched());
  const Outcome outcome = Strip(argc, argv, host, out, held);

  // The one place that cleans up: the copy goes, unless it is the list
  // now; the lock on the list lasts until then.
  if (held.target_fd >= 0) (void)CloseHeld(host, &held.target_fd);
  held.copy.Remove();
  held.list.Release();
  WatchCopy(nullptr);

  const bool shown = out.Message(MessageOf(outcome)) && out.Flush();
  held.until_shown.reset();
  return shown ? EXIT_STATUS : EXIT_UNREPORTED;
}

}  // namespace korvelan
