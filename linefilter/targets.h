// The target table and its loader.

#ifndef KORVELAN_LINEFILTER_TARGETS_H_
#define KORVELAN_LINEFILTER_TARGETS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "text/text_stream.h"
#include "trusted_open.h"

namespace korvelan {

/// Slots in the target table.
constexpr std::size_t MAX_TARGETS = 20;
/// Bytes per slot: a target holds at most TARGET_SIZE - 1 = 19 bytes.
constexpr std::size_t TARGET_SIZE = 20;

/// The strings whose presence in a line of the list makes the line go.
///
/// Holds 0 to MAX_TARGETS targets in fixed slots, in file order. A target is
/// 1 to TARGET_SIZE - 1 bytes of any value but CR and LF (NUL and bytes
/// above 127 included); it is never empty. Filled once by LoadTargets before
/// the list is read, and only read after that.
class TargetTable {
 public:
  std::size_t count() const { return count_; }
  /// Target i, for i < count().
  std::string_view target(std::size_t i) const {
    return std::string_view(slots_[i].data(), lengths_[i]);
  }
  /// The length of the longest target; 0 when the table is empty.
  std::size_t longest() const { return longest_; }
  /// The length of the shortest target; 0 when the table is empty.
  std::size_t shortest() const;
  /// The length of the longest prefix that all targets share; 0 when the
  /// table is empty.
  std::size_t common_prefix() const;

  /// Appends a target of 1 to TARGET_SIZE - 1 bytes. The table must not be
  /// full.
  void Add(std::string_view target);

 private:
  std::array<std::array<char, TARGET_SIZE>, MAX_TARGETS> slots_{};
  std::array<std::uint8_t, MAX_TARGETS> lengths_{};
  std::size_t count_ = 0;
  std::size_t longest_ = 0;
};

/// How loading ended.
enum class LoadStatus {
  kLoaded,   ///< The table holds the file's targets.
  kTooLong,  ///< A target line is longer than TARGET_SIZE - 1 bytes.
  kBlank,    ///< A target line holds only spaces and tabs, which would
             ///< match nearly every line of a list.
  kError,    ///< Reading the target file failed.
};

/// What LoadTargets finds, line by line, for whoever shows it (the
/// preview). Lines are counted from 1, blank ones too.
class TargetWatcher {
 public:
  virtual ~TargetWatcher() = default;
  /// The target file `name` is open, and its lines follow.
  virtual void Opened(std::string_view name) { (void)name; }
  /// Line `line` holds `text` (without its line break): a target loaded
  /// (kLoaded), or why the run refuses the file for it (kTooLong: `text`
  /// is then the line's first TARGET_SIZE - 1 bytes; kBlank).
  virtual void Target(int line, std::string_view text, LoadStatus status) = 0;
  /// Line `line` is the first one that is not blank after the last target
  /// the table takes: it and all after it are ignored.
  virtual void Ignored(int line) = 0;
};

/// The target file, looked up in the current directory.
inline constexpr char TARGET_FILE_NAME[] = "korvelan.cfg";

/// Opens the target file for reading, as OpenRegular opens a file:
/// TARGET_FILE_NAME if it exists, else the first name in the current
/// directory, in byte order, that equals it when ASCII letter case is
/// ignored. It must be a regular file. Returns -1 on failure, and
/// *trouble says why; on success fills *st, and *name with the name
/// opened.
int OpenTargetFile(Host& host, FileStatus* st,
                   std::array<char, NAME_SIZE>* name, OpenTrouble* trouble);

/// What the target file begins with.
enum class ByteOrderMark {
  kText,        ///< Text, to be read from where the file now stands: past
                ///< EF BB BF, as Notepad saves UTF-8, or from its start.
  kUtf16,       ///< FF FE or FE FF: UTF-16 text, which holds no targets as
                ///< the list's bytes hold them.
  kUnreadable,  ///< Reading or seeking failed.
};

/// Reads the start of the target file, open on `fd` at its start, and
/// puts it past a UTF-8 byte-order mark, if it begins with one.
ByteOrderMark SkipByteOrderMark(Host& host, int fd);

/// Loads the targets from the target file's text stream into `table`, which
/// must be empty. One target per line: every byte of the line but its line
/// break belongs to it (spaces and tabs too; CRs are gone already). Blank
/// lines load nothing and do not count. A line longer than TARGET_SIZE - 1
/// bytes, or one of spaces and tabs alone, ends loading with kTooLong or
/// kBlank. Loading stops, without reading on, once MAX_TARGETS targets are
/// in the table; later lines are ignored, whatever they hold. Reads line
/// pieces of capacity TARGET_SIZE. Does not close the stream.
///
/// With a watcher, every line goes to it, and loading goes on past a line
/// it refuses, to the end of the file, to tell the watcher all: it returns
/// the first refusal all the same (the first read error at once).
LoadStatus LoadTargets(TextReader& target_file, TargetTable* table,
                       TargetWatcher* watcher = nullptr);

/// How the target file was found, in the order in which a run refuses it.
enum class TargetFileStatus {
  kLoaded,     ///< The table holds the file's targets.
  kNotOpened,  ///< TargetFile::trouble says why.
  kIsTheList,  ///< It is the list: loaded all the same, for a watcher.
  kUtf16,      ///< UTF-16 text: nothing was loaded.
  kTooLong,    ///< As LoadTargets says.
  kBlank,      ///< As LoadTargets says.
  kReadError,  ///< TargetFile::error says why.
};

/// What LoadTargetFile learnt of the target file, for the messages.
struct TargetFile {
  /// The name opened, or TARGET_FILE_NAME when none was.
  std::array<char, NAME_SIZE> name{};
  OpenTrouble trouble;  ///< why it could not be opened
  int error = 0;        ///< the system's error of a kReadError
  bool is_the_list = false;
  bool utf16 = false;
};

/// Opens the target file (OpenTargetFile), puts it past a UTF-8 byte-order
/// mark (SkipByteOrderMark) and loads its targets into `table`, which must
/// be empty (LoadTargets, reading through `block`, with `watcher`). `list`
/// is the list's status, which the target file must not be. Closes what it
/// opened on every path; a failed close is a kReadError. Tells `watcher`,
/// if any, of the file's name once it is open. Returns the first refusal
/// in TargetFileStatus's order, and *file says what there is to say.
TargetFileStatus LoadTargetFile(Host& host, const FileStatus& list,
                                std::span<char> block, TargetTable* table,
                                TargetWatcher* watcher, TargetFile* file);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TARGETS_H_
