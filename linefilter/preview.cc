#include "preview.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "list_file.h"
#include "targets.h"
#include "text_stream.h"
#include "version.h"

namespace korvelan {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;
constexpr char kProgram[] = "korvelan-preview";

constexpr std::string_view kUsage =
    "usage: korvelan-preview LIST\n"
    "Shows what korvelan LIST would remove, run here, with the targets of\n"
    "korvelan.cfg in this directory; writes nothing. Spaces in targets show\n"
    "as \xc2\xb7, tabs as \xe2\x86\x92.\n";

// How much of a line is shown.
constexpr std::size_t kShown = 100;

// Static, as the run's blocks are: the stack may be small.
std::array<char, BLOCK_SIZE> g_out_block;
std::array<char, 512> g_err_block;
std::array<char, BLOCK_SIZE> g_target_block;
std::array<char, BLOCK_SIZE> g_list_block;

// Text for a terminal: what is written goes out as it is, LF and all.
class Printer {
 public:
  explicit Printer(TextWriter& out) : out_(out) {}
  Printer& operator<<(std::string_view text) {
    (void)out_.WriteRaw(text);
    return *this;
  }
  // A count, its thousands apart by commas.
  Printer& operator<<(std::int64_t n) {
    char digits[32];
    const int length =
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    for (int i = 0; i < length; ++i) {
      if (i > 0 && (length - i) % 3 == 0) (void)out_.WriteRaw(",");
      (void)out_.WriteRaw(std::string_view(digits + i, 1));
    }
    return *this;
  }
  // Bytes as a terminal can show them: control bytes as ^X; with `marks`,
  // spaces and tabs as marks.
  void Shown(std::string_view bytes, bool marks) {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (marks && c == ' ') {
        *this << "\xc2\xb7";
      } else if (marks && c == '\t') {
        *this << "\xe2\x86\x92";
      } else if (c == '\t') {
        *this << "\t";
      } else if (byte < 0x20 || byte == 0x7f) {
        const char caret[2] = {'^', static_cast<char>(byte ^ 0x40)};
        *this << std::string_view(caret, 2);
      } else {
        *this << std::string_view(&c, 1);
      }
    }
  }
  bool Done() { return out_.Flush(); }

 private:
  TextWriter& out_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Shows the target file's lines as LoadTargets tells them.
class TargetShower : public TargetWatcher {
 public:
  explicit TargetShower(Printer& out) : out_(out) {}

  void Target(int line, std::string_view text, LoadStatus status) override {
    if (status != LoadStatus::kLoaded) {
      refused_ = true;
      out_ << "  line " << static_cast<std::int64_t>(line) << ": [";
      out_.Shown(text, true);
      out_ << (status == LoadStatus::kTooLong
                   ? "...]\n    warning: longer than 19 bytes: korvelan "
                     "refuses the target file\n"
                   : "]\n    warning: only spaces or tabs: korvelan refuses "
                     "the target file\n");
      return;
    }
    ++loaded_;
    out_ << "  target " << static_cast<std::int64_t>(loaded_) << ": [";
    out_.Shown(text, true);
    out_ << "]\n";
    if (IsBlank(text.front())) {
      out_ << "    warning: it begins with a space or a tab, which counts\n";
    }
    if (IsBlank(text.back())) {
      out_ << "    warning: it ends with a space or a tab, which counts\n";
    }
  }
  void Ignored(int line) override {
    out_ << "  line " << static_cast<std::int64_t>(line)
         << " and after: warning: ignored, since korvelan reads 20 targets "
            "at most\n";
  }
  bool refused() const { return refused_; }

 private:
  Printer& out_;
  int loaded_ = 0;
  bool refused_ = false;
};

// The list, line by line as the DOS text rules make them, each tested for
// every target as korvelan tests it, in constant memory.
class LineShower {
 public:
  LineShower(Printer& out, const TargetTable& targets)
      : out_(out), targets_(targets) {}

