/*
 * Turns raw packet bytes into usable values: it picks one encoding for a whole buffer, decodes
 * value text to UTF-8, and reads leading integers and Base64. The encoding chosen by
 * detectEncoding is what decodeValue takes as its argument, and it decides how bytes from 0x80 up
 * are treated. Utf8 is chosen only after validation, which is why decodeValue can copy such bytes
 * unchecked. Malformed input raises no error here: it stays as text, is skipped, or gives no
 * value.
 */
#include "updater/catalog/PacketText.h"

#include "common/CodePage.h"
#include "common/Text.h"

#include <array>
#include <cstring>
#include <limits>

namespace zul::packet {
namespace {

bool isBlank(unsigned char c)
{
    // Zero is not a blank, so a NUL byte ends a run of blanks.
    return c >= 0x01 && c <= 0x20;
}
bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Resolves the escape that starts with '&' at raw[i]; on success appends its character and
// returns the escape's length, otherwise returns 0 (the '&' is then ordinary text).
std::size_t appendEscape(std::string& out, std::string_view raw, std::size_t i)
{
    const std::string_view rest = raw.substr(i);
    static constexpr std::pair<std::string_view, char> named[] = {
        { "&lt;", '<' },
        { "&gt;", '>' },
        { "&amp;", '&' },
        { "&apos;", '\'' },
        { "&quot;", '"' },
    };
    for (const auto& [text, c] : named) {
        if (rest.substr(0, text.size()) == text) {
            out.push_back(c);
            return text.size();
        }
    }
    // Four bytes is the shortest complete numeric reference, as in "&#9;"; this also makes reading
    // rest[2] valid.
    if (rest.size() < 4 || rest[1] != '#')
        return 0;
    std::size_t k = 2;
    // Only a lowercase x selects hexadecimal: "&#X41;" fails at the X and stays text.
    const bool hex = rest[k] == 'x';
    if (hex)
        ++k;
    const std::size_t digitsStart = k;
    char32_t cp = 0;
    for (; k < rest.size() && rest[k] != ';'; ++k) {
        const auto c = static_cast<unsigned char>(rest[k]);
        unsigned digit;
        if (isDigit(c))
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        // For "&#x41;" cp goes 4, then 4 * 16 + 1 = 65, which is 'A', and the function returns 6.
        // Testing the limit after each digit keeps the next multiplication far inside 32 bits,
        // however many digits follow.
        cp = cp * (hex ? 16 : 10) + digit;
        if (cp > 0x10FFFF)
            return 0;
    }
    // Rejects a reference without digits ("&#x;") and one whose ';' never comes.
    if (k == digitsStart || k >= rest.size())
        return 0;
    // Code point 0 and surrogate halves are no characters: such a reference stays text.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    appendUtf8(out, cp);
    return k + 1;
}

} // namespace

Encoding detectEncoding(std::string_view bytes, std::size_t& bomLength)
{
    bomLength = 0;
    // A byte order mark settles the matter without looking at the declaration. Invalid sequences
    // after it lead to Utf8Repair, not to Ansi, so the valid ones are still read as UTF-8.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bomLength = 3;
        return zul::isValidUtf8(bytes.substr(3)) ? Encoding::Utf8 : Encoding::Utf8Repair;
    }
    std::size_t i = 0;
    while (i < bytes.size() && isBlank(static_cast<unsigned char>(bytes[i])))
        ++i;
    if (bytes.substr(i, 5) != "<?xml")
        return Encoding::Ansi;
    const std::size_t end = bytes.find("?>", i);
    if (end == std::string_view::npos)
        return Encoding::Ansi;
    const std::string_view decl = bytes.substr(i + 5, end - i - 5);
    // Find the pseudo-attribute encoding = "..." (or '...').
    std::size_t pos = 0;
    while ((pos = decl.find("encoding", pos)) != std::string_view::npos) {
        std::size_t k = pos + 8;
        // Moving past this match first lets each "continue" below resume the search further on
        // instead of finding the same word again.
        pos = k;
        while (k < decl.size() && isBlank(static_cast<unsigned char>(decl[k])))
            ++k;
        if (k >= decl.size() || decl[k] != '=')
            continue;
        ++k;
        while (k < decl.size() && isBlank(static_cast<unsigned char>(decl[k])))
            ++k;
        if (k >= decl.size() || (decl[k] != '"' && decl[k] != '\''))
            continue;
        const char quote = decl[k];
        const std::size_t close = decl.find(quote, k + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view name = decl.substr(k + 1, close - k - 1);
        // The declared name is not enough: if the bytes are not valid UTF-8, the result is Ansi,
        // as for any other name.
        if (zul::equalsNoCase(name, "UTF-8") && zul::isValidUtf8(bytes))
            return Encoding::Utf8;
        break;
    }
    return Encoding::Ansi;
}

namespace {

void appendDecodedValue(std::string& out, std::string_view raw, Encoding encoding)
{
    std::size_t i = 0;
    while (i < raw.size()) {
        // Copy the run of bytes that need no work in one go.
        std::size_t j = i;
        // In validated UTF-8 only '&' needs work. In the other encodings the run must also stop at
        // the first byte from 0x80 up.
        if (encoding == Encoding::Utf8) {
            const void* amp = std::memchr(raw.data() + i, '&', raw.size() - i);
            j = amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - raw.data()) : raw.size();
        } else {
            while (j < raw.size() && raw[j] != '&' && static_cast<unsigned char>(raw[j]) < 0x80)
                ++j;
        }
        out.append(raw.data() + i, j - i);
        i = j;
        if (i >= raw.size())
            break;
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == '&') {
            const std::size_t used = appendEscape(out, raw, i);
            if (used) {
                i += used;
            } else {
                out.push_back('&');
                ++i;
            }
        } else if (encoding == Encoding::Utf8Repair) {
            // A zero length means no valid sequence starts here. Just this one byte is then
            // converted as ANSI, and decoding resumes at the next byte.
            const std::size_t len = zul::utf8SequenceLength(raw, i);
            if (len) {
                out.append(raw.data() + i, len);
                i += len;
            } else {
                out += zul::ansiHighToUtf8(c);
                ++i;
            }
        } else {
            out += zul::ansiHighToUtf8(c);
            ++i;
        }
    }
}

} // namespace

