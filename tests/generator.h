// Random lists and target sets for the differential tests: realistic ones
// and hostile ones, which make a prefilter's candidates come at nearly
// every byte, and switch between such regions and plain text.

#ifndef KORVELAN_TESTS_GENERATOR_H_
#define KORVELAN_TESTS_GENERATOR_H_

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "targets.h"
#include "text/text_stream.h"

namespace korvelan::testing {

// Bytes that make lines, line breaks, CR trouble and target hits likely.
inline const std::string kAlphabet =
    std::string("ABCab \r\n\x1a\xcd\t", 11) + std::string(1, '\0');
inline const std::string kTargetAlphabet =
    std::string("ABCab \xcd\t", 8) + std::string(1, '\0');

// `targets` as a target file: one a line, each ended by CR LF.
inline std::string TargetFile(const std::vector<std::string>& targets) {
  std::string file;
  for (const std::string& target : targets) file += target + "\r\n";
  return file;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t Uniform(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }

  // A line body of `length` bytes; CRs and Ctrl-Z only now and then.
  std::string Body(std::size_t length, const std::string& letters) {
    std::string body;
    for (std::size_t i = 0; i < length; ++i) {
      char c = letters[Uniform(0, letters.size() - 1)];
      if ((c == '\r' || c == '\x1a' || c == '\n') && Uniform(0, 30) != 0) {
        c = 'a';
      }
      body += c;
    }
    return body;
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    const std::size_t count =
        Uniform(0, 3) == 0 ? Uniform(0, 20) : Uniform(1, 6);
    for (std::size_t i = 0; i < count; ++i) {
      std::string target =
          Body(Uniform(1, Uniform(0, 3) == 0 ? 19 : 4), kTargetAlphabet);
      // Prefixes and overlaps of one another.
      if (!targets.empty() && Uniform(0, 3) == 0) {
        const std::string& other = targets[Uniform(0, targets.size() - 1)];
        target = other.substr(0, Uniform(1, other.size())) + target;
        target.resize(std::min<std::size_t>(target.size(), 19));
      }
      targets.push_back(target);
    }
    return targets;
  }

  // A list of lines of every kind, some near or beyond a block's size, with
  // targets planted at block borders.
  std::string List(const std::vector<std::string>& targets) {
    std::string list;
    const std::size_t lines = Uniform(0, 400);
    for (std::size_t i = 0; i < lines; ++i) {
      std::size_t length = Uniform(0, 120);
      switch (Uniform(0, 100)) {
        case 0:
          length = Uniform(BLOCK_SIZE - 40, BLOCK_SIZE + 40);
          break;
        case 1:
          length = Uniform(0, 3 * BLOCK_SIZE);
          break;
        case 2:
          length = Uniform(300, 5000);
          break;
        default:
          break;
      }
      list += Body(length, kAlphabet);
      if (!targets.empty() && Uniform(0, 6) == 0) {
        // Put a target where a block border falls, or anywhere.
        const std::string& target = targets[Uniform(0, targets.size() - 1)];
        const std::size_t border =
            (list.size() / BLOCK_SIZE + 1) * BLOCK_SIZE - Uniform(0, 20);
        if (border > list.size() && border - list.size() < 200) {
          list += Body(border - list.size(), "Bb ");
        }
        list += target;
      }
      switch (Uniform(0, 9)) {
        case 0:
          list += "\n";
          break;
        case 1:
          list += "\r\r\n";
          break;
        case 2:
          break;  // runs on into the next line
        default:
          list += "\r\n";
          break;
      }
    }
    if (Uniform(0, 8) == 0)
      list += "\x1a" + Body(Uniform(0, 3 * BLOCK_SIZE), kAlphabet);
    return list;
  }

  // Targets that make a prefilter propose candidates nearly everywhere in
  // the text that HostileText makes for them, of one of these kinds:
  // repeated bytes with another last byte; prefixes, suffixes and middles
  // of one string; many targets behind one shared prefix; one-byte
  // targets; 20 targets of 19 bytes; and NUL among few other bytes.
  std::vector<std::string> HostileTargets() {
    std::vector<std::string> targets;
    const std::string bytes = std::string("ab\xcd ", 4) + std::string(1, '\0');
    const auto byte = [&] { return bytes[Uniform(0, bytes.size() - 1)]; };
    switch (Uniform(0, 5)) {
      case 0: {  // aaab, aaaaaaac, ...
        const char repeated = byte();
        for (std::size_t n = Uniform(1, 8); n > 0; --n) {
          char last = byte();
          if (Uniform(0, 4) != 0 && last == repeated) last = 'z';
          targets.push_back(std::string(Uniform(1, 18), repeated) + last);
        }
        break;
      }
      case 1: {  // pieces of one string
        const std::string whole = Body(Uniform(2, 19), kTargetAlphabet);
        for (std::size_t n = Uniform(1, 12); n > 0; --n) {
          const std::size_t from = Uniform(0, whole.size() - 1);
          targets.push_back(
              whole.substr(from, Uniform(1, whole.size() - from)));
        }
        break;
      }
      case 2: {  // one shared prefix
        const std::string prefix = Body(Uniform(2, 8), kTargetAlphabet);
        for (std::size_t n = Uniform(2, 20); n > 0; --n) {
          targets.push_back(
              (prefix + Body(Uniform(1, 19), kTargetAlphabet)).substr(0, 19));
        }
        break;
      }
      case 3:  // one-byte targets
        for (std::size_t n = Uniform(1, 20); n > 0; --n) {
          targets.push_back(std::string(1, byte()));
        }
        break;
      case 4:  // the most and the longest
        for (std::size_t n = 0; n < MAX_TARGETS; ++n) {
          targets.push_back(Body(TARGET_SIZE - 1, "ab"));
        }
        break;
      default:  // NUL among few others
        for (std::size_t n = Uniform(1, 6); n > 0; --n) {
          targets.push_back(Body(Uniform(1, 5), std::string("a\0", 2)));
        }
        break;
    }
    targets.resize(std::min<std::size_t>(targets.size(), MAX_TARGETS));
    return targets;
  }

  // About `size` bytes that switch between regions of near misses for
  // `targets` (each target but its last byte, over and over, and runs of
  // the first byte), which make candidates come at nearly every byte, and
  // plain lines, with a real target now and then. Regions are from a few
  // bytes to several hundred KiB long, so that they change inside a block
  // and across blocks, and outlast a matcher's span.
  std::string HostileText(const std::vector<std::string>& targets,
                          std::size_t size) {
    std::string text;
    while (text.size() < size) {
      const std::size_t region =
          Uniform(0, 3) == 0 ? Uniform(1, 64) : Uniform(1000, 300 * 1024);
      const std::size_t end = text.size() + region;
      if (targets.empty() || Uniform(0, 2) == 0) {
        while (text.size() < end) {
          text += Body(Uniform(0, 120), kAlphabet) + "\r\n";
        }
        continue;
      }
      while (text.size() < end) {
        const std::string& target = targets[Uniform(0, targets.size() - 1)];
        switch (Uniform(0, 40)) {
          case 0:
            text += target;  // a real hit
            break;
          case 1:
            text += "\r\n";
            break;
          case 2:
            text += std::string(Uniform(1, 3000), target[0]);
            break;
          default:
            text += target.substr(0, target.size() - 1);
            break;
        }
      }
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

// The targets that RealisticList plants.
inline const std::vector<std::string> kRealisticTargets = {
    "REMOVED", "COMMERCIAL", "WAREZ"};
// kRealisticTargets as a target file.
inline const char kRealisticTargetFile[] = "REMOVED\r\nCOMMERCIAL\r\nWAREZ\r\n";

// A realistic list of about `size` bytes, CR LF: a file name, size and date
// and a few words a line, and in one line of 25 one of kRealisticTargets.
inline std::string RealisticList(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"shareware", "game", "utility", "VGA",
                                       "for",       "the",  "modem",   "door"};
  std::mt19937 random(seed);
  std::string list;
  char head[64];
  for (int i = 0; list.size() < size; ++i) {
    std::snprintf(head, sizeof head, "FILE%05d.ZIP  %6d  01-02-93 ", i % 100000,
                  static_cast<int>(random() % 999999));
    list += head;
    for (int w = 2 + random() % 6; w > 0; --w) {
      list += ' ';
      list += kWords[random() % 8];
    }
    if (random() % 25 == 0) list += " " + kRealisticTargets[random() % 3];
    list += "\r\n";
  }
  return list;
}

// Targets and a list for them.
struct ListSample {
  std::vector<std::string> targets;
  std::string list;
};

// For differential runs of the whole program: a realistic list, or one
// seed in four a hostile one of 200 KB. A target of spaces and tabs alone,
// which the program refuses, has its first byte made a letter.
inline ListSample MixedSample(unsigned seed) {
  Generator generate(seed);
  ListSample sample;
  const bool hostile = seed % 4 == 3;
  sample.targets = hostile ? generate.HostileTargets() : generate.Targets();
  for (std::string& target : sample.targets) {
    if (target.find_first_not_of(" \t") == std::string::npos) target[0] = 'a';
  }
  sample.list = hostile ? generate.HostileText(sample.targets, 200000)
                        : generate.List(sample.targets);
  return sample;
}

}  // namespace korvelan::testing

#endif  // KORVELAN_TESTS_GENERATOR_H_
