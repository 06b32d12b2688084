#include "strip_run.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "build.h"
#include "copy_writer.h"
#include "filter.h"
#include "host/interrupts.h"
#include "list_copy.h"
#include "list_file.h"
#include "patience.h"
#include "reason_line.h"
#include "targets.h"
#include "text/text_stream.h"
#include "trusted_open.h"
#include "version.h"

namespace korvelan {
namespace {

enum class Outcome {
  kUsage,
  kHelp,
  kVersion,
  kNoOptions,
  kListOpen,
  kNotAList,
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

// The usage text, as the system has always worded it, and what --help
// shows: the usage text as it is shown, its last line break too, and one
// line more.
constexpr auto kUsageJoined = Join(
    "\n\nThis program strips targeted lines from a PCBFILES.LST file\n\nRun "
    "it by typing:  KORVELAN <filename>\n\nwhere <filename> is the name of "
    "the PCBFILES.LST to strip.\n\n");
constexpr std::string_view kUsageText(kUsageJoined.data(), kUsageJoined.size());
constexpr auto kHelpJoined = Join(
    "\n\nThis program strips targeted lines from a PCBFILES.LST file\n\nRun "
    "it by typing:  KORVELAN <filename>\n\nwhere <filename> is the name of "
    "the PCBFILES.LST to strip.\n\n\n",
    "korvelan-preview LIST shows what a run would remove, and changes nothing");
constexpr std::string_view kHelpText(kHelpJoined.data(), kHelpJoined.size());

// Which build this is: KRVL86 or KRVL286, or, off x86-64, where the two
// are one program, both.
constexpr auto kVersionText = Join("Korvelan v", VERSION, "\n", BUILD_TEXT);
constexpr std::string_view kVersion(kVersionText.data(), kVersionText.size());

// Whether `argument` names something that is there: a file of that name,
// or, for a bare DOS name, one in another letter case.
bool NamesAFile(Host& host, const char* argument) {
  FileStatus st;
  if (host.Lstat(HERE, argument, &st) == 0 || errno != ENOENT) return true;
  std::array<char, NAME_SIZE> found;
  return DirectoryLength(argument) == 0 &&
         MatchIgnoringCase(host, HERE, argument, &found) != 0;
}

// What the arguments ask for instead of a run on the list: the usage text
// or the version for --help or --version alone, where no file has that
// name; and for anything else that looks like an option, a refusal, since
// a slip such as `korvelan LIST --dry-run` must not filter for real. A
// first argument that looks like one but names a file is a list.
std::optional<Outcome> OptionOf(Host& host, int argc, char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    if (LooksLikeAnOption(argv[i])) return Outcome::kNoOptions;
  }
  const std::string_view word(argv[1]);
  const bool help =
      word == "--help" || word == "-h" || word == "-?" || word == "/?";
  const bool version = word == "--version";
  if ((!help && !version && !LooksLikeAnOption(argv[1])) ||
      NamesAFile(host, argv[1])) {
    return std::nullopt;
  }
  if (argc == 2 && help) return Outcome::kHelp;
  if (argc == 2 && version) return Outcome::kVersion;
  return Outcome::kNoOptions;
}

// The messages, as the system has always worded them. The target file's
// second line ("...same directory as KORVELAN.EXE") is kept as it stands,
// although the file is looked up in the current directory; the man page
// and the README say where it really goes.
std::string_view MessageOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUsage:
      return kUsageText;
    case Outcome::kHelp:
      return kHelpText;
    case Outcome::kVersion:
      return kVersion;
    case Outcome::kNoOptions:
      return "korvelan takes no options: korvelan-preview LIST shows what a "
             "run would remove";
    case Outcome::kListOpen:
      return "unable to open specified PCBFILES.LST file";
    case Outcome::kNotAList:
      return "specified PCBFILES.LST file is an archive or a program, not a "
             "list; it is left as it was";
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

// What a run holds and has to tell, for the cleanup and the message after
// it: the list, its copy, which an interrupt must see, and, from the rename
// on, the interrupts, held off until the finished message is out.
struct RunState {
  RunState(Host& host, const char* given)
      : host(host), list(host), copy(host, list), given(given) {}
  Host& host;
  ListFile list;
  // A copy of `list`, in the directory that `list` holds open: declared
  // after it, so that it is made after it and goes before it.
  ListCopy copy;
  std::optional<InterruptsHeld> interrupts_off;
  // The list's path as given, and the line under the last message.
  const char* given;
  Reason reason;
  // The target file's name as found, and for a run that finished, what it
  // did, for the line before the finished message.
  std::array<char, NAME_SIZE> target_name{};
  Reason summary;

