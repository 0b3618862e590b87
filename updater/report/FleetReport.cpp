/*
 * Turns lists of name and value pairs into URL query strings and back. encodeQuery escapes both
 * halves of every pair through percentEncode; decodeQuery splits the text at "&" and at the first
 * "=" and undoes the escapes with percentDecode. Decoding is all or nothing: one malformed pair
 * discards the whole query. The functions share no state, and pairs keep their order in both
 * directions.
 */
#include "updater/report/FleetReport.h"

#include <algorithm>

namespace zul::fleet {
namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string percentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be signed; the cast keeps c >> 4 within 0 to 15 for bytes above 0x7F.
        // The two UTF-8 bytes of "í", C3 AD, become "%C3%AD".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // A bare "+" reads as a space, while percentEncode writes a space as "%20" and a plus
            // as "%2B", so encoded text still decodes to itself.
            out += text[i] == '+' ? ' ' : text[i];
            continue;
        }
        // Both hex digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string encodeQuery(const Fields& fields)
{
    std::string query;
    for (const auto& [name, value] : fields) {
        if (!query.empty())
            query += '&';
        query += percentEncode(name);
        query += '=';
        query += percentEncode(value);
    }
    return query;
}

std::optional<Fields> decodeQuery(std::string_view query)
{
    Fields fields;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        // The last pair has no "&" after it, so the cut is limited to what is left: for "a=1", end
        // is 3 and end + 1 would pass the size.
        query.remove_prefix(std::min(end + 1, query.size()));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        auto name = percentDecode(pair.substr(0, equals));
        auto value = percentDecode(pair.substr(equals + 1));
        if (!name || !value || name->empty())
            return std::nullopt;
        if (std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == *name; }))
            return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

} // namespace zul::fleet
