#include "preview.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "list_file.h"
#include "reason_line.h"
#include "targets.h"
#include "text/cp437.h"
#include "text/text_stream.h"
#include "version.h"

namespace korvelan {
namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;
constexpr char kProgram[] = "korvelan-preview";

// Every line of the output fits a terminal of this width.
constexpr int kColumns = 80;

constexpr std::string_view kUsage =
    "usage: korvelan-preview LIST\n"
    "Shows what korvelan LIST would remove, run here, with the targets of\n"
    "korvelan.cfg in this directory; writes nothing. Bytes show as code\n"
    "page 437 has them, control bytes as ^X, tabs as \xe2\x86\x92, and spaces "
    "in targets\nas \xc2\xb7.\n";

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

// Static, as the run's blocks are: the stack may be small.
std::array<char, BLOCK_SIZE> g_out_block;
std::array<char, 1024> g_err_block;
std::array<char, BLOCK_SIZE> g_target_block;
std::array<char, BLOCK_SIZE> g_list_block;

// The columns a terminal gives the UTF-8 `text`: one a character, since
// every character the preview writes is one column wide, but for the wide
// ones of East Asian scripts, which a name may hold.
int ColumnsOf(std::string_view text) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), &c);
    if (length == 0) {
      ++i;
      continue;
    }
    const bool wide =
        (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
        (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
        (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
        (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1faff) ||
        (c >= 0x20000 && c <= 0x3fffd);
    columns += wide ? 2 : 1;
    i += length;
  }
  return columns;
}

// A byte of a list or a target as a DOS screen showed it, in UTF-8: code
// page 437's character for 128 to 255, ^X for a control byte (0 to 31,
// 127), an arrow for a tab, and with `marks` a middle dot for a space.
struct Glyph {
  std::array<char, UTF8_SIZE> bytes{};
  std::uint8_t size = 0;
  std::uint8_t columns = 1;
  std::string_view text() const { return {bytes.data(), size}; }
};

Glyph GlyphOf(char c, bool marks) {
  const auto byte = static_cast<unsigned char>(c);
  Glyph glyph;
  if (c == '\t' || (marks && c == ' ')) {
    glyph.size = static_cast<std::uint8_t>(
        EncodeUtf8(c == '\t' ? U'\u2192' : U'\u00b7', glyph.bytes.data()));
  } else if (byte < 0x20 || byte == 0x7f) {
    glyph.bytes = {'^', static_cast<char>(byte ^ 0x40)};
    glyph.size = 2;
    glyph.columns = 2;
  } else if (byte < 0x80) {
    glyph.bytes[0] = c;
    glyph.size = 1;
  } else {
    glyph.size = static_cast<std::uint8_t>(
        EncodeUtf8(Cp437Char(byte), glyph.bytes.data()));
  }
  return glyph;
}

// One piece of a name given on the command line (a file's name in UTF-8,
// as a terminal shows it): a character that shows as itself, or a byte
// that must not reach the terminal (a control, a format or direction
// character, no UTF-8) as \xNN.
struct NamePiece {
  std::size_t length = 0;  // of the name's bytes
  bool escaped = false;
  int columns = 0;
};

NamePiece NamePieceAt(std::string_view name) {
  char32_t c = 0;
  const std::size_t length = DecodeUtf8(name, &c);
  if (length == 0 || !ShowsAsItself(c)) return {1, true, 4};
  return {length, false, ColumnsOf(name.substr(0, length))};
}

// Text on standard output or error, for a person: UTF-8 through
// WriteText, so that a Windows console shows its characters. The buffer
// goes out whole characters at a time, when it is full, at Flush, and on
// a terminal at every line's end. The first failure stops all writing.
class Screen {
 public:
  Screen(Host& host, int fd, std::span<char> buffer, bool each_line)
      : host_(host), fd_(fd), buffer_(buffer), each_line_(each_line) {}

  // Adds whole characters.
  void Put(std::string_view text) {
    if (failed_ || text.empty()) return;
    if (pos_ + text.size() > buffer_.size() && !Flush()) return;
    // Only the usage text and paragraphs are longer than a line.
    for (std::size_t done = 0; done < text.size();) {
      const std::size_t n = std::min(text.size() - done, buffer_.size());
      std::memcpy(buffer_.data() + pos_, text.data() + done, n);
      pos_ += n;
      done += n;
      if (done < text.size() && !Flush()) return;
    }
    const std::size_t lf = text.rfind('\n');
    column_ = lf == std::string_view::npos ? column_ + ColumnsOf(text)
                                           : ColumnsOf(text.substr(lf + 1));
  }
  void Put(const Glyph& glyph) { Put(glyph.text()); }
  // A number as digits alone (a line's), or with `commas` between its
  // thousands (an amount).
  void Number(std::int64_t n, bool commas) {
    char digits[32];
    const int length =
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    char grouped[48];
    int out = 0;
    for (int i = 0; i < length; ++i) {
      if (commas && i > 0 && digits[i - 1] != '-' && (length - i) % 3 == 0) {
        grouped[out++] = ',';
      }
      grouped[out++] = digits[i];
    }
    Put(std::string_view(grouped, out));
  }
  // Ends the line.
  void EndLine() {
    Put("\n");
    if (each_line_) (void)Flush();
  }
  // A name given on the command line, each byte that must not reach the
  // terminal as \xNN; cut at its front, behind "…", if it would run past
  // `columns`, or if `columns` is 0 never.
  void Name(std::string_view name, int columns) {
    int all = 0;
    for (std::size_t i = 0; i < name.size();) {
      const NamePiece piece = NamePieceAt(name.substr(i));
      all += piece.columns;
      i += piece.length;
    }
    std::size_t from = 0;
    if (columns > 0 && all > columns) {
      Put(kEllipsis);
      while (from < name.size() && all > columns - 1) {
        const NamePiece piece = NamePieceAt(name.substr(from));
        all -= piece.columns;
        from += piece.length;
      }
    }
    while (from < name.size()) {
      const NamePiece piece = NamePieceAt(name.substr(from));
      if (piece.escaped) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X",
                      static_cast<unsigned char>(name[from]));
        Put(std::string_view(hex, 4));
      } else {
        Put(name.substr(from, piece.length));
      }
      from += piece.length;
    }
  }
  bool Flush() {
    for (std::size_t done = 0; !failed_ && done < pos_;) {
      const ssize_t n =
          host_.WriteText(fd_, buffer_.data() + done, pos_ - done);
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;  // 0: no progress
        failed_ = true;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    pos_ = 0;
    return !failed_;
  }
  int column() const { return column_; }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  Host& host_;
  int fd_;
  std::span<char> buffer_;
  std::size_t pos_ = 0;
  bool each_line_;
  int column_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

// A paragraph being put together, of up to 1 KiB, that Screen::Paragraph
// then breaks between words to fit the columns.
class Words {
 public:
  Words& operator<<(std::string_view text) {
    const std::size_t n = std::min(text.size(), text_.size() - length_);
    if (n == 0) return *this;
    std::memcpy(text_.data() + length_, text.data(), n);
    length_ += n;
    return *this;
  }
  Words& operator<<(const Glyph& glyph) { return *this << glyph.text(); }
  // An amount: its thousands apart by commas.
  Words& operator<<(std::int64_t n) {
    char digits[32];
    const int length =
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    for (int i = 0; i < length; ++i) {
      if (i > 0 && digits[i - 1] != '-' && (length - i) % 3 == 0) *this << ",";
      *this << std::string_view(digits + i, 1);
    }
    return *this;
  }
  // A count of things, each `one` or, but for 1, `many`.
  Words& Count(std::int64_t n, std::string_view one, std::string_view many) {
    return *this << n << " " << (n == 1 ? one : many);
  }
  std::string_view text() const { return {text_.data(), length_}; }

 private:
  std::array<char, 1024> text_;
  std::size_t length_ = 0;
};

// Puts `words` as lines of at most kColumns columns, the first indented by
// `first` spaces and the rest by `rest`, broken at spaces.
void Paragraph(Screen& out, const Words& words, int first, int rest) {
  constexpr std::string_view kSpaces = "                ";
  const std::string_view text = words.text();
  out.Put(kSpaces.substr(0, first));
  bool line_empty = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    const int columns = ColumnsOf(word);
    if (!line_empty && out.column() + 1 + columns > kColumns) {
      out.EndLine();
      out.Put(kSpaces.substr(0, rest));
      line_empty = true;
    }
    if (!line_empty) out.Put(" ");
    out.Put(word);
    line_empty = false;
    at = end + 1;
  }
  out.EndLine();
}