  // Takes the list's next raw bytes.
  void Take(const char* bytes, std::size_t size) {
    total_bytes_ += static_cast<std::int64_t>(size);
    for (std::size_t i = 0; i < size && !text_ended_; ++i) {
      const char c = bytes[i];
      if (c == CTRL_Z) {
        text_ended_ = true;
        break;
      }
      ++line_bytes_;
      if (c == CR) continue;
      Add(c);
      if (c == LF) EndLine(true);
    }
  }
  // The list has ended: a last line without a line break ends too.
  void End() {
    if (text_length_ > 0) EndLine(false);
    out_ << removed_ << " of " << lines_ << " lines would be removed ("
         << removed_bytes_ << " of " << total_bytes_ << " bytes); " << behind_
         << (behind_ == 1 ? " description line stays behind\n"
                          : " description lines stay behind\n");
  }

 private:
  // Adds a byte of the line's text.
  void Add(char c) {
    if (text_length_ == 0) starts_blank_ = IsBlank(c);
    if (c != LF && shown_length_ < shown_.size()) shown_[shown_length_++] = c;
    ++text_length_;
    window_[window_end_++] = c;
    if (window_end_ == window_.size()) Search(true);
  }
  // Tests the window for each target not yet found in the line; keeps the
  // bytes a target could still begin with, if `more` of the line follows.
  void Search(bool more) {
    const std::string_view text(window_.data(), window_end_);
    for (std::size_t i = 0; i < targets_.count(); ++i) {
      if ((found_ & (1u << i)) == 0 &&
          text.find(targets_.target(i)) != std::string_view::npos) {
        found_ |= 1u << i;
      }
    }
    const std::size_t keep =
        more && targets_.longest() > 0 ? targets_.longest() - 1 : 0;
    std::memmove(window_.data(), window_.data() + window_end_ - keep, keep);
    window_end_ = keep;
  }
  // Shows the line's first bytes; `lf` tells whether its text ends so.
  void ShowLine(bool lf) {
    out_.Shown(std::string_view(shown_.data(), shown_length_), false);
    const std::int64_t length = text_length_ - (lf ? 1 : 0);
    if (length > static_cast<std::int64_t>(shown_.size())) {
      out_ << " ... (" << length << " characters)";
    }
    out_ << "\n";
  }
  void EndLine(bool lf) {
    Search(false);
    ++lines_;
    if (found_ != 0) {
      const int first = __builtin_ctz(found_) + 1;
      out_ << "  line " << lines_ << " goes, for target "
           << static_cast<std::int64_t>(first) << ": ";
      ShowLine(lf);
      ++removed_;
      removed_bytes_ += line_bytes_;
      under_ = lines_;
    } else if (under_ > 0 && starts_blank_) {
      out_ << "  line " << lines_ << " stays, under line " << under_ << ": ";
      ShowLine(lf);
      ++behind_;
    } else {
      under_ = 0;
    }
    found_ = 0;
    text_length_ = 0;
    shown_length_ = 0;
    line_bytes_ = 0;
    starts_blank_ = false;
  }

