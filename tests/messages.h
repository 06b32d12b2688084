// What korvelan writes on standard output, byte for byte.

#ifndef KORVELAN_TESTS_MESSAGES_H_
#define KORVELAN_TESTS_MESSAGES_H_

#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "version.h"

namespace korvelan::testing {

// `text` under the DOS write rule.
inline std::string Dos(const std::string& text) {
  std::string bytes;
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// A message as it appears: its text, one more line break, CR LF for LF.
inline std::string Shown(const std::string& text) { return Dos(text + "\n"); }

// What a run writes: `head`, then one line that says which file and why
// ("NOPE: No such file or directory", for messages that name a file) or
// what the run did (before the finished message), then `tail`; or, where
// no such line comes, exactly `head`. A test that cares what the line says
// asks for it (Because, Saying).
class Output {
 public:
  // Exactly `bytes`.
  Output(const std::string& bytes) : head_(bytes), lined_(false) {}  // NOLINT
  Output(const char* bytes) : Output(std::string(bytes)) {}          // NOLINT
  // `head`, a line, `tail`; the line holds `holds` (anywhere) if given.
  static Output Lined(const std::string& head, const std::string& tail,
                      const std::string& holds = "") {
    Output output(head);
    output.lined_ = true;
    output.tail_ = tail;
    output.holds_ = holds;
    return output;
  }
  // The same, with a line that is exactly `line`.
  Output Because(const std::string& line) const {
    Output output = *this;
    output.exact_ = line;
    output.holds_.clear();
    return output;
  }
  // The same, with a line that holds `text`.
  Output Saying(const std::string& text) const {
    Output output = *this;
    output.holds_ = text;
    return output;
  }

  bool Matches(const std::string& out) const {
    if (!lined_) return out == head_;
    const std::string end = "\r\n" + tail_;
    if (out.size() < head_.size() + end.size() ||
        out.compare(0, head_.size(), head_) != 0 ||
        out.compare(out.size() - end.size(), end.size(), end) != 0) {
      return false;
    }
    const std::string line =
        out.substr(head_.size(), out.size() - head_.size() - end.size());
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    if (!exact_.empty()) return line == exact_;
    return holds_.empty() || line.find(holds_) != std::string::npos;
  }
  friend bool operator==(const std::string& out, const Output& expected) {
    return expected.Matches(out);
  }
  friend bool operator!=(const std::string& out, const Output& expected) {
    return !expected.Matches(out);
  }
  friend void PrintTo(const Output& o, std::ostream* os) {
    *os << ::testing::PrintToString(o.head_);
    if (!o.lined_) return;
    *os << " + a line";
    if (!o.exact_.empty()) *os << " " << ::testing::PrintToString(o.exact_);
    if (!o.holds_.empty())
      *os << " holding " << ::testing::PrintToString(o.holds_);
    *os << " + " << ::testing::PrintToString("\r\n" + o.tail_);
  }

 private:
  std::string head_;
  bool lined_ = false;
  std::string tail_;
  std::string holds_;
  std::string exact_;
};

inline const std::string kUsage = Shown(
    "\n\nThis program strips targeted lines from a PCBFILES.LST file\n\n"
    "Run it by typing:  KORVELAN <filename>\n\n"
    "where <filename> is the name of the PCBFILES.LST to strip.\n\n");
// What --help shows: the usage text, and one line more.
inline const std::string kHelp = Shown(
    "\n\nThis program strips targeted lines from a PCBFILES.LST file\n\n"
    "Run it by typing:  KORVELAN <filename>\n\n"
    "where <filename> is the name of the PCBFILES.LST to strip.\n\n\n"
    "korvelan-preview LIST shows what a run would remove, and changes nothing");
inline const Output kListOpen =
    Output::Lined(Shown("unable to open specified PCBFILES.LST file"), "");
inline const std::string kNoOptions = Shown(
    "korvelan takes no options: korvelan-preview LIST shows what a run "
    "would remove");
inline const std::string kNotAList = Shown(
    "specified PCBFILES.LST file is an archive or a program, not a "
    "list; it is left as it was");
inline const Output kTargetFileOpen = Output::Lined(
    Dos("unable to open KORVELAN.CFG file!!\n"
        "It must be located in the same directory as KORVELAN.EXE\n"),
    "\r\n");
inline const std::string kTargetTooLong =
    Shown("a target in KORVELAN.CFG is longer than 19 bytes");
inline const Output kTargetFileRead =
    Output::Lined(Shown("unable to read KORVELAN.CFG file"), "");
inline const std::string kTargetBlank =
    Shown("a target in KORVELAN.CFG is only spaces or tabs");
inline const std::string kTargetUtf16 =
    Shown("KORVELAN.CFG is UTF-16 text: save it as ANSI or UTF-8");
inline const std::string kListIsTargetFile =
    Shown("the list cannot be KORVELAN.CFG");
inline const Output kTempOpen =
    Output::Lined(Shown("unable to open temporary STRIP$$$.$$$ file"), "");
inline const std::string kBanner =
    Shown("\n\nKorvelan v" + std::string(VERSION) +
          "\n"
          "Removes every line that holds a target from a board's file list\n"
          "The list is rewritten in place, whole or not at all\n"
          "s t r i p p i n g..... please wait");
inline const Output kListRead = Output::Lined(
    kBanner + Shown("unable to read specified PCBFILES.LST file"), "");
inline const Output kTempWrite = Output::Lined(
    kBanner + Shown("unable to write temporary STRIP$$$.$$$ file"), "");
inline const Output kNotReplaced = Output::Lined(
    kBanner + Shown("unable to replace specified PCBFILES.LST file\n"
                    "it is left as it was"),
    "");
inline const std::string kKeptChanging =
    kBanner +
    Shown("specified PCBFILES.LST file kept changing; it is left as it was");
inline const std::string kBeingFiltered = Shown(
    "specified PCBFILES.LST file is being filtered by another run; it "
    "is left as it was");
inline const std::string kHeldOpen =
    kBanner + Shown(
                  "specified PCBFILES.LST file is held open for writing by "
                  "another program; it is left as it was");
// The finished message, after the banner, and the line before it that
// says what the run did ("4 of 16 lines removed (298 bytes)").
inline const Output kFinished =
    Output::Lined(kBanner + Dos("\n\n"), Dos("KORVELAN finished...\n\n\n"));

// The name of the temporary file of old, in the current directory, which
// no run uses any more.
inline const char kOldTemp[] = "strip$$$.$$$";

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_MESSAGES_H_