  // How a run ends that could not read the list, or write its copy, or
  // replace the list: with the reason.
  Outcome ListRead(int error) {
    reason.SetError(host, given, error);
    return Outcome::kListRead;
  }
  Outcome CopyWrite(int error) {
    reason.SetError(host, list.folder(), error);
    return Outcome::kTempWrite;
  }
  Outcome NotReplaced(int error) {
    reason.SetError(host, given, error);
    return Outcome::kNotReplaced;
  }
};

// Standard output, where every message goes.
constexpr int kStdout = 1;

// One pass over the list as it stands at its name: its lines that hold no
// target are filtered into the run's copy, which the pass then puts in the
// list's place, catching up with what a board appends meanwhile. It owns
// the copy's writer and the filter for its life, and what it has seen of
// the list; the run makes a new one for a list that changed otherwise.
class Pass {
 public:
  // The filter, whose buffers and tables are large, lives in `slot`, in
  // static storage, for as long as the pass.
  Pass(RunState& run, const TargetTable& targets, const Patience& changes,
       std::optional<ListFilter>& slot)
      : host_(run.host),
        run_(run),
        targets_(targets.count()),
        list_(run.list),
        changes_(changes),
        // Held back while it is the list's own bytes: a copy that would be
        // the list itself is never written.
        copy_(host_, run.copy.fd(), g_copy_block, list_.reader()),
        slot_(slot),
        filter_(slot.emplace(host_, list_.reader(), targets, copy_)) {
    copy_.StartWritebackEvery(WRITEBACK_SIZE);
  }
  ~Pass() { slot_.reset(); }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // How the pass ends: kReadAgain when the list changed so that its copy
  // cannot follow, and it is to be read again.
  Outcome Run();

 private:
  // Reads what the list holds beyond what the filter has read: nothing if
  // that went well, else how the pass ends.
  std::optional<Outcome> ReadOn();
  // Reads on while the list only grows at its end, and finishes it once it
  // is as read: std::nullopt then; else how the pass ends. `last`: whether
  // this is the run's last look before it trusts the list (Settle), or
  // one that takes growth on trust (CompareStatus).
  std::optional<Outcome> CatchUp(bool last);
  // Gives the complete copy the list's access and syncs it.
  std::optional<Outcome> Seal();
  // The last look at the list, from under a lease that keeps writers off
  // where one can be had, and the rename.
  Outcome PutInPlace();
  // After the rename: the writers that waited are let in, and the old
  // list goes, or where they edited it comes back to be read again.
  Outcome Renamed();
  // After the rename: what a writer that had reached the old list
  // appended goes through the filter onto the new list.
  void MoveOldTail();
  Outcome CopyWrite() { return run_.CopyWrite(copy_.error()); }
  // The run finished: what it did goes into the summary.
  Outcome Finished();

