#include "common/Text.h"

#include <algorithm>
#include <charconv>

namespace zul {

std::string_view trim(std::string_view text, std::string_view blanks)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string_view trimEnd(std::string_view text, std::string_view blanks)
{
    const auto last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trimControls(std::string_view text)
{
    // Where char is signed, a byte such as 0xC3 is negative; without the cast it would pass for a
    // control and be cut off.
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && isControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowerAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = toLowerAscii(c);
    return result;
}

std::string upperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = toUpperAscii(c);
    return result;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (toLowerAscii(text[i]) != toLowerAscii(prefix[i]))
            return false;
    }
    return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<long long> parseWholeNumber(std::string_view text, long long min, long long max, Sign sign)
{
    // `text` loses its sign for the digit check, while `number` keeps a "-" for from_chars: "-5"
    // leaves "5" and "-5".
    std::string_view number = text;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (sign == Sign::None)
            return std::nullopt;
        text.remove_prefix(1);
        // from_chars reads a "-" itself but not a "+".
        if (number.front() == '+')
            number.remove_prefix(1);
    }
    // Turns away a lone sign and a second one: "+-5" leaves "-5" in both views, which from_chars
    // alone would accept.
    if (!isDigits(text))
        return std::nullopt;
    long long value = 0;
    const char* end = number.data() + number.size();
    const auto result = std::from_chars(number.data(), end, value);
    // On overflow from_chars leaves value at 0, which could lie within the range, so the error
    // code has to be tested too.
    if (result.ec != std::errc() || result.ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair, so "a\r\nb" gives "a" and "b" with no empty line
        // between.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

std::string joinCrLf(const std::vector<std::string>& lines)
{
    return join(lines, "\r\n");
}

std::string sizeText(std::uint64_t bytes)
{
    const std::uint64_t mb = std::uint64_t(1) << 20;
    return bytes % mb == 0 ? std::to_string(bytes / mb) + " MB" : std::to_string(bytes) + " bytes";
}

std::string withoutPassword(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const auto hostStart = scheme + 3;
    if (hostStart >= url.size())
        return std::string(url);
    const auto hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    auto at = url.rfind('@', hostEnd - 1);
    if (at == std::string_view::npos || at < hostStart) {
        // No user information as a URL has it. A password typed with "/", "?" or "#" unencoded
        // ends the authority early: what follows the colon is then no port, and an "@" further on
        // ends the user information.
        const auto bracket = url[hostStart] == '[' ? url.find(']', hostStart) : hostStart;
        const auto colon = url.find(':', bracket == std::string_view::npos ? hostStart : bracket);
        if (colon >= hostEnd || colon + 1 == hostEnd || isDigits(url.substr(colon + 1, hostEnd - colon - 1)))
            return std::string(url);
        const auto firstAt = url.find('@', hostEnd);
        if (firstAt == std::string_view::npos)
            return std::string(url);
        const auto next = std::min(url.find_first_of("/?#", firstAt), url.size());
        at = url.rfind('@', next - 1);
        return std::string(url.substr(0, colon)) + std::string(url.substr(at));
    }
    const auto colon = url.find(':', hostStart);
    if (colon == std::string_view::npos || colon > at)
        return std::string(url);
    return std::string(url.substr(0, colon)) + std::string(url.substr(at));
}

} // namespace zul
