#pragma once

#include <string>
#include <string_view>

namespace zul {

// Text is UTF-8 inside the program. Files the product shares with us (INI files, the log)
// and statement text on character-set-NONE connections are in the ANSI code page,
// Windows-1252 on this platform.

// UTF-8 to Windows-1252; characters without a Windows-1252 form become '?'.
// Invalid UTF-8 bytes are taken as Windows-1252 bytes already.
std::string utf8ToAnsi(std::string_view utf8);

// Windows-1252 to UTF-8. The five bytes that Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same number, as Windows does.
std::string ansiToUtf8(std::string_view ansi);

// Bytes of unknown origin (a server's reply, a file name, a command-line argument) as UTF-8:
// kept as they are when they are well-formed UTF-8, otherwise read as Windows-1252.
std::string asUtf8(std::string_view bytes);

// True when every multi-byte sequence is well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view bytes);

// Offset of the first byte that is not part of well-formed UTF-8, or the size when there is none.
size_t firstInvalidUtf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when it is not one.
size_t utf8SequenceLength(std::string_view s, size_t i);

// The character whose well-formed UTF-8 sequence starts at s[i], and that sequence's length;
// length 0 (and code 0) when no well-formed sequence starts there.
struct Utf8Char {
    char32_t code = 0;
    size_t length = 0;
};
Utf8Char decodeUtf8(std::string_view s, size_t i);

// Appends the UTF-8 form of a code point (U+0000 to U+10FFFF).
void appendUtf8(std::string& out, char32_t code);

// Offset just after `count` characters from byte `from` (or the end of the text). A byte that
// starts no well-formed sequence counts as one character.
size_t utf8Advance(std::string_view s, size_t from, size_t count);

// Number of characters of UTF-8 text: the bytes that do not continue a sequence.
size_t utf8Length(std::string_view utf8);

// A Windows-1252 byte of the upper half (0x80 to 0xFF) as UTF-8.
const std::string& ansiHighToUtf8(unsigned char byte);

} // namespace zul
