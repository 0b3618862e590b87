#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zul::packet {

// How the bytes of a data packet are characters.
enum class Encoding {
    Utf8, // well-formed UTF-8 throughout
    Utf8Repair, // marked UTF-8 by its byte-order mark but holding ill-formed bytes: those are ANSI
    Ansi, // Windows-1252
};

// Decides the encoding of a whole packet (byte-order mark already counted by bomLength).
// A UTF-8 byte-order mark makes it UTF-8; otherwise an XML declaration naming UTF-8 does,
// provided every multi-byte sequence is well formed; anything else is ANSI.
Encoding detectEncoding(std::string_view bytes, std::size_t& bomLength);

// A value as written in an attribute (escapes not yet resolved) to UTF-8 text: the five named
// escapes and decimal and hexadecimal character references are resolved, a reference giving
// its Unicode character whatever the file's encoding; anything else is kept as written.
std::string decodeValue(std::string_view raw, Encoding encoding);

// The integer reading of a value: taken only when a digit occurs before any letter, then as
// the leading decimal number ("12abc" is 12; "abc" and "" are no value). Values beyond the
// 64-bit range stay at its ends rather than wrapping.
std::optional<std::int64_t> parseLeadingInteger(std::string_view text);

// Base64 (RFC 4648 alphabet); line breaks and other characters outside the alphabet are
// skipped, decoding stops at the first "=".
std::string decodeBase64(std::string_view text);

} // namespace zul::packet