void Warning(Screen& out, const Words& words) {
  Words warning;
  warning << "warning: " << words.text();
  Paragraph(out, warning, 4, 6);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first character beyond ASCII in `text`, if `text` is UTF-8 text
// that holds one; else 0.
char32_t Utf8BeyondAscii(std::string_view text) {
  char32_t first = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text.substr(i), &c);
    if (length == 0) return 0;
    if (first == 0 && c >= 0x80) first = c;
    i += length;
  }
  return first;
}

// Shows the target file's lines as LoadTargets tells them.
class TargetShower : public TargetWatcher {
 public:
  explicit TargetShower(Screen& out) : out_(out) {}

  void Opened(std::string_view name) override {
    file_ = name;
    out_.Put(name);
    out_.Put(":");
    out_.EndLine();
  }

  void Target(int line, std::string_view text, LoadStatus status) override {
    if (status != LoadStatus::kLoaded) {
      out_.Put("  line ");
      out_.Number(line, false);
      out_.Put(": [");
      Show(text);
      if (status == LoadStatus::kTooLong) out_.Put(kEllipsis);
      out_.Put("]");
      out_.EndLine();
      Warning(out_, Words() << (status == LoadStatus::kTooLong
                                    ? "longer than 19 bytes: korvelan "
                                      "refuses the target file"
                                    : "only spaces or tabs: korvelan "
                                      "refuses the target file"));
      return;
    }
    ++loaded_;
    out_.Put("  target ");
    out_.Number(loaded_, false);
    out_.Put(": [");
    Show(text);
    out_.Put("]");
    out_.EndLine();
    if (IsBlank(text.front())) {
      Warning(out_, Words() << "it begins with a space or a tab, which counts");
    }
    if (IsBlank(text.back())) {
      Warning(out_, Words() << "it ends with a space or a tab, which counts");
    }
    if (text.find('\xfa') != std::string_view::npos) {
      Warning(out_, Words() << "its byte FA shows as " << GlyphOf('\xfa', false)
                            << " (code page 437), as a space here does");
    }
    if (const char32_t c = Utf8BeyondAscii(text); c != 0) WarnUtf8(c);
  }
  void Ignored(int line) override {
    Words words;
    char number[16];
    std::snprintf(number, sizeof number, "%d", line);
    words << "line " << number
          << " and after: warning: ignored, since korvelan reads 20 targets "
             "at most";
    Paragraph(out_, words, 2, 6);
  }

