#pragma once

// Small text helpers used across both programs. Everything here works on bytes: only ASCII
// letters, digits and blanks have a meaning, every other byte (the bytes of UTF-8 or
// Windows-1252 characters included) passes through untouched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// Spaces and tabs: what INI files and cookie attributes are trimmed of.
inline constexpr std::string_view kSpaceTab = " \t";
// Spaces, tabs and line ends: what header lines and typed values are trimmed of.
inline constexpr std::string_view kWhitespace = " \t\r\n";

// The text without any of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kWhitespace);

// The text without any of `blanks` at its end.
std::string_view trimEnd(std::string_view text, std::string_view blanks = kWhitespace);

// The text without bytes 0x00 to 0x20 (blanks and control characters) at either end.
std::string_view trimControls(std::string_view text);

constexpr char toLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with its ASCII letters lower- or upper-cased.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

// Comparisons without regard to the case of ASCII letters.
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool endsWithNoCase(std::string_view text, std::string_view suffix);

// True when the text is one or more of the digits 0 to 9 and nothing else.
bool isDigits(std::string_view text);

// Whether a whole number may carry a leading "+" or "-".
enum class Sign { Optional, None };

// The text read as a whole decimal number: an optional sign (unless Sign::None) and digits only,
// nothing before or after, any number of leading zeros. Nothing when the text is anything else
// or the number lies outside [min, max] (a number too large for any integer included).
std::optional<long long> parseWholeNumber(
    std::string_view text, long long min, long long max, Sign sign = Sign::Optional);

// The lines of a text: CR LF, CR and LF each end one. Empty lines are kept, and the text after
// the last line end is a line too (so "" gives one empty line and "a\r\n" gives "a" and "").
std::vector<std::string> splitLines(std::string_view text);

// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Lines joined by CR LF, the line end of every text the product shows or stores.
std::string joinCrLf(const std::vector<std::string>& lines);

// A size as a limit's message shows it: "N MB" when it is a whole number of megabytes (2^20
// bytes, 0 included), otherwise "N bytes".
std::string sizeText(std::uint64_t bytes);

// A URL without the password of its user information ("http://ana:segredo@host/" gives
// "http://ana@host/"); other text is returned as it is. Every URL the programs show or store
// (the log, --plan, --history, the window, the history, a failure's message) goes through it.
std::string withoutPassword(std::string_view url);

} // namespace zul
