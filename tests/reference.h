// A deliberately simple model of the filter, to test the fast one against.

#ifndef KORVELAN_TESTS_REFERENCE_H_
#define KORVELAN_TESTS_REFERENCE_H_

#include <string>
#include <string_view>
#include <vector>

namespace korvelan::testing {

// Whether `target` occurs in `text` at `p`.
inline bool NaiveAt(std::string_view text, std::size_t p,
                    std::string_view target) {
  if (p + target.size() > text.size()) return false;
  std::size_t k = 0;
  while (k < target.size() && text[p + k] == target[k]) ++k;
  return k == target.size();
}

// The first position in `text` at which any of `targets` occurs, by trying
// every position; text.size() if none does.
inline std::size_t NaiveFind(std::string_view text,
                             const std::vector<std::string>& targets) {
  for (std::size_t p = 0; p < text.size(); ++p) {
    for (const std::string& target : targets) {
      if (NaiveAt(text, p, target)) return p;
    }
  }
  return text.size();
}

// The list after filtering, one line at a time: the text before the first
// Ctrl-Z without its CRs, each line without a target written with CR LF,
// then the raw bytes from the Ctrl-Z on.
inline std::string ReferenceFilter(const std::string& list,
                                   const std::vector<std::string>& targets) {
  const std::size_t ctrl_z = list.find('\x1a');
  std::string text;
  for (char c : list.substr(0, ctrl_z)) {
    if (c != '\r') text += c;
  }
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    const std::string_view line(text.data() + start, end - start);
    if (NaiveFind(line, targets) == line.size()) {
      for (char c : line) {
        if (c == '\n') out += '\r';
        out += c;
      }
    }
    start = end;
  }
  if (ctrl_z != std::string::npos) out += list.substr(ctrl_z);
  return out;
}

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_REFERENCE_H_
