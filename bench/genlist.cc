// Writes one shape of the benchmark: a deterministic board file list and its
// targets, the same bytes on every machine for the same size and seed.
//
//   genlist --shapes
//       prints the table of shapes, one a line, tab-separated:
//       NAME BREAKS CHECK SCALE KIND ABOUT
//   genlist SHAPE BYTES SEED LIST CFG PAT
//       writes the list (about BYTES bytes) to LIST, the targets for
//       korvelan.cfg (CR LF) to CFG, and the same targets for the peers'
//       -f option (LF) to PAT.
//
// BREAKS is "crlf" or "lf". CHECK tells run.py how korvelan's output relates
// to grep's on that shape: "exact"; "lf" (grep's LF become CR LF); "lf-cr"
// (grep keeps the stray CRs that korvelan drops); "eof" (grep ends the bytes
// behind the Ctrl-Z with an LF of its own). SCALE is the share of the run's
// size that the shape's list takes. KIND is "realistic" for a list as an
// operator has it (the realistic text and targets, whatever its line breaks
// or size) and "stress" for a shape made to stress a part of the program;
// run.py's goals against the floor depend on it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Strings are built with append() throughout: GCC 12 warns falsely
// (-Wrestrict) inside libstdc++'s operator+ at some inlining levels.

namespace {

using Targets = std::vector<std::string>;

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
  bool PerMille(std::size_t n) { return Below(1000) < n; }
};

