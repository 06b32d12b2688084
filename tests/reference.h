// A deliberately simple model of the filter, to test the fast one against.

#ifndef KORVELAN_TESTS_REFERENCE_H_
#define KORVELAN_TESTS_REFERENCE_H_

#include <ostream>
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

// The lines of a list as the DOS text rules make them: the text before the
// first Ctrl-Z without its CRs, cut behind each LF.
inline std::vector<std::string> LinesOf(const std::string& list) {
  std::string text;
  for (char c : list.substr(0, list.find('\x1a'))) {
    if (c != '\r') text += c;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The list after filtering, with the lines that `keep` (given each line and
// its number, from 1) keeps written with CR LF, then the raw bytes from the
// first Ctrl-Z on.
template <typename Keep>
std::string ReferenceKeep(const std::string& list, Keep keep) {
  std::string out;
  const std::vector<std::string> lines = LinesOf(list);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!keep(lines[i], i + 1)) continue;
    for (char c : lines[i]) {
      if (c == '\n') out += '\r';
      out += c;
    }
  }
  const std::size_t ctrl_z = list.find('\x1a');
  if (ctrl_z != std::string::npos) out += list.substr(ctrl_z);
  return out;
}

// The list after filtering, one line at a time: each line without a target
// written with CR LF, then the raw bytes from the first Ctrl-Z on.
inline std::string ReferenceFilter(const std::string& list,
                                   const std::vector<std::string>& targets) {
  return ReferenceKeep(list, [&](const std::string& line, std::size_t) {
    return NaiveFind(line, targets) == line.size();
  });
}

// How many lines the list's text holds, how many of them hold a target,
// and those lines' bytes in the list, CRs and all: each line's bytes run
// from just behind the LF before it to its LF, up to the first Ctrl-Z.
struct Counts {
  long long lines = 0;
  long long dropped_lines = 0;
  long long dropped_bytes = 0;
  bool operator==(const Counts&) const = default;
  friend void PrintTo(const Counts& c, std::ostream* os) {
    *os << c.dropped_lines << " of " << c.lines << " lines (" << c.dropped_bytes
        << " bytes)";
  }
};

inline Counts ReferenceCounts(const std::string& list,
                              const std::vector<std::string>& targets) {
  Counts counts;
  const std::string raw = list.substr(0, list.find('\x1a'));
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t lf = raw.find('\n', start);
    const std::size_t end = lf == std::string::npos ? raw.size() : lf + 1;
    std::string text;
    for (std::size_t i = start; i < end; ++i) {
      if (raw[i] != '\r') text += raw[i];
    }
    // A line of CRs alone is none: no byte of it is text.
    if (!text.empty()) {
      ++counts.lines;
      if (NaiveFind(text, targets) != text.size()) {
        ++counts.dropped_lines;
        counts.dropped_bytes += static_cast<long long>(end - start);
      }
    }
    start = end;
  }
  return counts;
}

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_REFERENCE_H_
