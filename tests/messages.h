// What korvelan writes on standard output, byte for byte.

#ifndef KORVELAN_TESTS_MESSAGES_H_
#define KORVELAN_TESTS_MESSAGES_H_

#include <string>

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

inline const std::string kUsage = Shown(
    "\n\nThis program strips targeted lines from a PCBFILES.LST file\n\n"
    "Run it by typing:  KORVELAN <filename>\n\n"
    "where <filename> is the name of the PCBFILES.LST to strip.\n\n");
inline const std::string kListOpen =
    Shown("unable to open specified PCBFILES.LST file");
inline const std::string kTargetFileOpen = Shown(
    "unable to open KORVELAN.CFG file!!\n"
    "It must be located in the same directory as KORVELAN.EXE\n");
inline const std::string kTargetTooLong =
    Shown("a target in KORVELAN.CFG is longer than 19 bytes");
inline const std::string kTargetFileRead =
    Shown("unable to read KORVELAN.CFG file");
inline const std::string kTargetBlank =
    Shown("a target in KORVELAN.CFG is only spaces or tabs");
inline const std::string kTargetUtf16 =
    Shown("KORVELAN.CFG is UTF-16 text: save it as ANSI or UTF-8");
inline const std::string kListIsTargetFile =
    Shown("the list cannot be KORVELAN.CFG");
inline const std::string kTempOpen =
    Shown("unable to open temporary STRIP$$$.$$$ file");
inline const std::string kBanner =
    Shown("\n\nKorvelan v" + std::string(VERSION) +
          "\n"
          "Removes every line that holds a target from a board's file list\n"
          "The list is rewritten in place, whole or not at all\n"
          "s t r i p p i n g..... please wait");
inline const std::string kListRead =
    kBanner + Shown("unable to read specified PCBFILES.LST file");
inline const std::string kTempWrite =
    kBanner + Shown("unable to write temporary STRIP$$$.$$$ file");
inline const std::string kNotReplaced =
    kBanner + Shown(
                  "unable to replace specified PCBFILES.LST file\n"
                  "it is left as it was");
inline const std::string kKeptChanging =
    kBanner +
    Shown("specified PCBFILES.LST file kept changing; it is left as it was");
inline const std::string kBeingFiltered =
    Shown("specified PCBFILES.LST file is being filtered by another run; it "
          "is left as it was");
inline const std::string kHeldOpen =
    kBanner + Shown(
                  "specified PCBFILES.LST file is held open for writing by "
                  "another program; it is left as it was");
inline const std::string kFinished =
    kBanner + Shown("\n\nKORVELAN finished...\n\n");

// The name of the temporary file of old, in the current directory, which
// no run uses any more.
inline const char kOldTemp[] = "strip$$$.$$$";

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_MESSAGES_H_