 private:
  void Show(std::string_view text) {
    for (const char c : text) out_.Put(GlyphOf(c, true));
  }
  // A target that a UTF-8 editor saved: its letters beyond ASCII are two
  // bytes or more, where a DOS list holds one. Notepad's ANSI (code page
  // 1252 in the West) holds them in other bytes than 437: Ä is C4 there.
  void WarnUtf8(char32_t c) {
    Words words;
    char number[16];
    std::snprintf(number, sizeof number, "%d", loaded_);
    words << "target " << number << " is UTF-8 text: ";
    const int byte = Cp437Byte(c);
    if (byte >= 0) {
      constexpr char kHex[] = "0123456789ABCDEF";
      const char hex[2] = {kHex[byte >> 4], kHex[byte & 15]};
      words << "a DOS list holds " << GlyphOf(static_cast<char>(byte), false)
            << " as one byte (" << std::string_view(hex, 2)
            << " in code page 437), so it will not match such a list; save "
            << file_
            << " in code page 437 (OEM), as a DOS editor does, not "
               "as UTF-8 or ANSI";
    } else {
      // Not shown as itself: it may be anything, a control too.
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      words << "code page 437 has no " << code
            << ", so no DOS list holds it, and this target matches only a "
               "list that is UTF-8 text too";
    }
    Warning(out_, words);
  }

  Screen& out_;
  std::string_view file_;
  int loaded_ = 0;
};

// The list, line by line as the DOS text rules make them, each tested for
// every target as korvelan tests it, in constant memory; and what else a
// run would do to the list.
class LineShower {
 public:
  LineShower(Screen& out, const TargetTable& targets)
      : out_(out), targets_(targets) {}