// Realistic reasons an operator strips entries; none occurs in the words
// below, so a line holds one only where it is planted.
const Targets kRealistic = {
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
const std::string& Pick(Random& random, const Targets& targets) {
  return targets[random.Below(targets.size())];
}

// Everything a shape writes goes through here, so that the size and the
// line breaks are kept in one place.
class Writer {
 public:
  Writer(std::FILE* file, bool crlf, std::uint64_t size)
      : file_(file), crlf_(crlf), size_(size) {}
  bool Full() const { return written_ >= size_; }
  std::uint64_t Left() const { return Full() ? 0 : size_ - written_; }
  void Line(std::string_view text) {
    Raw(text);
    Raw(crlf_ ? "\r\n" : "\n");
  }
  void Raw(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    written_ += bytes.size();
  }
  std::uint64_t Written() const { return written_; }

 private:
  std::FILE* file_;
  bool crlf_;
  std::uint64_t size_;
  std::uint64_t written_ = 0;
};

void AddWords(Random& random, std::string& line, std::size_t width) {
  while (line.size() < width) {
    line += ' ';
    line += Pick(random, kWords);
  }
}

// A target set off by spaces somewhere in the description, which starts at
// column 35.
void Plant(Random& random, std::string& line, const std::string& target) {
  const std::size_t at = 35 + random.Below(line.size() - 34);
  std::string spaced(1, ' ');
  spaced.append(target).append(1, ' ');
  line.insert(at, spaced);
}

std::string EntryHead(Random& random) {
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
  return head;
}

std::string Continuation(Random& random) {
  std::string line =
      random.OneIn(2) ? std::string(31, ' ').append(1, '|') : "    ";
  AddWords(random, line, 40 + random.Below(30));
  return line;
}

// How a realistic list varies from shape to shape.
struct Board {
  const Targets* plant = &kRealistic;
  std::size_t plant_per_mille = 40;  // of the entries and continuations
  std::size_t min_width = 40;        // of an entry, most of them
  std::size_t max_width = 78;
  bool stray_cr = false;      // in 1 entry of 200, before column 30
  bool headers = true;        // area headers in CP437 box drawing
  bool continuations = true;  // a second, shorter line in 1 entry of 6
};

void WriteBoard(Writer& out, Random& random, const Board& board) {
  int area = 0;
  std::string line;
  auto maybe_plant = [&](std::string& text) {
    if (board.plant != nullptr && random.PerMille(board.plant_per_mille))
      Plant(random, text, Pick(random, *board.plant));
  };
  while (!out.Full()) {
    if (board.headers && random.OneIn(400)) {
      char title[80];
      std::snprintf(title, sizeof title, "  Area %d: %s files", ++area,
                    Pick(random, kNames));
      line.assign(1, '\xc9').append(44, '\xcd').append(1, '\xbb');
      out.Line(line);
      line.assign(1, '\xba').append(title).resize(45, ' ');
      out.Line(line.append(1, '\xba'));
      line.assign(1, '\xc8').append(44, '\xcd').append(1, '\xbc');
      out.Line(line);
    }
    line = EntryHead(random);
    std::size_t width =
        board.min_width + random.Below(board.max_width - board.min_width + 1);
    if (board.max_width < 80 && random.OneIn(40))
      width = 80 + random.Below(120);
    AddWords(random, line, width);
    maybe_plant(line);
    if (board.stray_cr && random.OneIn(200))
      line.insert(10 + random.Below(20), 1, '\r');
    out.Line(line);
    if (board.continuations && random.OneIn(6)) {
      line = Continuation(random);
      maybe_plant(line);
      out.Line(line);
    }
  }
}

// --- The shapes' lists -----------------------------------------------------

const Targets kOneTarget = {"REMOVED BY REQUEST"};

// Two and three bytes, led by common letters, found in none of the words.
const Targets kShort = {"eq",  "ej",  "oq",  "aq",  "ux",  "iw",  "tq",
                        "sj",  "nq",  "rz",  "lx",  "dq",  "hzu", "mjo",
                        "wke", "yxa", "fpi", "gzo", "cxe", "bqu"};

// Words and pieces of words that most lines hold.
const Targets kCommon = {"the",  "and", "for", "game", "ware", "with", "ZIP",
                         "ARJ",  "by",  "of",  "new",  "demo", "disk", "file",
                         "text", "er ", "ing", "ion",  "ed ",  "ar"};

const Targets kCommonByte = {"e"};

// Punctuation that no generated line holds unless planted.
const Targets kRareBytes = {"#", "$", "%", "&", "*", "+", ";", "<", "=", ">",
                            "?", "@", "[", "]", "^", "_", "`", "{", "}", "~"};

void RealisticList(Writer& out, Random& random) { WriteBoard(out, random, {}); }

// The realistic text with nothing planted: the realistic targets occur
// nowhere, so every line is kept.
void NothingToRemoveList(Writer& out, Random& random) {
  Board board;
  board.plant = nullptr;
  WriteBoard(out, random, board);
}

void StrayCrList(Writer& out, Random& random) {
  Board board;
  board.stray_cr = true;
  WriteBoard(out, random, board);
}

void OneTargetList(Writer& out, Random& random) {
  Board board;
  board.plant = &kOneTarget;
  WriteBoard(out, random, board);
}

void ShortList(Writer& out, Random& random) {
  Board board;
  board.plant = &kShort;
  WriteBoard(out, random, board);
}

void CommonList(Writer& out, Random& random) {
  Board board;
  board.plant = nullptr;  // the targets are there already
  WriteBoard(out, random, board);
}

void RareByteList(Writer& out, Random& random) {
  Board board;
  board.plant = &kRareBytes;
  board.plant_per_mille = 5;
  WriteBoard(out, random, board);
}

void MostlyDroppedList(Writer& out, Random& random) {
  Board board;
  board.plant_per_mille = 990;
  WriteBoard(out, random, board);
}

void LongLineList(Writer& out, Random& random) {
  Board board;
  board.min_width = 5000;
  board.max_width = 15000;
  WriteBoard(out, random, board);
}

// Every line an entry of 8,800 to 9,200 bytes (a planted target adds its
// length and two spaces), 1 in 10 holding a target.
void NineKLineList(Writer& out, Random& random) {
  Board board;
  board.plant_per_mille = 100;
  board.min_width = 8800;
  board.max_width = 9200;
  board.headers = false;
  board.continuations = false;
  WriteBoard(out, random, board);
}

// Every line holds "DOS:" and a version; a target is "DOS:" and a reason.
const char* const kReasons[] = {
    "WAREZ", "PIRATED",   "CRACKED",   "REMOVED",    "ADULT",
    "BETA",  "PRIVATE",   "BADCRC",    "VIRUS",      "TROJAN",
    "DUPE",  "OBSOLETE",  "EXPIRED",   "COMMERCIAL", "NOBBS",
    "XXX",   "DEMO-ONLY", "NOSUPPORT", "DOOM2",      "SYSOP"};
const char* const kVersions[] = {"2.11", "3.3", "5.0", "6.22"};

Targets SharedPrefixTargets() {
  Targets targets;
  for (const char* reason : kReasons)
    targets.push_back(std::string("DOS:").append(reason));
  return targets;
}

void SharedPrefixList(Writer& out, Random& random) {
  auto tag = [&](std::string& line) {
    const bool planted = random.OneIn(25);
    std::string tag(" DOS:");
    tag.append(planted ? Pick(random, kReasons) : Pick(random, kVersions))
        .append(1, ' ');
    line.insert(
        line.size() < 36 ? line.size() : 35 + random.Below(line.size() - 34),
        tag);
  };
  std::string line;
  while (!out.Full()) {
    line = EntryHead(random);
    AddWords(random, line, 40 + random.Below(39));
    tag(line);
    out.Line(line);
    if (random.OneIn(6)) {
      line = Continuation(random);
      tag(line);
      out.Line(line);
    }
  }
}

// Runs of 'a' followed (or broken) by another byte: every position of a
// line of a's starts a partial match, and none completes.
Targets NearMissTargets() {
  Targets targets;
  const int lengths[] = {4,  10, 18, 17, 16, 15, 14, 13, 12,
                         11, 9,  8,  7,  6,  5,  3,  2};
  char last = 'b';
  for (int n : lengths)
    targets.push_back(std::string(n, 'a').append(1, last++));
  targets.push_back(std::string(1, 'b').append(18, 'a'));
  targets.push_back(std::string(9, 'a').append(1, 'c').append(9, 'a'));
  targets.push_back(std::string(6, 'a').append(1, 'd').append(6, 'a'));
  return targets;
}

void NearMissList(Writer& out, Random& random) {
  while (!out.Full()) out.Line(std::string(random.Below(201), 'a'));
}

void OneLineList(Writer& out, Random&) {
  // One line over the whole size, written in pieces.
  const std::string piece(1 << 16, 'a');
  std::uint64_t left = out.Left() > 2 ? out.Left() - 2 : 0;
  while (left > 0) {
    const std::size_t n = left < piece.size() ? left : piece.size();
    out.Raw(std::string_view(piece).substr(0, n));
    left -= n;
  }
  out.Line("");
}

// Descriptions in code page 437 letters and box drawing (0x80 to 0xFE).
std::string HighWord(Random& random, std::size_t length) {
  std::string word;
  for (std::size_t i = 0; i < length; ++i)
    word += static_cast<char>(0x80 + random.Below(0x7f));
  return word;
}

Targets Cp437Targets() {
  Random random{437};
  Targets targets;
  for (int i = 0; i < 20; ++i)
    targets.push_back(HighWord(random, 4 + random.Below(7)));
  return targets;
}

void Cp437List(Writer& out, Random& random) {
  const Targets targets = Cp437Targets();
  std::string line;
  while (!out.Full()) {
    line = EntryHead(random);
    const std::size_t width = 40 + random.Below(39);
    while (line.size() < width)
      line.append(1, ' ').append(HighWord(random, 2 + random.Below(8)));
    if (random.OneIn(25)) Plant(random, line, Pick(random, targets));
    out.Line(line);
  }
}

// Fixed records padded with NULs where a list would hold spaces.
Targets NulTargets() {
  Targets targets = kRealistic;
  for (std::string& target : targets)
    for (char& c : target)
      if (c == ' ') c = '\0';
  return targets;
}

void NulList(Writer& out, Random& random) {
  const Targets targets = NulTargets();
  std::string line;
  while (!out.Full()) {
    line = EntryHead(random);
    AddWords(random, line, 40 + random.Below(39));
    if (random.OneIn(25)) Plant(random, line, Pick(random, targets));
    for (char& c : line)
      if (c == ' ') c = '\0';
    line.resize(line.size() < 128 ? 128 : line.size(), '\0');
    out.Line(line);
  }
}

// Chains of targets that are prefixes and suffixes of one another.
const Targets kNested = {"REMOVED BY REQUEST",
                         "REMOVED BY",
                         "REMOVED",
                         "EMOVED",
                         "MOVED BY REQUEST",
                         "BY REQUEST",
                         "REQUEST",
                         "QUEST",
                         "UEST",
                         "PIRATED",
                         "PIRATE",
                         "PIRAT",
                         "IRATED",
                         "RATED",
                         "ATED",
                         "WAREZ",
                         "WARE",
                         "AREZ",
                         "REZ",
                         "EZ"};

void NestedList(Writer& out, Random& random) {
  Board board;
  board.plant = &kNested;
  WriteBoard(out, random, board);
}

// The longest targets allowed, 19 bytes each.
const Targets kLong = {
    "REMOVED BY REQUEST!", "(uploaded by SYSOP)", "NO LONGER SUPPORTED",
    "COMMERCIAL SOFTWARE", "PIRATED - DO NOT DL", "CONTAINS A VIRUS!!!",
    "TROJAN HORSE INSIDE", "BAD CRC - REUPLOAD!", "DUPLICATE OF ABOVE!",
    "ADULTS ONLY - 18+!!", "BETA: DO NOT SPREAD", "NOT FOR BBS SYSTEMS",
    "CRACKED BY THE GANG", "EXPIRED DEMO COPY!!", "OBSOLETE - SEE V2.0",
    "PRIVATE - SYSOP USE", "DO NOT GET THIS ONE", "WAREZ - NUKED BY SO",
    "DOOM2 LEVELS (WAD)!", "REGISTERED KEY HERE"};

void LongTargetList(Writer& out, Random& random) {
  Board board;
  board.plant = &kLong;
  WriteBoard(out, random, board);
}

// Lines of 0 to 4 bytes: the cost per line dominates. 1 in 25 is a whole
// target.
void TinyLineList(Writer& out, Random& random) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789.-";
  std::string line;
  while (!out.Full()) {
    if (random.OneIn(25)) {
      out.Line(Pick(random, kRealistic));
      continue;
    }
    line.assign(random.Below(5), ' ');
    for (char& c : line) c = kAlphabet[random.Below(sizeof kAlphabet - 1)];
    out.Line(line);
  }
}

