// The scanner's CPU time on a list in memory, searched as the list filter
// searches it: a block of BLOCK_SIZE bytes at a time, each region of whole
// lines from its start to its last LF, the search going on behind the line
// of each target found, and a line longer than a block searched once a
// block with the last bytes of the part before it. Nothing is read from or
// written to a file while the clock runs, so the figures are what the scan
// policy moves and nothing else.
//
//     scan_cost LIST CFG [ROUNDS]
//
// LIST and CFG as genlist (or mixlist.py) writes them. Prints the number of
// lines that hold a target (the same for every build and policy: a check)
// and the CPU time of the scan per byte, the least and the median over
// ROUNDS rounds (default 7), each with a fresh scanner. The CMake build puts
// one program per deliverable in BUILD/bench/: scan_cost_krvl86 and
// scan_cost_krvl286. See NOTES.md for how the scan policy was measured.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "match/scan.h"
#include "targets.h"
#include "text/text_stream.h"

namespace {

using korvelan::AfterFirstLf;
using korvelan::AfterLastLf;
using korvelan::BLOCK_SIZE;
using korvelan::LF;
using korvelan::TargetScanner;
using korvelan::TargetTable;

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "scan_cost: cannot read %s\n", path);
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The targets of a target file: its lines without CRs, blank ones skipped.
TargetTable LoadTable(const std::string& cfg) {
  TargetTable table;
  std::string line;
  for (const char c : cfg + "\n") {
    if (c == korvelan::CR) continue;
    if (c != LF) {
      line += c;
      continue;
    }
    if (!line.empty() && table.count() < korvelan::MAX_TARGETS) {
      table.Add(line.substr(0, korvelan::TARGET_SIZE - 1));
    }
    line.clear();
  }
  return table;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The lines found to hold a target, searching text[0, size) as the filter
// does. Not inlined, so that callgrind can count it alone
// (--toggle-collect='*ScanAsTheFilter*').
[[gnu::noinline]] std::size_t ScanAsTheFilter(TargetScanner& scanner,
                                              const char* text,
                                              std::size_t size,
                                              std::size_t context) {
  std::size_t hits = 0;
  std::size_t line = 0;    // the start of the line in hand
  std::size_t search = 0;  // where its search starts (a spilled line's
                           // context, or the line's start)
  bool dropping = false;   // the line in hand holds a target
  for (std::size_t fresh = 0; fresh < size;) {
    const std::size_t end = std::min(size, fresh + BLOCK_SIZE);
    if (dropping) {
      const std::size_t next = AfterFirstLf(text, fresh, end);
      if (next == end && end < size) {
        fresh = end;
        continue;
      }
      dropping = false;
      line = search = next;
    }
    const std::size_t stop = end == size ? size : AfterLastLf(text, line, end);
    if (stop <= line) {
      // No LF in the block: a line longer than a block is searched once a
      // block, when more than a block is in hand.
      if (end - line > BLOCK_SIZE || end - search > BLOCK_SIZE) {
        if (scanner.Find(text + search, end - search) != end - search) {
          ++hits;
          dropping = true;
        } else {
          search = end - std::min(context, end - search);
        }
        line = end;
      }
      fresh = end;
      continue;
    }
    korvelan::ForEachLineWithATarget(scanner, text, search, stop,
                                     [&](std::size_t, std::size_t) {
                                       ++hits;
                                       return true;
                                     });
    line = search = stop;
    fresh = end;
  }
  return hits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scan_cost LIST CFG [ROUNDS]\n");
    return 2;
  }
  std::string text = ReadAll(argv[1]);
  const std::size_t size = korvelan::TextEnd(text.data(), text.size());
  text.resize(size);
  text.append(korvelan::SCAN_SLACK, '\0');
  const TargetTable table = LoadTable(ReadAll(argv[2]));
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const std::size_t context = table.longest() > 0 ? table.longest() - 1 : 0;

  static std::optional<TargetScanner> scanner;
  std::vector<double> times;
  std::size_t hits = 0;
  for (int round = 0; round < rounds; ++round) {
    scanner.emplace(table);
    const double start = CpuSeconds();
    hits = ScanAsTheFilter(*scanner, text.data(), size, context);
    times.push_back(CpuSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  std::printf("hits %zu min %.4f median %.4f ns/byte\n", hits,
              times.front() / size * 1e9, times[times.size() / 2] / size * 1e9);
  return 0;
}