  Printer& out_;
  const TargetTable& targets_;
  // window_[0, window_end_): the line's bytes not yet searched, after the
  // last ones of it that were, which a target may go on from.
  std::array<char, BLOCK_SIZE> window_{};
  std::size_t window_end_ = 0;
  std::array<char, kShown> shown_{};
  std::size_t shown_length_ = 0;
  std::int64_t text_length_ = 0;  // the line's text so far, its LF too
  std::int64_t line_bytes_ = 0;   // the line's bytes in the file, CRs too
  bool starts_blank_ = false;
  std::uint32_t found_ = 0;  // bit i: target i is in the line
  bool text_ended_ = false;
  std::int64_t lines_ = 0;
  std::int64_t removed_ = 0;
  std::int64_t removed_bytes_ = 0;
  std::int64_t total_bytes_ = 0;
  std::int64_t behind_ = 0;
  std::int64_t under_ = 0;  // the line removed last, while lines under it stay
};

// Says on standard error what went wrong with `file`; returns 1.
int Fail(TextWriter& err, std::string_view file, std::string_view what) {
  (void)err.WriteRaw(kProgram);
  (void)err.WriteRaw(": ");
  (void)err.WriteRaw(file);
  (void)err.WriteRaw(": ");
  (void)err.WriteRaw(what);
  (void)err.WriteRaw("\n");
  (void)err.Flush();
  return 1;
}

// Shows what --help or --version asks for, if `argument` is one of them.
bool AnswersOption(std::string_view argument, Printer& out) {
  if (argument == "--help" || argument == "-h") {
    out << kUsage;
    return true;
  }
  if (argument == "--version") {
    out << kProgram << " " << VERSION << "\n";
    return true;
  }
  return false;
}

// Shows each line that `list_fd` reads as korvelan would judge it; false
// if a read fails.
bool ShowLines(Host& host, int list_fd, const TargetTable& targets,
               Printer& out) {
  LineShower lines(out, targets);
  for (;;) {
    const ssize_t n =
        host.Read(list_fd, g_list_block.data(), g_list_block.size());
    if (n < 0) return false;
    if (n == 0) break;
    lines.Take(g_list_block.data(), static_cast<std::size_t>(n));
  }
  lines.End();
  return true;
}

}  // namespace

int RunPreview(int argc, char* const* argv, Host& host) {
  if (!OpenStandardDescriptors(host)) return 1;
  TextWriter out_stream(host, kStdout, g_out_block, Buffering::kFull);
  TextWriter err(host, kStderr, g_err_block, Buffering::kNone);
  Printer out(out_stream);
  const std::string_view argument = argc == 2 ? argv[1] : "";
  if (AnswersOption(argument, out)) return out.Done() ? 0 : 1;
  if (argc != 2) {
    (void)err.WriteRaw(kUsage);
    return 1;
  }
  ListFile list(host);
  if (!list.OpenUnlocked(argv[1])) {
    return Fail(err, argument,
                "cannot be opened as korvelan opens a list (missing, "
                "unreadable, not a regular file, or a link it does not "
                "follow)");
  }
  FileStatus target_file;
  const int target_fd = OpenTargetFile(host, &target_file);
  if (target_fd < 0) {
    return Fail(err, TARGET_FILE_NAME,
                "cannot be opened as korvelan opens it, in this directory");
  }
  out << TARGET_FILE_NAME << ":\n";
  const ByteOrderMark mark = SkipByteOrderMark(host, target_fd);
  TargetTable targets;
  TargetShower shower(out);
  LoadStatus loaded = LoadStatus::kLoaded;
  if (mark == ByteOrderMark::kUtf16) {
    out << "  warning: it is UTF-16 text, which korvelan refuses: save it as "
           "ANSI or UTF-8\n";
  } else if (mark != ByteOrderMark::kUnreadable) {
    TextReader target_text(host, target_fd, g_target_block);
    loaded = LoadTargets(target_text, &targets, &shower);
  }
  (void)host.Close(target_fd);
  if (mark == ByteOrderMark::kUnreadable || loaded == LoadStatus::kError) {
    (void)out.Done();
    return Fail(err, TARGET_FILE_NAME, "read error");
  }
  if (targets.count() == 0 && mark != ByteOrderMark::kUtf16) {
    out << "  no targets: korvelan keeps every line\n";
  }
  const bool same = SameFile(target_file, list.status());
  if (same) {
    out << "  warning: it is the list itself, which korvelan refuses to "
           "filter\n";
  }
  if (mark == ByteOrderMark::kUtf16 || shower.refused() || same) {
    out << "korvelan would refuse these targets and leave the list as it is\n";
    return out.Done() ? 0 : 1;
  }
  out << argument << ":\n";
  if (!ShowLines(host, list.reader(), targets, out)) {
    (void)out.Done();
    return Fail(err, argument, "read error");
  }
  return out.Done() ? 0 : 1;
}

}  // namespace korvelan