// A DOS list ends in Ctrl-Z, often with a SAUCE record behind it.
void CtrlZList(Writer& out, Random& random) {
  WriteBoard(out, random, {});
  std::string sauce =
      "\x1a"
      "SAUCE00";
  const char* const fields[] = {"FILES.LST", "SYSOP", "THE BOARD"};
  const std::size_t widths[] = {35, 20, 20};
  for (int i = 0; i < 3; ++i) {
    std::string field = fields[i];
    field.resize(widths[i], ' ');
    sauce += field;
  }
  sauce += "19931214";
  sauce += std::string(4, '\x7f');  // size unknown; no LF among these bytes
  sauce += std::string("\x01\x00\x50\x00", 4);  // text, 80 columns
  sauce.resize(129, '\0');
  sauce.back() = '!';  // ends in a byte that is not LF
  out.Raw(sauce);
}

Targets Realistic() { return kRealistic; }
Targets OneTarget() { return kOneTarget; }
Targets Short() { return kShort; }
Targets Common() { return kCommon; }
Targets CommonByte() { return kCommonByte; }
Targets RareBytes() { return kRareBytes; }
Targets Nested() { return kNested; }
Targets Long() { return kLong; }

struct Shape {
  const char* name;
  const char* breaks;  // "crlf" or "lf"
  const char* check;   // see the top of the file
  double scale;
  const char* kind;  // "realistic" or "stress", see the top of the file
  const char* about;
  void (*list)(Writer&, Random&);
  Targets (*targets)();
};