  // Takes the list's next raw bytes; stops at once when the output fails.
  void Take(const char* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size && !text_ended_ && !out_.failed()) {
      // Most bytes are neither CR, LF nor Ctrl-Z: they go a run at a time.
      // N.B. measured on 108 MB with nothing to show: 0.16 to 0.22 s, and
      // 0.43 to 0.63 s a byte at a time.
      std::size_t end = i;
      while (end < size && bytes[end] != CR && bytes[end] != LF &&
             bytes[end] != CTRL_Z) {
        ++end;
      }
      // The write rule makes CR LF of every LF, and drops every other CR.
      if (end > i) {
        if (cr_) ++line_stray_crs_;
        cr_ = false;
        AddRun(bytes + i, end - i);
        i = end;
        continue;
      }
      const char c = bytes[i];
      if (c == CTRL_Z) {
        text_ended_ = true;
        text_bytes_ = total_bytes_ + static_cast<std::int64_t>(i);
        break;
      }
      ++i;
      if (c == CR) {
        ++line_bytes_;
        if (cr_) ++line_stray_crs_;
        cr_ = true;
        continue;
      }
      if (!cr_) ++line_bare_lfs_;
      cr_ = false;
      AddRun(&c, 1);
      EndLine(true);
    }
    total_bytes_ += static_cast<std::int64_t>(size);
  }
  // The list has ended: a last line without a line break ends too. Says
  // what the run would do.
  void End() {
    if (out_.failed()) return;
    if (cr_) ++line_stray_crs_;
    if (text_length_ > 0) {
      EndLine(false);
    } else {
      // CRs alone after the last line: no line, but dropped all the same.
      stray_crs_ += line_stray_crs_;
    }
    Paragraph(out_,
              Words() << removed_ << " of " << lines_
                      << " lines would be removed (" << removed_bytes_ << " of "
                      << total_bytes_ << " bytes)",
              0, 2);
    Paragraph(out_,
              Words().Count(behind_, "description line stays behind",
                            "description lines stay behind"),
              0, 2);
    if (text_ended_) {
      const std::int64_t behind = total_bytes_ - text_bytes_;
      Words words;
      if (behind == 1) {
        words << "the text ends with a Ctrl-Z, the list's last byte, which "
                 "stays";
      } else {
        words << "the text ends at byte " << text_bytes_
              << " with a Ctrl-Z; the " << behind
              << " bytes behind it are kept as they are, not filtered";
      }
      Paragraph(out_, words, 0, 2);
    }
    const std::int64_t bare_lfs = bare_lfs_ - removed_bare_lfs_;
    const std::int64_t stray_crs = stray_crs_ - removed_stray_crs_;
    Words words;
    if (bare_lfs == 0 && stray_crs == 0) {
      if (removed_ > 0) return;
      words << "korvelan will leave the list as it is";
    } else {
      const std::string_view whose = removed_ > 0 ? "their " : "its ";
      words << (removed_ > 0 ? "the lines that stay change too: "
                             : "nothing to remove, but korvelan will rewrite "
                               "the list: ");
      if (bare_lfs > 0) {
        words << whose
              << Words()
                     .Count(bare_lfs, "LF line break becomes CR LF",
                            "LF line breaks become CR LF")
                     .text();
      }
      if (bare_lfs > 0 && stray_crs > 0) words << ", and ";
      if (stray_crs > 0) {
        words << whose
              << Words()
                     .Count(stray_crs, "stray CR is dropped",
                            "stray CRs are dropped")
                     .text();
      }
    }
    Paragraph(out_, words, 0, 2);
  }

 private:
  // Adds bytes of the line's text, CRs gone, an LF at most at its end.
  void AddRun(const char* run, std::size_t n) {
    if (text_length_ == 0) starts_blank_ = IsBlank(run[0]);
    const std::size_t shown =
        std::min(n - (run[n - 1] == LF ? 1 : 0), shown_.size() - shown_length_);
    std::memcpy(shown_.data() + shown_length_, run, shown);
    shown_length_ += shown;
    text_length_ += static_cast<std::int64_t>(n);
    line_bytes_ += static_cast<std::int64_t>(n);
    while (n > 0) {
      const std::size_t k = std::min(n, window_.size() - window_end_);
      std::memcpy(window_.data() + window_end_, run, k);
      window_end_ += k;
      run += k;
      n -= k;
      if (window_end_ == window_.size()) Search(true);
    }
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
  // Shows the line's first bytes after what the output line holds so far,
  // all of them if they fit, else as many as fit before "… (N bytes)";
  // `lf` tells whether its text ends so.
  void ShowLine(bool lf) {
    const std::int64_t length = text_length_ - (lf ? 1 : 0);
    const int room = kColumns - out_.column();
    int all = 0;
    for (std::size_t i = 0; i < shown_length_; ++i) {
      all += GlyphOf(shown_[i], false).columns;
    }
    if (length == static_cast<std::int64_t>(shown_length_) && all <= room) {
      for (std::size_t i = 0; i < shown_length_; ++i) {
        out_.Put(GlyphOf(shown_[i], false));
      }
      out_.EndLine();
      return;
    }
    Words suffix;
    suffix << kEllipsis << " (" << length << " bytes)";
    int columns = ColumnsOf(suffix.text());
    for (std::size_t i = 0; i < shown_length_; ++i) {
      const Glyph glyph = GlyphOf(shown_[i], false);
      if (columns + glyph.columns > room) break;
      out_.Put(glyph);
      columns += glyph.columns;
    }
    out_.Put(suffix.text());
    out_.EndLine();
  }
  void EndLine(bool lf) {
    Search(false);
    ++lines_;
    bare_lfs_ += line_bare_lfs_;
    stray_crs_ += line_stray_crs_;
    if (found_ != 0) {
      const int first = __builtin_ctz(found_) + 1;
      out_.Put("  line ");
      out_.Number(lines_, false);
      out_.Put(" goes, for target ");
      out_.Number(first, false);
      out_.Put(": ");
      ShowLine(lf);
      ++removed_;
      removed_bytes_ += line_bytes_;
      removed_bare_lfs_ += line_bare_lfs_;
      removed_stray_crs_ += line_stray_crs_;
      under_ = lines_;
    } else if (under_ > 0 && starts_blank_) {
      out_.Put("  line ");
      out_.Number(lines_, false);
      out_.Put(" stays, under line ");
      out_.Number(under_, false);
      out_.Put(": ");
      ShowLine(lf);
      ++behind_;
    } else {
      under_ = 0;
    }
    found_ = 0;
    text_length_ = 0;
    shown_length_ = 0;
    line_bytes_ = 0;
    line_bare_lfs_ = 0;
    line_stray_crs_ = 0;
    starts_blank_ = false;
  }

  Screen& out_;
  const TargetTable& targets_;
  // window_[0, window_end_): the line's bytes not yet searched, after the
  // last ones of it that were, which a target may go on from.
  std::array<char, BLOCK_SIZE> window_{};
  std::size_t window_end_ = 0;
  // Each byte shows in a column at least.
  std::array<char, kColumns> shown_{};
  std::size_t shown_length_ = 0;
  std::int64_t text_length_ = 0;  // the line's text so far, its LF too
  std::int64_t line_bytes_ = 0;   // the line's bytes in the file, CRs too
  // The line's LFs without a CR before them, and its CRs without an LF
  // behind them (stray): what the write rule changes.
  std::int64_t line_bare_lfs_ = 0;
  std::int64_t line_stray_crs_ = 0;
  bool cr_ = false;  // the last byte was a CR
  bool starts_blank_ = false;
  std::uint32_t found_ = 0;  // bit i: target i is in the line
  bool text_ended_ = false;
  std::int64_t text_bytes_ = 0;  // the bytes in front of the Ctrl-Z
  std::int64_t lines_ = 0;
  std::int64_t removed_ = 0;
  std::int64_t removed_bytes_ = 0;
  std::int64_t total_bytes_ = 0;
  std::int64_t bare_lfs_ = 0;
  std::int64_t stray_crs_ = 0;
  std::int64_t removed_bare_lfs_ = 0;
  std::int64_t removed_stray_crs_ = 0;
  std::int64_t behind_ = 0;
  std::int64_t under_ = 0;  // the line removed last, while lines under it stay
};

