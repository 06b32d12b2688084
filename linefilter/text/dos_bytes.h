// The DOS text rules on bytes in hand: where a text ends, its CRs, its line
// breaks. The text streams, the list's filter and its copy's writer all
// read and write by them.

#ifndef KORVELAN_LINEFILTER_TEXT_DOS_BYTES_H_
#define KORVELAN_LINEFILTER_TEXT_DOS_BYTES_H_

#include <cstddef>

namespace korvelan {

constexpr char CR = 13;
constexpr char LF = 10;
/// The first Ctrl-Z ends the text of a file.
constexpr char CTRL_Z = 26;

/// The end of the text in bytes[0, size): the position of the first Ctrl-Z,
/// or size.
std::size_t TextEnd(const char* bytes, std::size_t size);

/// The number of LFs in text[0, size).
std::size_t CountLfs(const char* text, std::size_t size);

/// Removes every CR from text[0, size) in place; returns the new size.
std::size_t DropCrs(char* text, std::size_t size);

/// Whether every CR in text[0, size) stands just before an LF and every LF
/// just after a CR: then the bytes are their own output under the write
/// rule, and a target (which holds neither) matches in them as in the
/// text. Reads nothing outside text[0, size).
bool IsPureCrLf(const char* text, std::size_t size);

/// The write rule: copies text[0, size) to `out` with a CR in front of
/// every LF; returns the bytes written, at most 2 * size. Writes nothing
/// past them but within out[0, 2 * size).
std::size_t CopyAddingCrs(const char* text, std::size_t size, char* out);

/// The position just behind the last LF in text[from, to), or `from`.
/// Reads text[0, from) too, but for nothing that counts.
std::size_t AfterLastLf(const char* text, std::size_t from, std::size_t to);

/// The position just behind the first LF in text[from, to), or `to`.
std::size_t AfterFirstLf(const char* text, std::size_t from, std::size_t to);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEXT_DOS_BYTES_H_