const Shape kShapes[] = {
    {"crlf", "crlf", "exact", 1, "realistic",
     "realistic list, CR LF; 20 realistic targets in 4 % of the lines",
     RealisticList, Realistic},
    {"lf", "lf", "lf", 1, "realistic",
     "the realistic list with LF-only line breaks", RealisticList, Realistic},
    {"lf-stray-cr", "lf", "lf-cr", 1, "realistic",
     "LF-only, and a stray CR in 1 entry of 200", StrayCrList, Realistic},
    {"small", "crlf", "exact", 0.05, "realistic",
     "the realistic CR LF list at a twentieth of the size (memory must not "
     "grow with the list)",
     RealisticList, Realistic},
    {"one-target", "crlf", "exact", 1, "realistic",
     "realistic CR LF list, one target (REMOVED BY REQUEST)", OneTargetList,
     OneTarget},
    {"nothing-to-remove", "crlf", "exact", 1, "realistic",
     "the realistic CR LF list with no target planted: none of the 20 occurs "
     "anywhere",
     NothingToRemoveList, Realistic},
    {"short", "crlf", "exact", 1, "stress",
     "20 targets of 2 or 3 bytes led by common letters, in 4 % of the lines",
     ShortList, Short},
    {"common", "crlf", "exact", 1, "stress",
     "20 common words and word pieces: most lines dropped", CommonList, Common},
    {"common-1byte", "crlf", "exact", 1, "stress",
     "one common one-byte target (e): most lines dropped", CommonList,
     CommonByte},
    {"rare-1byte", "crlf", "exact", 1, "stress",
     "20 rare one-byte targets (punctuation), in 1 line of 200", RareByteList,
     RareBytes},
    {"shared-prefix", "crlf", "exact", 1, "stress",
     "every line holds DOS:version; 20 targets DOS:reason share that 4-byte "
     "prefix",
     SharedPrefixList, SharedPrefixTargets},
    {"near-miss", "crlf", "exact", 1, "stress",
     "lines of 0 to 200 a's; 20 targets of a's with one other byte (aaaab, "
     "a*18 c ...), never found",
     NearMissList, NearMissTargets},
    {"one-line", "crlf", "exact", 1, "stress",
     "the near-miss targets over a single line of a's", OneLineList,
     NearMissTargets},
    {"mostly-dropped", "crlf", "exact", 1, "stress",
     "realistic list with a target in 99 % of the lines", MostlyDroppedList,
     Realistic},
    {"cp437", "crlf", "exact", 1, "stress",
     "descriptions in high bytes (CP437); 20 high-byte targets of 4 to 10 "
     "bytes",
     Cp437List, Cp437Targets},
    {"nul-heavy", "crlf", "exact", 1, "stress",
     "128-byte records padded with NULs, NULs for spaces; the realistic "
     "targets with NULs",
     NulList, NulTargets},
    {"nested", "crlf", "exact", 1, "stress",
     "20 targets that are prefixes and suffixes of each other", NestedList,
     Nested},
    {"long-targets", "crlf", "exact", 1, "stress",
     "20 targets of 19 bytes, the longest allowed", LongTargetList, Long},
    {"long-lines", "crlf", "exact", 1, "stress",
     "realistic lines of 5 to 15 KB; 20 realistic targets", LongLineList,
     Realistic},
    {"9k-lines", "crlf", "exact", 1, "stress",
     "realistic entries of 8.8 to 9.2 KB, one a line; 20 realistic targets in "
     "1 line of 10",
     NineKLineList, Realistic},
    {"tiny-lines", "crlf", "exact", 1, "stress",
     "lines of 0 to 4 bytes; 1 in 25 is one of the 20 realistic targets",
     TinyLineList, Realistic},
    {"ctrl-z", "crlf", "eof", 1, "realistic",
     "the realistic list ended by Ctrl-Z and a SAUCE record", CtrlZList,
     Realistic},
};