  Host& host_;
  RunState& run_;
  std::size_t targets_;
  ListFile& list_;
  const Patience& changes_;
  CopyWriter copy_;
  std::optional<ListFilter>& slot_;
  ListFilter& filter_;
  bool finished_ = false;  // Finish was the filter's last step
  bool sealed_ = false;    // the copy has the list's access, and is synced
  bool grew_ = false;      // the copy took lines since it was synced
};

std::optional<Outcome> Pass::ReadOn() {
  switch (filter_.ReadToEnd()) {
    case FilterStatus::kReadError:
      return run_.ListRead(filter_.read_error());
    case FilterStatus::kWriteError:
      return CopyWrite();
    case FilterStatus::kDone:
      break;
  }
  finished_ = false;
  return std::nullopt;
}

std::optional<Outcome> Pass::CatchUp(bool last) {
  for (;;) {
    const ListState state = last ? list_.Settle(filter_.digest())
                                 : list_.CompareStatus(filter_.digest());
    switch (state) {
      case ListState::kAsRead:
        if (!finished_) break;
        return std::nullopt;
      case ListState::kChanged:
        return Outcome::kReadAgain;
      case ListState::kGrown:
        if (changes_.OverallSpent()) return Outcome::kKeptChanging;
        if (sealed_) grew_ = true;
        if (finished_ && !filter_.Unfinish()) return CopyWrite();
        if (const std::optional<Outcome> failed = ReadOn()) return *failed;
        continue;
    }
    // As read, and not yet finished: the list ends here.
    if (filter_.Finish() != FilterStatus::kDone || !copy_.Flush()) {
      return CopyWrite();
    }
    finished_ = true;
  }
}

std::optional<Outcome> Pass::Seal() {
  // Taken while the copy is still private: once it has the list's access,
  // a reader who opened it would keep the lease off, and a board's line
  // could then reach the new list while the run adds the old one's tail.
  (void)run_.copy.KeepOthersOff();
  if (const int error = run_.copy.Seal()) return run_.CopyWrite(error);
  sealed_ = true;
  grew_ = false;
  return std::nullopt;
}

void Pass::MoveOldTail() {
  // A writer that reaches the old list just as the lease is taken again
  // for its tail waits for that lease: it is let in at the next turn, so
  // that it appends nothing to the old list once the lease ends.
  do {
    // One that keeps the old list open for a minute gets what it wrote so
    // far.
    const Writers writers = list_.LetWritersThrough();
    // The new list is in place whatever becomes of this: a failure here
    // loses the upload, which stays in the old list, and nothing else.
    if (list_.Holds(filter_.digest().size() + 1)) {
      if (!filter_.Unfinish()) return;
      grew_ = true;
      if (ReadOn() || filter_.Finish() != FilterStatus::kDone ||
          !copy_.Flush()) {
        return;
      }
    }
    if (writers != Writers::kKeptOff) return;
  } while (list_.WriterWaiting() && !changes_.OverallSpent());
}

Outcome Pass::PutInPlace() {
  // Windows renames over no file that a program holds open: one that holds
  // the list open (another run's reader) is waited for, within the patience.
  Patience busy(host_);
  for (;;) {
    if (list_.KeepWritersOff() == Writers::kStaying) return Outcome::kHeldOpen;
    if (const std::optional<Outcome> end = CatchUp(true)) return *end;
    if (filter_.unchanged()) {
      // The copy would be the list itself, byte for byte: the list stays as
      // it is, with its inode, times and links, and nothing was written.
      return Finished();
    }
    if (!sealed_) {
      // A line to remove came with what the board added: the copy is
      // synced as it is now, without holding writers off for that long.
      list_.EndLease();
      if (const std::optional<Outcome> failed = Seal()) return *failed;
      continue;
    }
    // A writer that waits now would reach the old list once the lease
    // ends, and what it appends is added after the rename. It is let in
    // first, and the list looked at again, where the new list cannot keep
    // others off meanwhile, and where the system took the lease back (a
    // run stopped for longer than it lets a writer wait) and the list was
    // written since the last look.
    const bool others_off = run_.copy.KeepOthersOff();
    if (list_.WriterWaiting() && (!others_off || list_.WrittenSinceSettled())) {
      if (list_.LetWritersThrough() == Writers::kStaying) {
        return Outcome::kHeldOpen;
      }
      continue;
    }
    // On a new list that keeps nobody off, a board's line could land
    // where the old list's tail is added: no writer waits for that.
    if (!others_off && run_.copy.OpenedByOthers()) list_.EndLease();
    // From the rename on, the run ends with the finished message.
    run_.interrupts_off.emplace();
    // The old list under the copy's name is one a killed run leaves for
    // the next to remove: not where it has other names, which no run
    // removes a file by.
    const int error = run_.copy.RenameOver(
        list_.name(), list_.Leased() && list_.status().links == 1);
    if (error == 0) break;
    run_.interrupts_off.reset();
    run_.copy.LetOthersIn();
    if (error != EBUSY || !busy.Wait()) return run_.NotReplaced(error);
    // Windows let go of the lease for the rename, and writers may have got
    // in: the next turn takes it again.
    if (list_.WriterWaiting()) list_.EndLease();
  }
  return Renamed();
}

Outcome Pass::Renamed() {
  if (list_.WriterWaiting()) {
    MoveOldTail();
    // A writer let in may have edited the old list rather than added to
    // it: then the old list is the list again, and it is read anew.
    if (run_.copy.holds_old() && !list_.StillAsRead(filter_.digest()) &&
        run_.copy.TakeBack(list_.name())) {
      run_.interrupts_off.reset();
      list_.EndLease();
      run_.copy.LetOthersIn();
      return Outcome::kReadAgain;
    }
  }
  run_.copy.DropOld();
  list_.EndLease();
  run_.copy.LetOthersIn();
  // A crash that loses these leaves the old list whole, or the new one
  // without the last lines the board added: no failure to report.
  if (grew_) (void)run_.copy.Sync();
  (void)host_.Fsync(list_.dir());
  return Finished();
}

// A count with its thousands apart by commas.
void AddCount(Reason* line, std::int64_t n) {
  char digits[32];
  const int length =
      std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
  for (int i = 0; i < length; ++i) {
    if (i > 0 && (length - i) % 3 == 0) line->Add(",");
    line->Add(std::string_view(digits + i, 1));
  }
}

Outcome Pass::Finished() {
  Reason& line = run_.summary;
  if (targets_ == 0) {
    line.Name(run_.target_name.data());
    line.Add(" holds no target: no line removed");
    // Its line breaks are still made DOS's, which the operator must hear.
    if (!filter_.unchanged()) {
      line.Add(
          "; the list was rewritten as DOS text (CR LF line breaks, no stray "
          "CR)");
    }
  } else if (filter_.unchanged()) {
    line.Add("nothing to remove: the list is left as it was");
  } else if (filter_.dropped_lines() == 0) {
    line.Add(
        "no line removed: the list was rewritten as DOS text (CR LF line "
        "breaks, no stray CR)");
  } else {
    AddCount(&line, filter_.dropped_lines());
    line.Add(" of ");
    AddCount(&line, filter_.lines());
    line.Add(filter_.lines() == 1 ? " line removed (" : " lines removed (");
    AddCount(&line, filter_.dropped_bytes());
    line.Add(filter_.dropped_bytes() == 1 ? " byte)" : " bytes)");
  }
  return Outcome::kFinished;
}

Outcome Pass::Run() {
  if (!copy_.LeaveRootsReserve(list_.status())) return CopyWrite();
  switch (filter_.ReadToEnd()) {
    case FilterStatus::kReadError:
      return run_.ListRead(filter_.read_error());
    case FilterStatus::kWriteError:
      // A held-back output is copied from the list: a list cut short
      // meanwhile is no write error.
      if (list_.CompareStatus(filter_.digest()) == ListState::kChanged) {
        return Outcome::kReadAgain;
      }
      return CopyWrite();
    case FilterStatus::kDone:
      break;
  }
  if (const std::optional<Outcome> end = CatchUp(false)) return *end;
  if (!filter_.unchanged()) {
    if (const std::optional<Outcome> failed = Seal()) return *failed;
    // The board may have added to the list while the copy was synced.
    if (const std::optional<Outcome> end = CatchUp(false)) return *end;
  }
  return PutInPlace();
}

// Why the copy could not be made in the list's folder, in the line under
// the message.
void DescribeCopy(Host& host, const RunState& run, Reason* reason) {
  const char* folder = run.list.folder();
  switch (run.copy.failure()) {
    case CopyFailure::kAppendOnly:
      reason->Set(folder,
                  "the folder is append-only (chattr +a): a copy made there "
                  "could be neither renamed nor removed");
      return;
    case CopyFailure::kImmutable:
      reason->Set(folder, "the folder is immutable (chattr +i)");
      return;
    case CopyFailure::kNamesTaken:
      reason->Set(folder, "every name tried for the copy was taken");
      return;
    case CopyFailure::kSystem:
    case CopyFailure::kNone:
      reason->SetError(host, folder, run.copy.error());
      return;
  }
}

// Loads the target file of the current directory into *targets: nothing
// if it could, else how the run ends.
std::optional<Outcome> LoadTargetFile(Host& host, RunState& run,
                                      TargetTable* targets) {
  TargetFile file;
  const TargetFileStatus status = LoadTargetFile(
      host, run.list.status(), g_target_block, targets, nullptr, &file);
  run.target_name = file.name;
  switch (status) {
    case TargetFileStatus::kLoaded:
      return std::nullopt;
    case TargetFileStatus::kNotOpened:
      DescribeOpen(host, TARGET_FILE_NAME, file.trouble, false, &run.reason);
      return Outcome::kTargetFileOpen;
    case TargetFileStatus::kIsTheList:
      return Outcome::kListIsTargetFile;
    case TargetFileStatus::kUtf16:
      return Outcome::kTargetFileUtf16;
    case TargetFileStatus::kTooLong:
      return Outcome::kTargetTooLong;
    case TargetFileStatus::kBlank:
      return Outcome::kTargetBlank;
    case TargetFileStatus::kReadError:
      break;
  }
  run.reason.SetError(host, file.name.data(), file.error);
  return Outcome::kTargetFileRead;
}

// Makes the run's copy beside the list, and claims the list for it: false,
// with the reason, if it cannot be made.
bool MakeCopy(Host& host, RunState& run) {
  if (!run.copy.Create()) {
    DescribeCopy(host, run, &run.reason);
    return false;
  }
  run.list.Claim(run.copy.watched().name.data());
  return true;
}

// Opens the list at its name again, with a new copy: nothing if it could,
// else how the run ends.
std::optional<Outcome> ReopenWithNewCopy(Host& host, RunState& run) {
  run.copy.Remove();
  switch (run.list.Reopen()) {
    case ListOpen::kOpened:
      break;
    case ListOpen::kRefused:
      // Why the name holds no list to read now: a FIFO, a link, gone.
      DescribeOpen(host, run.given, run.list.trouble(), true, &run.reason);
      return Outcome::kListRead;
    case ListOpen::kBeingFiltered:
      return Outcome::kBeingFiltered;
  }
  if (!MakeCopy(host, run)) return Outcome::kTempOpen;
  return std::nullopt;
}

// Takes turns with the other live runs that claim the list (see
// ListFile::RivalsOf): nothing once it is this run's turn, else how the
// run ends. Giving way, it opens the list at its name again, and so it does
// after waiting for a run that went first, which may have replaced it.
std::optional<Outcome> TakeTurn(Host& host, RunState& run) {
  bool waited = false;
  for (;;) {
    const ListFile::Rivals rivals =
        run.list.RivalsOf(run.copy.watched().name.data());
    if (rivals == ListFile::Rivals::kNone && !waited) return std::nullopt;
    if (rivals == ListFile::Rivals::kLater) {
      if (!run.list.AwaitRun()) return Outcome::kBeingFiltered;
      waited = true;
      continue;
    }
    if (const std::optional<Outcome> end = ReopenWithNewCopy(host, run)) {
      return end;
    }
    waited = false;
  }
}

Outcome Strip(int argc, char* const* argv, Host& host, TextWriter& out,
              RunState& run) {
  if (argc < 2) return Outcome::kUsage;
  run.given = argv[1];
  if (const std::optional<Outcome> option = OptionOf(host, argc, argv)) {
    return *option;
  }

  switch (run.list.Open(run.given)) {
    case ListOpen::kOpened:
      break;
    case ListOpen::kRefused:
      DescribeOpen(host, run.given, run.list.trouble(), true, &run.reason);
      return Outcome::kListOpen;
    case ListOpen::kBeingFiltered:
      return Outcome::kBeingFiltered;
  }
  // A slip of tab completion (FILES.ZIP for FILES.BBS) would be broken.
  if (run.list.IsArchiveOrProgram()) return Outcome::kNotAList;

  TargetTable targets;
  if (const std::optional<Outcome> failed =
          LoadTargetFile(host, run, &targets)) {
    return *failed;
  }

  RemoveLeftovers(host, run.list.dir());
  if (!KeyDigests(host)) {
    run.reason.SetError(host, run.list.folder(), errno);
    return Outcome::kTempOpen;
  }
  if (!MakeCopy(host, run)) return Outcome::kTempOpen;
  if (const std::optional<Outcome> end = TakeTurn(host, run)) return *end;

  // A failed banner shows in the status through the last message.
  (void)out.Message(kBanner);

  // A list that keeps changing is read again for so long at most. The
  // filter's buffers and tables take most of a megabyte: static storage.
  static std::optional<ListFilter> filter;
  const Patience changes(host);
  for (;;) {
    const Outcome outcome = Pass(run, targets, changes, filter).Run();
    if (outcome != Outcome::kReadAgain) return outcome;
    if (changes.OverallSpent()) return Outcome::kKeptChanging;
    // Start over on the list now at the name, with a new copy.
    if (const std::optional<Outcome> end = ReopenWithNewCopy(host, run)) {
      return *end;
    }
    if (const std::optional<Outcome> end = TakeTurn(host, run)) return *end;
  }
}

// The message for `outcome`, with the reason under it where there is one,
// and the summary of what a finished run did before its message, after
// the message's blank lines: put together first, so that a terminal gets
// it in one write.
bool Report(TextWriter& out, Outcome outcome, const Reason& reason,
            const Reason& summary) {
  const std::string_view message = MessageOf(outcome);
  if (reason.empty() && (outcome != Outcome::kFinished || summary.empty())) {
    return out.Message(message);
  }
  static Reason whole;  // the stack may be small
  whole.Clear();
  if (outcome == Outcome::kFinished) {
    const std::size_t text = message.find_first_not_of('\n');
    whole.Add(message.substr(0, text));
    whole.Add(summary.text());
    whole.Add("\n");
    whole.Add(message.substr(text));
    return out.Message(whole.text());
  }
  // A message that ends with a line break of its own keeps it after the
  // reason.
  const bool ends = !message.empty() && message.back() == '\n';
  whole.Add(ends ? message.substr(0, message.size() - 1) : message);
  whole.Add("\n");
  whole.Add(reason.text());
  if (ends) whole.Add("\n");
  return out.Message(whole.text());
}

}  // namespace

int RunStrip(int argc, char* const* argv, Host& host) {
  if (!OpenStandardDescriptors(host)) return EXIT_UNREPORTED;
  std::array<char, STDOUT_BLOCK_SIZE> block;
  TextWriter out(
      host, kStdout, block,
      host.Isatty(kStdout) == 1 ? Buffering::kNone : Buffering::kFull);
  // Names in the messages are UTF-8, which a console must show as such.
  out.ForAPerson();
  // Static, as the blocks are: its names and lines take some 40 KB, and
  // the stack may be small.
  static std::optional<RunState> state_slot;
  RunState& run = state_slot.emplace(host, "");
  WatchCopy(&run.copy.watched());
  const Outcome outcome = Strip(argc, argv, host, out, run);

  // The one place that cleans up: the copy goes, unless it is the list
  // now; the lock on the list lasts until then.
  run.copy.Remove();
  run.list.Release();
  WatchCopy(nullptr);

  const bool shown =
      Report(out, outcome, run.reason, run.summary) && out.Flush();
  state_slot.reset();
  return shown ? EXIT_STATUS : EXIT_UNREPORTED;
}

}  // namespace korvelan
