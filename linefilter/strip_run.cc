#include "strip_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "files.h"
#include "filter.h"
#include "targets.h"
#include "text_stream.h"

namespace korvelan {
namespace {

enum class Outcome {
  kUsage,
  kListOpen,
  kConfigOpen,
  kConfigTooLong,
  kConfigRead,
  kTempOpen,
  kListRead,
  kTempWrite,
  kNotReplaced,
  kFinished,
};

constexpr std::string_view kBanner =
    "\n\nKorvelan v1.1\n"
    "Removes every line that holds a target from a board's file list\n"
    "The list is rewritten in place, whole or not at all\n"
    "s t r i p p i n g..... please wait";

std::string_view MessageOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUsage:
      return "\n\nThis program strips targeted lines from a PCBFILES.LST "
             "file\n\nRun it by typing:  KORVELAN <filename>\n\nwhere "
             "<filename> is the name of the PCBFILES.LST to strip.\n\n";
    case Outcome::kListOpen:
      return "unable to open specified PCBFILES.LST file";
    case Outcome::kConfigOpen:
      return "unable to open KORVELAN.CFG file!!\nIt must be located in the "
             "same directory as KORVELAN.EXE\n";
    case Outcome::kConfigTooLong:
      return "a target in KORVELAN.CFG is longer than 19 characters";
    case Outcome::kConfigRead:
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

// What the run holds open, for the cleanup after it.
struct Held {
  int list_fd = -1;
  int config_fd = -1;
  TempFile temp;
  TempFile staged;
};

int CloseHeld(Host& host, int* fd) {
  const int held = *fd;
  *fd = -1;
  return host.Close(held);
}

// Without this, a file opened by the run could take descriptor 1, and the
// messages would land in it.
bool OpenStandardDescriptors(Host& host) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (host.Fstat(fd, &st) == 0 || errno != EBADF) continue;
    const int opened = host.Open("/dev/null", O_RDWR, 0);
    if (opened == fd) continue;
    if (opened >= 0) host.Close(opened);
    return false;
  }
  return true;
}

Outcome Strip(int argc, char* const* argv, Host& host, TextWriter& out,
              Held& held) {
  if (argc < 2) return Outcome::kUsage;
  const char* list_path = argv[1];

  struct stat list;
  held.list_fd = OpenList(host, list_path, &list);
  if (held.list_fd < 0) return Outcome::kListOpen;

  struct stat config;
  held.config_fd = OpenConfig(host, &config);
  if (held.config_fd < 0) return Outcome::kConfigOpen;
  TargetTable targets;
  LoadStatus loaded;
  {
    TextReader config_text(host, held.config_fd);
    loaded = LoadTargets(config_text, &targets);
  }
  if (loaded == LoadStatus::kTooLong) return Outcome::kConfigTooLong;
  if (loaded == LoadStatus::kError || CloseHeld(host, &held.config_fd) != 0) {
    return Outcome::kConfigRead;
  }

  if (!ClaimTemp(host, TEMP_NAME, list, config, &held.temp)) {
    return Outcome::kTempOpen;
  }

  // A failed banner shows in the status through the last message.
  out.Message(kBanner);

  std::array<char, BLOCK_SIZE> block;
  TextWriter temp(host, held.temp.fd, block, false);
  temp.StartWritebackEvery(WRITEBACK_SIZE);
  switch (FilterList(host, held.list_fd, targets, temp)) {
    case FilterStatus::kReadError:
      return Outcome::kListRead;
    case FilterStatus::kWriteError:
      return Outcome::kTempWrite;
    case FilterStatus::kDone:
      break;
  }
  if (CloseHeld(host, &held.list_fd) != 0) return Outcome::kListRead;
  if (!temp.Flush()) return Outcome::kTempWrite;

  switch (
      ReplaceList(host, list_path, list, config, &held.temp, &held.staged)) {
    case ReplaceStatus::kWriteError:
      return Outcome::kTempWrite;
    case ReplaceStatus::kNotReplaced:
      return Outcome::kNotReplaced;
    case ReplaceStatus::kReplaced:
      break;
  }
  return Outcome::kFinished;
}

}  // namespace

int RunStrip(int argc, char* const* argv, Host& host) {
  if (!OpenStandardDescriptors(host)) return EXIT_UNREPORTED;
  std::array<char, STDOUT_BLOCK_SIZE> block;
  TextWriter out(host, STDOUT_FILENO, block, host.Isatty(STDOUT_FILENO) == 1);
  Held held;
  WatchTemps(&held.temp, &held.staged);
  const Outcome outcome = Strip(argc, argv, host, out, held);

  // The one place that cleans up: an incomplete temporary file goes, and so
  // does a complete one that is no longer needed; the one that the message
  // names stays.
  if (held.list_fd >= 0) CloseHeld(host, &held.list_fd);
  if (held.config_fd >= 0) CloseHeld(host, &held.config_fd);
  if (outcome == Outcome::kNotReplaced) {
    ReleaseTemp(host, &held.temp);
  } else {
    RemoveTemp(host, &held.temp);
  }
  RemoveTemp(host, &held.staged);
  WatchTemps(nullptr, nullptr);

  const bool shown = out.Message(MessageOf(outcome)) && out.Flush();
  return shown ? EXIT_STATUS : EXIT_UNREPORTED;
}

}  // namespace korvelan