// Says on standard error what went wrong with `file`; returns 1.
int Fail(Screen& err, std::string_view file, std::string_view what) {
  err.Put(kProgram);
  err.Put(": ");
  err.Name(file, 0);
  err.Put(": ");
  err.Put(what);
  err.EndLine();
  (void)err.Flush();
  return 1;
}

// Says on standard error what went wrong, as korvelan says it under its
// message (the file and the system's reason); returns 1.
int Fail(Screen& err, const Reason& reason) {
  err.Put(kProgram);
  err.Put(": ");
  err.Name(reason.text(), 0);
  err.EndLine();
  (void)err.Flush();
  return 1;
}

// The status once all is shown: a closed pipe ends the preview quietly, a
// failed write with a message.
int Finish(Screen& out, Screen& err, int status) {
  if (out.Flush()) return status;
  if (out.error() == EPIPE) return PREVIEW_PIPE_CLOSED;
  return Fail(err, "standard output", "write error");
}

// Shows what --help or --version asks for, if `argument` is one of them.
bool AnswersOption(std::string_view argument, Screen& out) {
  if (argument == "--help" || argument == "-h") {
    out.Put(kUsage);
    return true;
  }
  if (argument == "--version") {
    out.Put(kProgram);
    out.Put(" ");
    out.Put(VERSION);
    out.EndLine();
    return true;
  }
  return false;
}

