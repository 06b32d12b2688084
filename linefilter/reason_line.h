// What went wrong with which file, and why, in the words of the system:
// the line korvelan writes under a message, and the preview's errors.

#ifndef KORVELAN_LINEFILTER_REASON_LINE_H_
#define KORVELAN_LINEFILTER_REASON_LINE_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "host/host.h"
#include "trusted_open.h"

namespace korvelan {

/// The line under a message that says what went wrong with which file and
/// why: "FILES.BBS: No such file or directory". A name is shown with its
/// control bytes as ^X, so that none reaches a terminal as a control
/// sequence (a folder's or a file's name may be another user's). Text
/// beyond 3 * PATH_SIZE bytes is dropped.
class Reason {
 public:
  bool empty() const { return size_ == 0; }
  std::string_view text() const { return {text_.data(), size_}; }
  void Clear() { size_ = 0; }
  // `who`, a name, then ": " and `why`.
  void Set(std::string_view who, std::string_view why) {
    size_ = 0;
    // An empty name, as an unset variable in a crontab gives, as a shell
    // writes it.
    if (who.empty()) {
      Add("\"\"");
    } else {
      Name(who);
    }
    Add(": ");
    Add(why);
  }
  // `who` and the system's text for `error`.
  void SetError(Host& host, std::string_view who, int error) {
    std::array<char, 256> why;
    if (host.ErrorText(error, why.data(), why.size()) != 0) why[0] = '\0';
    Set(who, why.data());
  }
  void Add(std::string_view text) {
    for (const char c : text) Put(c);
  }
  /// Adds `name` as a terminal may show it: control bytes as ^X, a UTF-8
  /// character as itself unless it is a C1 control or an invisible mark,
  /// and any other byte as \xNN.
  void Name(std::string_view name);

 private:
  void Put(char c) {
    if (size_ < text_.size()) text_[size_++] = c;
  }
  std::array<char, 3 * PATH_SIZE> text_;
  std::size_t size_ = 0;
};

/// Sets *reason to why a file could not be opened: `trouble` of the file
/// `who`, the list (`list`) or else the target file, which is looked up
/// in the current directory.
void DescribeOpen(Host& host, const char* who, const OpenTrouble& trouble,
                  bool list, Reason* reason);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_REASON_LINE_H_