std::string decodeValue(std::string_view raw, Encoding encoding)
{
    std::string out;
    // The extra sixteenth is room for high bytes that grow when converted to UTF-8; it is an
    // estimate, and the string still grows past it.
    out.reserve(raw.size() + (encoding == Encoding::Utf8 ? 0 : raw.size() / 16));
    appendDecodedValue(out, raw, encoding);
    return out;
}

// Skips blanks, takes one optional sign, then reads digits up to the first other character: "
// -12abc" gives -12 and "12.7" gives 12. Text with no digit, or with an ASCII letter before the
// first digit, gives nullopt.
std::optional<std::int64_t> parseLeadingInteger(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && !isDigit(static_cast<unsigned char>(text[first]))
        && !isAsciiLetter(static_cast<unsigned char>(text[first])))
        ++first;
    if (first >= text.size() || !isDigit(static_cast<unsigned char>(text[first])))
        return std::nullopt;
    std::size_t i = 0;
    while (i < text.size() && isBlank(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Anything else before the first digit (as in "--5" or "(12)") leaves no leading number,
    // and so no value: a value read as 0 would select and order the record by a number that
    // the file never gave it.
    if (i >= text.size() || !isDigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        if (!negative) {
            // Saturates instead of overflowing, by testing before multiplying. At
            // 922337203685477580 a further 7 gives exactly the maximum, while an 8 clamps to it;
            // later digits leave it there.
            value = value > (maxValue - digit) / 10 ? maxValue : value * 10 + digit;
        } else {
            // Negative values are built downwards because the minimum has no positive counterpart
            // in 64 bits.
            value = value < (minValue + digit) / 10 ? minValue : value * 10 - digit;
        }
    }
    return value;
}

std::string decodeBase64(std::string_view text)
{
    static const std::array<signed char, 256> values = [] {
        std::array<signed char, 256> v {};
        v.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int k = 0; k < 64; ++k)
            v[static_cast<unsigned char>(alphabet[k])] = static_cast<signed char>(k);
        return v;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char ch : text) {
        // Padding ends the data; anything after the first '=' is ignored.
        if (ch == '=')
            break;
        // The table's -1 is meant to widen to -1: it marks a byte outside the alphabet.
        const int v = values[static_cast<unsigned char>(ch)]; // NOLINT(bugprone-signed-char-misuse)
        // Bytes outside the alphabet, such as line breaks, are skipped without disturbing the bits
        // gathered so far.
        if (v < 0)
            continue;
        // count is the number of low bits not yet written; older bits may shift out at the top
        // harmlessly. For "TWE=" the values 19 and 22 make 12 bits, giving 'M' with 4 left; 4 then
        // makes 10, giving 'a', and the last 2 bits are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace zul::packet
