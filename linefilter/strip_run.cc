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
  kBeingFiltered,
  kHeldOpen,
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
      return "a target in KORVELAN.CFG is longer than 19 bytes";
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
    case Outcome::kBeingFiltered:
      return "specified PCBFILES.LST file is being filtered by another run; "
             "it is left as it was";
    case Outcome::kHeldOpen:
      return "specified PCBFILES.LST file is held open for writing by another "
             "program; it is left as it was";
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

// Reads what the list holds beyond what the filter has read: nothing if
// that went well, else how the pass ends.
std::optional<Outcome> ReadOn(ListFilter& filter) {
  switch (filter.ReadToEnd()) {
    case FilterStatus::kReadError:
      return Outcome::kListRead;
    case FilterStatus::kWriteError:
      return Outcome::kTempWrite;
    case FilterStatus::kDone:
    case FilterStatus::kUnchanged:
      break;
  }
  return std::nullopt;
}

// Reads on while the list only grows at its end, and finishes it once it
// is as read: std::nullopt then; else how the pass ends. `finished` tells
// whether the filter's last step was Finish (undone before it reads on);
// `last`: whether this is the run's last look before it trusts the list
// (ListFile::Settle), or one that takes growth on trust (Look).
std::optional<Outcome> CatchUp(ListFile& list, ListFilter& filter,
                               CopyWriter& copy, const Patience& changes,
                               bool finished, bool last, bool* grew) {
  for (;;) {
    const ListState state =
        last ? list.Settle(filter.digest()) : list.Look(filter.digest());
    switch (state) {
      case ListState::kAsRead:
        if (!finished) break;
        return std::nullopt;
      case ListState::kChanged:
        return Outcome::kReadAgain;
      case ListState::kGrown:
        if (changes.Over()) return Outcome::kKeptChanging;
        *grew = true;
        if (finished && !filter.Unfinish()) return Outcome::kTempWrite;
        if (const std::optional<Outcome> failed = ReadOn(filter)) {
          return *failed;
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

// After the rename, a writer that had reached the old list, and waited for
// the lease, has appended to it: once it is done, what it added goes
// through the filter onto the new list, which keeps everyone else off
// meanwhile (where it cannot, the run never gets here: see PutInPlace).
// The new list is in place whatever becomes of this: a failure here loses
// the upload, which stays in the old list, and nothing else.
void MoveOldTail(ListFile& list, ListFilter& filter, CopyWriter& copy) {
  // One that keeps the old list open for a minute gets what it wrote so far.
  (void)list.LetWritersThrough();
  if (!list.Holds(filter.digest().size() + 1) || !filter.Unfinish()) return;
  if (!ReadOn(filter) && filter.Finish() == FilterStatus::kDone) {
    (void)copy.Flush();
  }
}

// The last look at the list, from under a lease that keeps writers off
// where one can be had, and the rename: the copy, once sealed (*sealed),
// takes the list's name if the list is still as it was read.
Outcome PutInPlace(Host& host, ListFilter& filter, CopyWriter& copy,
                   const Patience& changes, bool* sealed, Held& held) {
  ListFile& list = held.list;
  // Windows renames over no file that a program holds open: one that holds
  // the list open (another run's reader) is waited for, within the patience.
  Patience busy(host);
  bool grew = false;
  for (;;) {
    if (list.KeepWritersOff() == Writers::kStaying) return Outcome::kHeldOpen;
    if (const std::optional<Outcome> end =
            CatchUp(list, filter, copy, changes, true, true, &grew)) {
      return *end;
    }
    if (filter.unchanged()) {
      // The copy would be the list itself, byte for byte: the list stays as
      // it is, with its inode, times and links, and nothing was written.
      return Outcome::kFinished;
    }
    if (!*sealed) {
      // A line to remove came with what the board added: the copy is
      // synced as it is now, without holding writers off for that long.
      list.EndLease();
      if (!held.copy.Seal(list.reader(), list.status())) {
        return Outcome::kTempWrite;
      }
      *sealed = true;
      grew = false;
      continue;
    }
    // A writer that waits now would reach the old list once the lease
    // ends: where the new list cannot keep others off while the run adds
    // what it wrote, it is let in first, and the list looked at again.
    if (!held.copy.KeepOthersOff() && list.WriterWaiting()) {
      if (list.LetWritersThrough() == Writers::kStaying) {
        return Outcome::kHeldOpen;
      }
      continue;
    }
    // From the rename on, the run ends with the finished message.
    held.until_shown.emplace();
    if (held.copy.RenameOver(list.name())) break;
    held.until_shown.reset();
    held.copy.LetOthersIn();
    if (errno != EBUSY || !busy.Wait()) return Outcome::kNotReplaced;
    // Windows let go of the lease for the rename, and writers may have got
    // in: the next turn takes it again.
    if (list.WriterWaiting()) list.EndLease();
  }
  if (list.WriterWaiting()) {
    MoveOldTail(list, filter, copy);
    grew = true;
  }
  list.EndLease();
  held.copy.LetOthersIn();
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
          CatchUp(list, filter, copy, changes, false, false, &grew)) {
    return *end;
  }
  bool sealed = false;
  if (!filter.unchanged()) {
    if (!held.copy.Seal(list.reader(), list.status())) {
      return Outcome::kTempWrite;
    }
    sealed = true;
    // The board may have added to the list while the copy was synced.
    if (const std::optional<Outcome> end =
            CatchUp(list, filter, copy, changes, true, false, &grew)) {
      return *end;
    }
  }
  return PutInPlace(host, filter, copy, changes, &sealed, held);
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

  switch (held.list.Open(list_path)) {
    case ListOpen::kOpened:
      break;
    case ListOpen::kRefused:
      return Outcome::kListOpen;
    case ListOpen::kBeingFiltered:
      return Outcome::kBeingFiltered;
  }

  TargetTable targets;
  if (const std::optional<Outcome> failed =
          LoadTargetFile(host, held, &targets)) {
    return *failed;
  }

  RemoveLeftovers(host, held.list.dir());
  if (!KeyDigests(host)) return Outcome::kTempOpen;
  if (!held.copy.Create(held.list.dir(), list_path)) return Outcome::kTempOpen;
  held.list.Claim(held.copy.watched().name.data());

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
    switch (held.list.Reopen()) {
      case ListOpen::kOpened:
        break;
      case ListOpen::kRefused:
        return Outcome::kListRead;
      case ListOpen::kBeingFiltered:
        return Outcome::kBeingFiltered;
    }
    if (!held.copy.Create(held.list.dir(), list_path)) {
      return Outcome::kTempOpen;
    }
    held.list.Claim(held.copy.watched().name.data());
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
