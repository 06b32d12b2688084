// Writes a deterministic, realistic board file list, and target files that
// drop a few percent of its lines.
//
//   genlist BYTES SEED STYLE LIST CONFIG_PREFIX
//
// STYLE is "crlf" (CR LF line breaks), "lf" (LF only, with stray CRs) or
// "long" (CR LF, lines of up to 200,000 characters). CONFIG_PREFIX gets
// the suffixes "-1.cfg", "-5.cfg" and "-20.cfg" (CR LF, for korvelan) and
// "-1.pat", "-5.pat", "-20.pat" (LF, for grep -F -f).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// splitmix64: the same stream on every machine and library.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return Next() % n; }
  bool OneIn(std::size_t n) { return Below(n) == 0; }
};

// Realistic reasons an operator strips entries; none occurs in the words
// below, so a line holds one only where it is planted.
const char* const kTargets[] = {
    "REMOVED BY REQUEST",
    "COMMERCIAL",
    "(uploaded by SYSOP)",
    "DOOM2",
    "** PIRATED **",
    "WAREZ",
    "CRACKED",
    "NOT FOR BBS",
    "ADULTS ONLY",
    "XXX",
    "BETA ONLY",
    "PRIVATE",
    "BAD CRC",
    "VIRUS",
    "TROJAN",
    "DO NOT GET",
    "NO LONGER SUPPORTED",
    "DUPLICATE",
    "OBSOLETE",
    "EXPIRED",
};

const char* const kNames[] = {
    "GAMES", "UTIL",  "TERM",  "MODEM", "EDIT", "PAK",  "ARC",  "BBS",  "DOOR",
    "QWK",   "FONT",  "SND",   "GIF",   "VGA",  "DISK", "TOOL", "MATH", "CHESS",
    "STAR",  "SPACE", "TETRA", "MAZE",  "CARD", "GOLF", "FISH", "ZAP"};
const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "ARC", "ZOO"};
const char* const kWords[] = {
    "shareware", "game",      "utility",    "for",       "the",      "and",
    "with",      "a",         "of",         "v1.0",      "v2.1",     "v3.02",
    "Sound",     "Blaster",   "support",    "EGA",       "CGA",      "mouse",
    "joystick",  "demo",      "registered", "version",   "new",      "fast",
    "small",     "menu",      "driven",     "file",      "manager",  "text",
    "editor",    "door",      "program",    "adventure", "strategy", "arcade",
    "puzzle",    "board",     "Ham",        "radio",     "logger",   "Fido",
    "mailer",    "tosser",    "offline",    "reader",    "archive",  "viewer",
    "disk",      "cataloger", "screen",     "saver",     "ANSI",     "graphics",
    "Turbo",     "Pascal",    "source",     "included",  "by",       "John",
    "Q.",        "Public",    "1993",       "1994",      "freeware", "needs",
    "286",       "386",       "640K"};

template <std::size_t N>
const char* Pick(Random& random, const char* const (&words)[N]) {
  return words[random.Below(N)];
}

void AddWords(Random& random, std::string& line, std::size_t width) {
  while (line.size() < width) {
    line += ' ';
    line += Pick(random, kWords);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: genlist BYTES SEED crlf|lf|long LIST PREFIX\n");
    return 2;
  }
  const std::uint64_t size = std::strtoull(argv[1], nullptr, 10);
  Random random{std::strtoull(argv[2], nullptr, 10)};
  const std::string style = argv[3];
  const bool lf_only = style == "lf";
  const bool long_lines = style == "long";
  std::FILE* list = std::fopen(argv[4], "wb");
  if (list == nullptr) return 1;
  static char buffer[1 << 20];
  std::setvbuf(list, buffer, _IOFBF, sizeof buffer);

  std::uint64_t written = 0;
  int area = 0;
  std::string line;
  auto put = [&](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), list);
    const char* end = lf_only ? "\n" : "\r\n";
    std::fputs(end, list);
    written += text.size() + std::strlen(end);
  };
  while (written < size) {
    if (random.OneIn(400)) {
      // An area header in code page 437 box drawing.
      char title[80];
      std::snprintf(title, sizeof title, "  Area %d: %s files", ++area,
                    Pick(random, kNames));
      line = "\xc9" + std::string(44, '\xcd') + "\xbb";
      put(line);
      line = "\xba" + std::string(title);
      line.resize(45, ' ');
      line += "\xba";
      put(line);
      line = "\xc8" + std::string(44, '\xcd') + "\xbc";
      put(line);
    }
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s%u.%s", Pick(random, kNames),
                  static_cast<unsigned>(random.Below(1000)),
                  Pick(random, kExtensions));
    char head[96];
    std::snprintf(head, sizeof head, "%-12s %7u  %02u-%02u-9%u ", entry,
                  static_cast<unsigned>(1000 + random.Below(999000)),
                  static_cast<unsigned>(1 + random.Below(12)),
                  static_cast<unsigned>(1 + random.Below(28)),
                  static_cast<unsigned>(random.Below(6)));
    line = head;
    std::size_t width = 40 + random.Below(39);  // 40 to 78 characters
    if (random.OneIn(40)) width = 80 + random.Below(120);  // over 79
    if (long_lines)
      width = 100 + random.Below(random.OneIn(50) ? 200000 : 3000);
    AddWords(random, line, width);
    if (random.OneIn(25)) {
      // About 4 percent of the entries hold a target somewhere.
      const std::string target = Pick(random, kTargets);
      const std::size_t at = 35 + random.Below(line.size() - 34);
      line.insert(at, " " + target + " ");
    }
    if (lf_only && random.OneIn(200)) line.insert(10 + random.Below(20), "\r");
    put(line);
    if (random.OneIn(6)) {
      // Continuation lines, in either of the usual forms.
      line = random.OneIn(2) ? std::string(31, ' ') + "|" : "    ";
      AddWords(random, line, 40 + random.Below(30));
      put(line);
    }
  }
  if (std::fclose(list) != 0) return 1;

  for (int count : {1, 5, 20}) {
    for (const char* kind : {"cfg", "pat"}) {
      const std::string path =
          std::string(argv[5]) + "-" + std::to_string(count) + "." + kind;
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) return 1;
      for (int i = 0; i < count; ++i) {
        std::fprintf(out, "%s%s", kTargets[i],
                     std::strcmp(kind, "cfg") == 0 ? "\r\n" : "\n");
      }
      if (std::fclose(out) != 0) return 1;
    }
  }
  return 0;
}