bool WriteTargets(const char* path, const Targets& targets, const char* end) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  for (const std::string& target : targets) {
    std::fwrite(target.data(), 1, target.size(), out);
    std::fputs(end, out);
  }
  return std::fclose(out) == 0;
}

// What korvelan accepts and what the peers read the same way.
bool ValidTargets(const Targets& targets) {
  if (targets.empty() || targets.size() > 20) return false;
  for (const std::string& target : targets) {
    if (target.empty() || target.size() > 19 ||
        target.find_first_of(std::string_view("\r\n\x1a", 3)) !=
            std::string::npos)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--shapes") == 0) {
    for (const Shape& shape : kShapes)
      std::printf("%s\t%s\t%s\t%g\t%s\t%s\n", shape.name, shape.breaks,
                  shape.check, shape.scale, shape.kind, shape.about);
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: genlist --shapes\n"
                 "       genlist SHAPE BYTES SEED LIST CFG PAT\n");
    return 2;
  }
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes)
    if (std::strcmp(s.name, argv[1]) == 0) shape = &s;
  if (shape == nullptr) {
    std::fprintf(stderr, "genlist: no shape %s (see genlist --shapes)\n",
                 argv[1]);
    return 2;
  }
  const Targets targets = shape->targets();
  if (!ValidTargets(targets)) {
    std::fprintf(stderr, "genlist: the targets of %s are not valid\n",
                 shape->name);
    return 1;
  }
  std::FILE* list = std::fopen(argv[4], "wb");
  if (list == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(list, buffer, _IOFBF, sizeof buffer);
  Writer out(list, std::strcmp(shape->breaks, "crlf") == 0,
             std::strtoull(argv[2], nullptr, 10));
  Random random{std::strtoull(argv[3], nullptr, 10)};
  shape->list(out, random);
  if (std::fclose(list) != 0 || !WriteTargets(argv[5], targets, "\r\n") ||
      !WriteTargets(argv[6], targets, "\n")) {
    std::perror("genlist");
    return 1;
  }
  return 0;
}