// Shows each line that `list_fd` reads as korvelan would judge it; 0, or
// the error of a read that failed. Stops at once when the output fails.
int ShowLines(Host& host, int list_fd, const TargetTable& targets,
              Screen& out) {
  // Its window is a block: static storage, so that a small stack (ulimit
  // -s 64) suffices.
  static std::optional<LineShower> lines;
  lines.emplace(out, targets);
  while (!out.failed()) {
    const ssize_t n =
        host.Read(list_fd, g_list_block.data(), g_list_block.size());
    if (n < 0) {
      const int error = errno;
      lines.reset();
      return error;
    }
    if (n == 0) break;
    lines->Take(g_list_block.data(), static_cast<std::size_t>(n));
  }
  lines->End();
  lines.reset();
  return 0;
}

// Shows the target file of the current directory and loads it into
// *targets: std::nullopt where korvelan would filter the list with them,
// else the preview's exit status.
std::optional<int> ShowTargetFile(Host& host, const ListFile& list, Screen& out,
                                  Screen& err, TargetTable* targets) {
  TargetShower shower(out);
  TargetFile file;
  const TargetFileStatus status = LoadTargetFile(
      host, list.status(), g_target_block, targets, &shower, &file);
  const std::string_view target_name(file.name.data());
  if (status == TargetFileStatus::kNotOpened) {
    Reason reason;
    DescribeOpen(host, file.name.data(), file.trouble, false, &reason);
    return Fail(err, reason);
  }
  if (file.utf16) {
    Paragraph(out,
              Words() << "warning: it is UTF-16 text, which korvelan "
                         "refuses: save it as ANSI or UTF-8",
              2, 4);
  }
  if (file.error != 0) {
    Reason reason;
    reason.SetError(host, target_name, file.error);
    return Finish(out, err, Fail(err, reason));
  }
  if (targets->count() == 0 && !file.utf16) {
    out.Put("  no targets: korvelan keeps every line");
    out.EndLine();
  }
  if (file.is_the_list) {
    out.Put(
        "  warning: it is the list itself, which korvelan refuses to "
        "filter");
    out.EndLine();
  }
  if (status != TargetFileStatus::kLoaded) {
    out.Put("korvelan would refuse these targets and leave the list as it is");
    out.EndLine();
    return Finish(out, err, 0);
  }
  return std::nullopt;
}

}  // namespace

int RunPreview(int argc, char* const* argv, Host& host) {
  if (!OpenStandardDescriptors(host)) return 1;
  // On a terminal each line shows at once.
  Screen out(host, kStdout, g_out_block, host.Isatty(kStdout) == 1);
  Screen err(host, kStderr, g_err_block, true);
  const std::string_view argument = argc == 2 ? argv[1] : "";
  if (AnswersOption(argument, out)) return Finish(out, err, 0);
  if (argc != 2) {
    err.Put(kUsage);
    (void)err.Flush();
    return 1;
  }
  ListFile list(host);
  if (!list.OpenUnlocked(argv[1])) {
    Reason reason;
    DescribeOpen(host, argv[1], list.trouble(), true, &reason);
    return Fail(err, reason);
  }
  // korvelan refuses such a file before it reads its target file.
  if (list.IsArchiveOrProgram()) {
    out.Name(argument, kColumns - 1);
    out.Put(":");
    out.EndLine();
    Paragraph(out,
              Words() << "korvelan would refuse it: it is an archive or a "
                         "program, not a list, and it would be left as it is",
              2, 4);
    return Finish(out, err, 0);
  }
  TargetTable targets;
  if (const std::optional<int> status =
          ShowTargetFile(host, list, out, err, &targets)) {
    return *status;
  }
  if (out.failed()) return Finish(out, err, 1);
  out.Name(argument, kColumns - 1);
  out.Put(":");
  out.EndLine();
  if (const int error = ShowLines(host, list.reader(), targets, out)) {
    Reason reason;
    reason.SetError(host, argument, error);
    return Finish(out, err, Fail(err, reason));
  }
  return Finish(out, err, 0);
}

}  // namespace korvelan
