#include "updater/catalog/DataPacket.h"

#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "common/Platform.h"
#include "common/Text.h"
#include "updater/catalog/PacketText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace zul {
namespace {

constexpr std::size_t kNameChars = 31; // only the first 31 characters of a column name count

// The characters of a column name that count, from its UTF-8 text.
std::string_view leadingChars(std::string_view utf8)
{
    return utf8.substr(0, utf8Advance(utf8, 0, kNameChars));
}

constexpr unsigned kHiddenRowStates = 1u | 2u | 32u;

const char* const kMismatch = "Mismatch in datapacket.";

bool isBlank(unsigned char c)
{
    return c >= 0x01 && c <= 0x20;
}

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The type word of a FIELD, without regard to letter case; false when it names no type.
bool readType(std::string_view word, CatalogColumn& column)
{
    struct TypeWord {
        std::string_view word;
        ColumnKind kind;
    };
    static constexpr TypeWord kTypes[] = {
        { "i1", ColumnKind::Integer },
        { "i2", ColumnKind::Integer },
        { "i4", ColumnKind::Integer },
        { "i8", ColumnKind::Integer },
        { "i", ColumnKind::Integer },
        { "int", ColumnKind::Integer },
        { "ui1", ColumnKind::Integer },
        { "ui2", ColumnKind::Integer },
        { "ui4", ColumnKind::Integer },
        { "ui8", ColumnKind::Integer },
        { "ui", ColumnKind::Integer },
        { "uint", ColumnKind::Integer },
        { "r4", ColumnKind::Float },
        { "r8", ColumnKind::Float },
        { "r10", ColumnKind::Float },
        { "fixed", ColumnKind::Fixed },
        { "fixedFMT", ColumnKind::Fixed },
        { "boolean", ColumnKind::Boolean },
        { "date", ColumnKind::Date },
        { "time", ColumnKind::Time },
        { "dateTime", ColumnKind::DateTime },
        { "SQLdateTime", ColumnKind::DateTime },
        { "string", ColumnKind::Text },
        { "string.uni", ColumnKind::Text },
        { "bin.hex", ColumnKind::Binary },
    };
    for (const auto& type : kTypes) {
        if (equalsNoCase(word, type.word)) {
            column.kind = type.kind;
            return true;
        }
    }
    return false;
}

// Digits at text[pos, pos + count) as a number, or -1.
int digitsAt(std::string_view text, std::size_t pos, std::size_t count)
{
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYYMMDD"
bool readDate(std::string_view text, LocalDateTime& value)
{
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 4, 2), day = digitsAt(text, 6, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    value.year = year;
    value.month = month;
    value.day = day;
    return true;
}

// "HH:NN:SSSSS", the last five digits being seconds times 1000 plus milliseconds.
bool readTime(std::string_view text, LocalDateTime& value)
{
    const int hour = digitsAt(text, 0, 2), minute = digitsAt(text, 3, 2), millis = digitsAt(text, 6, 5);
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || millis < 0 || millis >= 60000)
        return false;
    value.hour = hour;
    value.minute = minute;
    value.second = millis / 1000;
    return true;
}

// The leading decimal number of a floating-point or packed value.
std::optional<long double> readNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(static_cast<unsigned char>(text[i])))
        ++i;
    double value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (result.ec != std::errc())
        return std::nullopt;
    return static_cast<long double>(value);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isNameStart(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

[[noreturn]] void mismatch()
{
    throw Error(kMismatch);
}

// The attributes of a tag, from just after its name: visit(name, value) for each, value as
// written (escapes unresolved). Returns the position after the tag and sets `empty` for "/>".
// The text is zero-terminated and holds no other zero byte.
template <typename Visit> const char* scanAttributes(const char* s, bool& empty, Visit&& visit)
{
    for (;;) {
        const char* before = s;
        while (isSpace(*s))
            ++s;
        if (*s == '/') {
            if (s[1] != '>')
                mismatch();
            empty = true;
            return s + 2;
        }
        if (*s == '>') {
            empty = false;
            return s + 1;
        }
        if (s == before || !isNameStart(*s))
            mismatch();
        const char* name = s;
        while (isNameChar(*s))
            ++s;
        const std::string_view attributeName(name, static_cast<std::size_t>(s - name));
        while (isSpace(*s))
            ++s;
        if (*s != '=')
            mismatch();
        ++s;
        while (isSpace(*s))
            ++s;
        const char quote = *s;
        if (quote != '"' && quote != '\'')
            mismatch();
        const char* value = ++s;
        const char* close = std::strchr(value, quote);
        if (!close)
            mismatch();
        const std::string_view valueText(value, static_cast<std::size_t>(close - value));
        // Writers escape every "<"; the anchors of the rows rely on it.
        if (valueText.find('<') != std::string_view::npos)
            mismatch();
        visit(attributeName, valueText);
        s = close + 1;
    }
}

} // namespace
int compareValues(const PacketValue& a, const PacketValue& b)
{
    if (a.kind == PacketValue::Kind::Text)
        return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
    if (a.kind == PacketValue::Kind::Integer && b.kind == PacketValue::Kind::Integer)
        return a.integer < b.integer ? -1 : (a.integer == b.integer ? 0 : 1);
    const long double x = a.asNumber(), y = b.asNumber();
    return x < y ? -1 : (x == y ? 0 : 1);
}

