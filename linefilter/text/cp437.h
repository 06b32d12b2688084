// Code page 437, in which DOS lists were written, and UTF-8, in which the
// preview shows them.

#ifndef KORVELAN_LINEFILTER_TEXT_CP437_H_
#define KORVELAN_LINEFILTER_TEXT_CP437_H_

#include <cstddef>
#include <string_view>

namespace korvelan {

/// The character that `byte` (128 to 255) stands for in code page 437, as
/// IBM's table has it: 0x8E is U+00C4 (Ä), 0xB3 U+2502 (│), 0xDB U+2588
/// (█), 0xFF U+00A0 (a no-break space).
char32_t Cp437Char(unsigned char byte);

/// The byte (128 to 255) that stands for `c` in code page 437, or -1 if
/// none does (ASCII, U+20AC (€), ...).
int Cp437Byte(char32_t c);

/// Bytes of the longest UTF-8 character.
constexpr std::size_t UTF8_SIZE = 4;

/// Writes `c` (at most U+10FFFF, no surrogate) in UTF-8 to out[0, 4);
/// returns its length.
std::size_t EncodeUtf8(char32_t c, char* out);

/// The UTF-8 character that `text` begins with, in *c: its length, or 0
/// if `text` is empty or does not begin with one (a lone continuation
/// byte, a sequence cut short, an overlong form, a surrogate, or past
/// U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, char32_t* c);

/// Whether a terminal shows `c` as a character that reads as itself: no
/// control (C0, DEL, C1, which can start a control sequence) and no
/// invisible format or direction mark (U+200B to U+200F, U+2028 to
/// U+202E, U+2060 to U+206F, U+FEFF), which could make a name read as
/// another.
bool ShowsAsItself(char32_t c);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEXT_CP437_H_
