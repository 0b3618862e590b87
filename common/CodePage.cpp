/*
 * Converts text between UTF-8 and Windows-1252 and tells which bytes are well-formed UTF-8.
 * utf8SequenceLength is the one judge of a sequence: decoding, validating, stepping and converting
 * to Windows-1252 rely on its answer, where 0 means malformed. Both conversion directions share
 * one table, built on first use and constant afterwards, while ASCII bytes bypass it because they
 * are the same in both encodings.
 */
#include "common/CodePage.h"

#include "common/Platform.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace zul {
namespace {

// The upper half of Windows-1252 as UTF-8, asked of the system once. Bytes that Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// number, as Windows itself does, so every byte round-trips.
struct AnsiTable {
    std::array<std::string, 128> toUtf8;
    std::unordered_map<char32_t, char> fromCodePoint;

    AnsiTable()
    {
        const std::array<std::string, 128> upperHalf = platform::codePageUpperHalf("WINDOWS-1252");
        for (unsigned b = 0x80; b < 0x100; ++b) {
            std::string utf8 = upperHalf[b - 0x80];
            if (utf8.empty())
                appendUtf8(utf8, b);
            // Decoding has to come before the move on the next line, after which utf8 no longer
            // holds its text. emplace keeps an existing entry, so if two bytes gave the same
            // character, the lower byte would win.
            fromCodePoint.emplace(decodeUtf8(utf8, 0).code, static_cast<char>(b));
            toUtf8[b - 0x80] = std::move(utf8);
        }
    }
};

const AnsiTable& table()
{
    // A function-local static is initialised once even when several threads race to the first
    // call.
    static const AnsiTable t;
    return t;
}

} // namespace

size_t utf8SequenceLength(std::string_view s, size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    size_t len;
    // Range allowed for the second byte, narrowed below for four lead bytes: 0xE0 and 0xF0 would
    // otherwise admit overlong forms, 0xED surrogates, and 0xF4 code points above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; testing this first keeps the loop
    // below inside the view.
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu))
            return 0;
    }
    return len;
}

const std::string& ansiHighToUtf8(unsigned char byte)
{
    // The mask turns 0x80..0xFF into index 0..127: 0xE9 gives 0x69, entry 105. A byte below 0x80
    // would pick the entry of the byte 0x80 above it.
    return table().toUtf8[(byte & 0x7F)];
}

Utf8Char decodeUtf8(std::string_view s, size_t i)
{
    const size_t len = utf8SequenceLength(s, i);
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
    case 1:
        return { b(0), 1 };
    case 2:
        // For 0xC3 0xA9 this is (0x03 << 6) | 0x29 = 0xE9, the letter é.
        return { ((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2 };
    case 3:
        return { ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3 };
    case 4:
        return { ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4 };
    default:
        return {};
    }
}

void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

size_t firstInvalidUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t len = utf8SequenceLength(bytes, i);
        if (len == 0)
            return i;
        i += len;
    }
    return bytes.size();
}

bool isValidUtf8(std::string_view bytes)
{
    return firstInvalidUtf8(bytes) == bytes.size();
}

std::string asUtf8(std::string_view bytes)
{
    // The choice is made for the whole text: a single malformed byte makes every byte read as
    // Windows-1252, so 0xC3 0xA9 0xE9 becomes "Ã©é", not "éé".
    return isValidUtf8(bytes) ? std::string(bytes) : ansiToUtf8(bytes);
}

size_t utf8Advance(std::string_view s, size_t from, size_t count)
{
    size_t pos = from;
    // The minimum of 1 keeps the loop moving over malformed bytes, for which the length is 0. A
    // `from` at or past the end is returned unchanged.
    for (; count > 0 && pos < s.size(); --count)
        pos += std::max<size_t>(1, utf8SequenceLength(s, pos));
    return pos;
}

size_t utf8Length(std::string_view utf8)
{
    return static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string utf8ToAnsi(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const size_t len = utf8SequenceLength(utf8, i);
        // Only the one byte is passed through, then decoding resumes at the next, so a stray byte
        // does not spoil the valid characters after it.
        if (len == 0) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const auto& map = table().fromCodePoint;
        const auto it = map.find(decodeUtf8(utf8, i).code);
        out.push_back(it == map.end() ? '?' : it->second);
        i += len;
    }
    return out;
}

std::string ansiToUtf8(std::string_view ansi)
{
    std::string out;
    out.reserve(ansi.size() + ansi.size() / 8);
    const auto& t = table().toUtf8;
    for (char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            out += t[b - 0x80];
    }
    return out;
}

} // namespace zul