DataPacket::~DataPacket() = default;

std::optional<std::size_t> DataPacket::findColumn(std::string_view name) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (equalsNoCase(columns_[i].name, name))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> DataPacket::keyColumn() const
{
    return haveKey_ ? std::optional<std::size_t>(keyColumn_) : std::nullopt;
}

std::vector<DataPacket::Row> DataPacket::takeRows()
{
    return std::move(rows_);
}

// The column a ROW attribute names, by exact name. Most rows list their attributes in column
// order, so the column after the previous one is tried before the name table.
std::optional<std::size_t> DataPacket::columnOf(std::string_view name, std::size_t guess) const
{
    if (guess < columns_.size() && name == columns_[guess].name)
        return guess;
    std::string_view key(name);
    std::string converted;
    if (!isAscii(key) || key.size() > kNameChars) {
        converted = packet::decodeValue(key, encoding_);
        key = leadingChars(converted);
    }
    const auto found = byName_.find(key);
    return found == byName_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

// Values never hold a "<", so the row of any anchor starts at the last "<" at or before it.
const char* DataPacket::rowStart(Row row) const
{
    const char* at = buffer_.get() + row;
    if (*at == '<')
        return at;
    const std::string_view before(buffer_.get(), row);
    return buffer_.get() + before.rfind('<');
}

// The key value that a keyed row points at, up to its closing quote.
std::string_view DataPacket::keyAt(Row row) const
{
    const char* value = buffer_.get() + row;
    return std::string_view(value, static_cast<std::size_t>(std::strchr(value, value[-1]) - value));
}

// The value of a column in a row, as written; nullopt when the row has no attribute for it
// (the last one counts when a row repeats a name).
std::optional<std::string_view> DataPacket::raw(Row row, std::size_t column) const
{
    if (column == keyColumn_ && haveKey_ && keyed(row))
        return keyAt(row);
    const char* s = rowStart(row) + 1;
    while (isNameChar(*s))
        ++s;
    std::optional<std::string_view> found;
    std::size_t guess = 0;
    bool empty = false;
    scanAttributes(s, empty, [&](std::string_view name, std::string_view value) {
        if (const auto index = columnOf(name, guess)) {
            guess = *index + 1;
            if (*index == column)
                found = value;
        }
    });
    return found;
}

std::string DataPacket::decoded(Row row, std::size_t column) const
{
    const auto value = raw(row, column);
    return value ? packet::decodeValue(*value, encoding_) : std::string();
}

// The comparable value of a text as written in the file, for a column of `kind`.
PacketValue DataPacket::valueOf(std::string_view rawValue, ColumnKind kind) const
{
    PacketValue v;
    if (rawValue.empty() || kind == ColumnKind::Binary)
        return v; // large values have no order of their own: they keep file order
    // Integers without escapes are read straight from the file.
    const bool plain = rawValue.find('&') == std::string_view::npos;
    const std::string text
        = plain && kind == ColumnKind::Integer ? std::string() : packet::decodeValue(rawValue, encoding_);
    const std::string_view view = plain && kind == ColumnKind::Integer ? rawValue : std::string_view(text);
    switch (kind) {
    case ColumnKind::Integer:
        if (auto n = packet::parseLeadingInteger(view)) {
            v.kind = PacketValue::Kind::Integer;
            v.integer = *n;
        }
        return v;
    case ColumnKind::Float:
    case ColumnKind::Fixed:
        if (auto n = readNumber(view)) {
            v.kind = PacketValue::Kind::Number;
            v.number = *n;
        }
        return v;
    default:
        if (!text.empty()) {
            v.kind = PacketValue::Kind::Text;
            v.text = text;
        }
        return v;
    }
}

PacketValue DataPacket::value(Row row, std::size_t column) const
{
    const auto rawValue = raw(row, column);
    return rawValue ? valueOf(*rawValue, columns_[column].kind) : PacketValue {};
}

std::string DataPacket::text(Row row, std::size_t column) const
{
    const CatalogColumn& col = columns_[column];
    switch (col.kind) {
    case ColumnKind::Integer: {
        const PacketValue v = value(row, column);
        return v.kind == PacketValue::Kind::Integer ? std::to_string(v.integer) : std::string();
    }
    case ColumnKind::Boolean: {
        std::string t = decoded(row, column);
        if (t.empty())
            return t;
        return (t[0] == 'T' || t[0] == 't') ? "True" : "False";
    }
    case ColumnKind::Date: {
        const std::string t = decoded(row, column);
        LocalDateTime d;
        return readDate(t, d) ? formatShortDate(d) : t;
    }
    case ColumnKind::Time: {
        const std::string t = decoded(row, column);
        LocalDateTime d;
        return readTime(t, d) ? formatDateTime("HH:NN:SS", d) : t;
    }
    case ColumnKind::DateTime: {
        std::string t = decoded(row, column);
        LocalDateTime d;
        if (!readDate(t, d))
            return t;
        if (t.size() == 8)
            return formatShortDateTime(d);
        if (t[8] != 'T' || !readTime(std::string_view(t).substr(9), d))
            return t;
        return formatShortDateTime(d);
    }
    case ColumnKind::Binary:
        // The stored bytes are decoded Base64, taken as ANSI text.
        return zul::ansiToUtf8(packet::decodeBase64(decoded(row, column)));
    default:
        return decoded(row, column);
    }
}

namespace {

// Nesting deeper than this is no data packet (a packet nests five deep).
constexpr std::size_t kMaxDepth = 256;

// The markup of a packet, one piece at a time, straight from the file: no tree is built, so
// memory does not grow with the number of elements or attributes. Comments, processing
// instructions, CDATA sections and a document type are skipped; text is reported with whether
// it is blank (bytes 0x01 to 0x20 only).
class Markup {
public:
    enum class Kind { Start, End, Text, Eof };
    struct Piece {
        Kind kind = Kind::Eof;
        std::string_view name; // Start and End
        bool blank = true; // Text
    };

    Markup(const char* begin, const char* end)
        : s_(begin)
        , end_(end)
    {
    }

    // After a Start, the caller reads its attributes with attributes() before asking for more.
    Piece next()
    {
        for (;;) {
            if (s_ >= end_)
                return {};
            if (*s_ != '<') {
                const char* lt = static_cast<const char*>(std::memchr(s_, '<', static_cast<std::size_t>(end_ - s_)));
                const char* stop = lt ? lt : end_;
                Piece text;
                text.kind = Kind::Text;
                for (const char* c = s_; c < stop; ++c) {
                    if (!isBlank(static_cast<unsigned char>(*c))) {
                        text.blank = false;
                        break;
                    }
                }
                s_ = stop;
                return text;
            }
            // The text ends in a zero byte, so s_[1] can always be looked at.
            if (s_[1] == '!' && startsWith("<!--")) {
                skipPast(s_ + 4, "-->");
            } else if (s_[1] == '?') {
                skipPast(s_ + 2, "?>");
            } else if (s_[1] == '!' && startsWith("<![CDATA[")) {
                skipPast(s_ + 9, "]]>");
            } else if (s_[1] == '!' && startsWith("<!DOCTYPE")) {
                skipDoctype();
            } else if (s_[1] == '/') {
                s_ += 2;
                Piece end;
                end.kind = Kind::End;
                end.name = name();
                while (isSpace(*s_))
                    ++s_;
                if (*s_ != '>')
                    mismatch();
                ++s_;
                return end;
            } else {
                ++s_;
                Piece start;
                start.kind = Kind::Start;
                start.name = name();
                tagOffset_ = start.name.data() - 1;
                return start;
            }
        }
    }

    // The attributes of the Start just read; true when the element is empty ("/>").
    template <typename Visit> bool attributes(Visit&& visit)
    {
        bool empty = false;
        s_ = scanAttributes(s_, empty, visit);
        return empty;
    }
    bool attributes()
    {
        return attributes([](std::string_view, std::string_view) {});
    }

    // Where the "<" of the last Start is.
    const char* tagStart() const { return tagOffset_; }

    // Skips what an element holds, up to and including its end tag, without examining it.
    void skipElement(std::string_view element)
    {
        std::vector<std::string_view> open { element };
        while (!open.empty()) {
            const Piece piece = next();
            switch (piece.kind) {
            case Kind::Start:
                if (!attributes()) {
                    if (open.size() >= kMaxDepth)
                        mismatch();
                    open.push_back(piece.name);
                }
                break;
            case Kind::End:
                if (piece.name != open.back())
                    mismatch();
                open.pop_back();
                break;
            case Kind::Text:
                break;
            case Kind::Eof:
                mismatch();
            }
        }
    }

private:
    bool startsWith(std::string_view prefix) const
    {
        return static_cast<std::size_t>(end_ - s_) >= prefix.size()
            && std::memcmp(s_, prefix.data(), prefix.size()) == 0;
    }

    void skipPast(const char* from, std::string_view terminator)
    {
        const std::string_view rest(from, static_cast<std::size_t>(end_ - from));
        const auto at = rest.find(terminator);
        if (at == std::string_view::npos)
            mismatch();
        s_ = from + at + terminator.size();
    }

    void skipDoctype()
    {
        int brackets = 0;
        for (const char* c = s_ + 9; c < end_; ++c) {
            if (*c == '[')
                ++brackets;
            else if (*c == ']')
                --brackets;
            else if (*c == '>' && brackets <= 0) {
                s_ = c + 1;
                return;
            }
        }
        mismatch();
    }

    std::string_view name()
    {
        if (!isNameStart(*s_))
            mismatch();
        const char* begin = s_;
        while (isNameChar(*s_))
            ++s_;
        return std::string_view(begin, static_cast<std::size_t>(s_ - begin));
    }

    const char* s_;
    const char* end_;
    const char* tagOffset_ = nullptr;
};

// The faults after which a packet is still read to its end, and which of them is reported when
// several happen. Markup that is not well formed, and misplaced DATAPACKET, METADATA, FIELDS,
// PARAMS or ROWDATA elements, end the reading at once with "Mismatch" and never come here.
// Of the rest, text among the FIELD elements ("Mismatch") is reported first, then the first
// fault of a FIELD (a misplaced element or a missing attrname: "Mismatch"; a type word:
// "Invalid field type."), then a misplaced element or text among the rows. A missing key column
// is told by the holder of the packet, after all of these.
class PacketFaults {
public:
    enum class Among { Fields, Rows };

    void text(Among among) { among == Among::Fields ? textAmongFields_ = true : amongRows_ = true; }
    void field(const char* message)
    {
        if (!field_)
            field_ = message;
    }
    void misplacedRow() { amongRows_ = true; }

    // Past a FIELD's fault, the FIELD elements after it are skipped unread.
    bool fieldFault() const { return field_ != nullptr; }
    bool any() const { return textAmongFields_ || field_ || amongRows_; }

    // Throws the fault reported, if there is one.
    void raise() const
    {
        if (textAmongFields_)
            throw Error(kMismatch);
        if (field_)
            throw Error(field_);
        if (amongRows_)
            throw Error(kMismatch);
    }

private:
    bool textAmongFields_ = false;
    const char* field_ = nullptr;
    bool amongRows_ = false;
};

} // namespace

// Reads a packet in one pass over the file as it stands, one function per element of the
// format: escapes are resolved per value when it is read (so a character reference gives its
// Unicode character even in an ANSI file) and line breaks, tabs and carriage returns inside
// values are kept byte for byte. Rows are kept as one anchor each (see Row), so memory stays
// proportional to the file.
class DataPacket::Reader {
public:
    using Kind = Markup::Kind;
    using Piece = Markup::Piece;
    using Among = PacketFaults::Among;

    Reader(DataPacket& packet, const CatalogLimits& limits, std::size_t size, std::size_t bom)
        : packet_(packet)
        , limits_(limits)
        , size_(size)
        , markup_(packet.buffer_.get() + bom, packet.buffer_.get() + size)
    {
    }

    // [DATAPACKET] METADATA ROWDATA [/DATAPACKET], then nothing but blanks.
    void document(std::string_view keyColumn)
    {
        Piece piece = nextStructural();
        const bool inDatapacket = piece.kind == Kind::Start && piece.name == "DATAPACKET";
        if (inDatapacket) {
            if (markup_.attributes())
                mismatch(); // an empty DATAPACKET holds no METADATA
            piece = nextStructural();
        }
        metadata(piece);
        indexColumns(keyColumn);
        rowData(nextStructural());
        piece = nextStructural();
        if (inDatapacket) {
            expectEnd(piece, "DATAPACKET");
            piece = nextStructural();
        }
        if (piece.kind != Kind::Eof)
            mismatch();
        faults_.raise();
    }

private:
    // METADATA: FIELDS first, then PARAMS at most.
    void metadata(const Piece& piece)
    {
        if (piece.kind != Kind::Start || piece.name != "METADATA" || markup_.attributes())
            mismatch();
        fields(nextStructural());
        Piece next = nextStructural();
        if (next.kind == Kind::Start && next.name == "PARAMS") {
            if (!markup_.attributes())
                markup_.skipElement(next.name);
            next = nextStructural();
        }
        expectEnd(next, "METADATA");
    }

    // FIELDS: one FIELD per column.
    void fields(const Piece& piece)
    {
        if (piece.kind != Kind::Start || piece.name != "FIELDS")
            mismatch();
        if (markup_.attributes())
            return;
        for (auto child = nextChild("FIELDS", Among::Fields); !child.empty();
             child = nextChild("FIELDS", Among::Fields))
            field(child);
    }

    // FIELD: a column, from its attributes; the first attribute of a name counts.
    void field(std::string_view element)
    {
        enum { AttrName, FieldType, Width, Decimals, Subtype, ReadOnly, Hidden, Count };
        static constexpr std::string_view kAttributes[Count]
            = { "attrname", "fieldtype", "WIDTH", "DECIMALS", "SUBTYPE", "readonly", "hidden" };
        std::optional<std::string_view> found[Count];
        const bool empty = markup_.attributes([&](std::string_view name, std::string_view value) {
            for (std::size_t i = 0; i < Count; ++i) {
                if (name == kAttributes[i] && !found[i])
                    found[i] = value;
            }
        });
        if (!empty)
            markup_.skipElement(element);
        if (faults_.fieldFault())
            return;
        if (element != "FIELD" || !found[AttrName]) {
            faults_.field(kMismatch);
            return;
        }
        if (packet_.columns_.size() >= limits_.maxColumns)
            throw LimitError("O catálogo passa do limite de " + std::to_string(limits_.maxColumns) + " colunas ("
                + limits::settingText(limits::kCatalogoColunas) + ")");
        CatalogColumn column;
        column.name = std::string(leadingChars(decode(found[AttrName])));
        if (!readType(decode(found[FieldType]), column)) {
            faults_.field("Invalid field type.");
            return;
        }
        column.width = packet::parseLeadingInteger(decode(found[Width])).value_or(0);
        column.decimals = packet::parseLeadingInteger(decode(found[Decimals])).value_or(0);
        const std::string subtype = decode(found[Subtype]);
        if (column.kind == ColumnKind::Binary && (equalsNoCase(subtype, "Text") || equalsNoCase(subtype, "WideText")))
            column.kind = ColumnKind::Memo;
        column.readOnly = isTrue(found[ReadOnly]);
        column.hidden = isTrue(found[Hidden]);
        packet_.columns_.push_back(std::move(column));
    }

    // The name table and the key column, once the columns are known.
    void indexColumns(std::string_view keyColumn)
    {
        for (std::size_t i = packet_.columns_.size(); i-- > 0;)
            packet_.byName_[packet_.columns_[i].name] = i;
        if (const auto key = packet_.findColumn(keyColumn); key && !faults_.fieldFault()) {
            packet_.keyColumn_ = *key;
            packet_.haveKey_ = true;
        }
    }

    // ROWDATA: one anchor per visible row. Every row takes at least six bytes ("<ROW/>"), so the
    // room reserved here is never outgrown; pages never written cost no memory.
    void rowData(const Piece& piece)
    {
        if (piece.kind != Kind::Start || piece.name != "ROWDATA")
            mismatch();
        packet_.rows_.reserve(size_ / 6 + 1);
        if (markup_.attributes())
            return;
        keyKind_ = packet_.haveKey_ ? packet_.columns_[packet_.keyColumn_].kind : ColumnKind::Text;
        for (auto child = nextChild("ROWDATA", Among::Rows); !child.empty(); child = nextChild("ROWDATA", Among::Rows))
            row(child);
    }

    // ROW: its RowState and its key value; every attribute that names a column counts as a value.
    void row(std::string_view element)
    {
        const char* const tag = markup_.tagStart();
        const bool isRow = element == "ROW";
        unsigned rowState = 0;
        std::optional<std::string_view> key;
        std::size_t guess = 0;
        const bool empty = markup_.attributes([&](std::string_view name, std::string_view value) {
            if (!isRow)
                return;
            if (name == "RowState") {
                const auto state = packet::parseLeadingInteger(packet::decodeValue(value, packet_.encoding_));
                rowState = static_cast<unsigned>(state.value_or(0) & 0xFF);
            }
            if (const auto column = packet_.columnOf(name, guess)) {
                if (++values_ > limits_.maxValues)
                    throw LimitError("O catálogo passa do limite de " + std::to_string(limits_.maxValues) + " valores ("
                        + limits::settingText(limits::kCatalogoValores) + ")");
                guess = *column + 1;
                if (packet_.haveKey_ && *column == packet_.keyColumn_)
                    key = value;
            }
        });
        if (!empty)
            markup_.skipElement(element);
        if (!isRow) {
            faults_.misplacedRow();
            return;
        }
        // Change-log rows (inserted, deleted, detail updates) are loaded but never shown.
        if ((rowState & kHiddenRowStates) != 0 || faults_.any())
            return;
        const bool keyed = key && packet_.valueOf(*key, keyKind_).kind != PacketValue::Kind::Null;
        packet_.rows_.push_back(static_cast<Row>((keyed ? key->data() : tag) - packet_.buffer_.get()));
    }

    // The next element or end tag; text before it must be blank, or the reading ends.
    Piece nextStructural()
    {
        for (;;) {
            const Piece piece = markup_.next();
            if (piece.kind != Kind::Text)
                return piece;
            if (!piece.blank)
                mismatch();
        }
    }

    // The name of the next child of the element `parent`, or empty at the end of `parent`. Text
    // that is not blank is a fault among the children, recorded and passed over.
    std::string_view nextChild(std::string_view parent, Among among)
    {
        for (;;) {
            const Piece piece = markup_.next();
            switch (piece.kind) {
            case Kind::Text:
                if (!piece.blank)
                    faults_.text(among);
                break;
            case Kind::Start:
                return piece.name;
            case Kind::End:
                if (piece.name != parent)
                    mismatch();
                return {};
            case Kind::Eof:
                mismatch();
            }
        }
    }

    static void expectEnd(const Piece& piece, std::string_view element)
    {
        if (piece.kind != Kind::End || piece.name != element)
            mismatch();
    }

    std::string decode(const std::optional<std::string_view>& value) const
    {
        return value ? packet::decodeValue(*value, packet_.encoding_) : std::string();
    }

    static bool isTrue(const std::optional<std::string_view>& value) { return value && equalsNoCase(*value, "true"); }

    DataPacket& packet_;
    const CatalogLimits& limits_;
    const std::size_t size_;
    Markup markup_;
    PacketFaults faults_;
    ColumnKind keyKind_ = ColumnKind::Text;
    std::size_t values_ = 0; // ROW attributes that name a column, against CatalogoValores
};

std::unique_ptr<DataPacket> DataPacket::read(
    const std::string& path, const CatalogLimits& limits, std::string_view keyColumn)
{
    std::unique_ptr<DataPacket> table(new DataPacket());
    std::size_t size = 0;
    bool tooLarge = false;
    // Offsets into the file are 32-bit.
    const std::uint64_t maxBytes = std::min<std::uint64_t>(limits.maxBytes, UINT32_MAX - 1);
    table->buffer_ = platform::readWholeFile(path, maxBytes, size, tooLarge);
    if (tooLarge) {
#if defined(_WIN32)
        const char* separators = "/\\"; // Windows takes either separator
#else
        const char* separators = "/";
#endif
        const std::size_t cut = path.find_last_of(separators);
        const std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
        throw LimitError("O arquivo " + name + " passa do limite de " + sizeText(maxBytes) + " ("
            + limits::settingText(limits::kCatalogoMB) + ")");
    }
    if (!table->buffer_)
        return nullptr;
    const char* const data = table->buffer_.get();

    // A zero byte would end the text early; no packet holds one.
    if (std::memchr(data, '\0', size))
        throw Error(kMismatch);
    std::size_t bom = 0;
    table->encoding_ = packet::detectEncoding(std::string_view(data, size), bom);
    std::size_t first = bom;
    while (first < size && isBlank(static_cast<unsigned char>(data[first])))
        ++first;
    if (first >= size || data[first] != '<')
        throw Error(kMismatch);

    Reader(*table, limits, size, bom).document(keyColumn);
    return table;
}

} // namespace zul
