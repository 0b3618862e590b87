#include "updater/catalog/ScriptCatalog.h"

#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "updater/catalog/CatalogFilter.h"
#include "updater/catalog/PacketText.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zul {
namespace {

constexpr std::size_t kNameChars = 31; // only the first 31 characters of a column name count
constexpr unsigned kHiddenRowStates = 1u | 2u | 32u;

const char* const kMismatch = "Mismatch in datapacket.";

bool isBlank(unsigned char c) { return c >= 0x01 && c <= 0x20; }

bool isBlankText(const char* s)
{
    for (; *s; ++s) {
        if (!isBlank(static_cast<unsigned char>(*s)))
            return false;
    }
    return true;
}

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isTrue(const char* value)
{
    return packet::equalsNoCase(value, "true");
}

// The type word of a FIELD, without regard to letter case; false when it names no type.
bool readType(std::string_view word, CatalogColumn& column)
{
    struct TypeWord {
        std::string_view word;
        ColumnKind kind;
        bool isUnsigned;
        int size;
    };
    static constexpr TypeWord kTypes[] = {
        {"i1", ColumnKind::Integer, false, 1},     {"i2", ColumnKind::Integer, false, 2},
        {"i4", ColumnKind::Integer, false, 4},     {"i8", ColumnKind::Integer, false, 8},
        {"i", ColumnKind::Integer, false, 4},      {"int", ColumnKind::Integer, false, 4},
        {"ui1", ColumnKind::Integer, true, 1},     {"ui2", ColumnKind::Integer, true, 2},
        {"ui4", ColumnKind::Integer, true, 4},     {"ui8", ColumnKind::Integer, true, 8},
        {"ui", ColumnKind::Integer, true, 4},      {"uint", ColumnKind::Integer, true, 4},
        {"r4", ColumnKind::Float, false, 4},       {"r8", ColumnKind::Float, false, 8},
        {"r10", ColumnKind::Float, false, 10},     {"fixed", ColumnKind::Fixed, false, 0},
        {"fixedFMT", ColumnKind::Fixed, false, 0}, {"boolean", ColumnKind::Boolean, false, 0},
        {"date", ColumnKind::Date, false, 0},      {"time", ColumnKind::Time, false, 0},
        {"dateTime", ColumnKind::DateTime, false, 0}, {"SQLdateTime", ColumnKind::DateTime, false, 0},
        {"string", ColumnKind::Text, false, 0},    {"string.uni", ColumnKind::Text, false, 0},
        {"bin.hex", ColumnKind::Binary, false, 0},
    };
    for (const auto& type : kTypes) {
        if (packet::equalsNoCase(word, type.word)) {
            column.kind = type.kind;
            column.isUnsigned = type.isUnsigned;
            column.size = type.size;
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
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || millis < 0 || millis >= 60000)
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

// A value compared by the order and by the selection. Null (absent, empty or unreadable)
// sorts before everything and satisfies no comparison.
struct Value {
    enum class Kind { Null, Integer, Number, Text } kind = Kind::Null;
    std::int64_t integer = 0;
    long double number = 0;
    std::string text;

    long double asNumber() const { return kind == Kind::Integer ? static_cast<long double>(integer) : number; }
};

// -1, 0 or 1; both values of the same class (numbers or texts), neither null.
int compareValues(const Value& a, const Value& b)
{
    if (a.kind == Value::Kind::Text)
        return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
    if (a.kind == Value::Kind::Integer && b.kind == Value::Kind::Integer)
        return a.integer < b.integer ? -1 : (a.integer == b.integer ? 0 : 1);
    const long double x = a.asNumber(), y = b.asNumber();
    return x < y ? -1 : (x == y ? 0 : 1);
}

bool holds(packet::FilterOp op, int order)
{
    switch (op) {
    case packet::FilterOp::Greater: return order > 0;
    case packet::FilterOp::GreaterEqual: return order >= 0;
    case packet::FilterOp::Less: return order < 0;
    case packet::FilterOp::LessEqual: return order <= 0;
    case packet::FilterOp::Equal: return order == 0;
    case packet::FilterOp::NotEqual: return order != 0;
    }
    return false;
}

// A number literal of the filter as a value: an integer when it is one, otherwise a decimal
// number with "." as the point and an optional exponent.
Value literalNumber(const std::string& literal)
{
    Value value;
    const char* begin = literal.data();
    const char* end = begin + literal.size();
    auto integer = std::from_chars(begin, end, value.integer);
    if (integer.ec == std::errc() && integer.ptr == end) {
        value.kind = Value::Kind::Integer;
        return value;
    }
    double number = 0;
    auto decimal = std::from_chars(begin, end, number);
    if (decimal.ec != std::errc() || decimal.ptr != end)
        throw Error("'" + literal + "' is not a valid number");
    value.kind = Value::Kind::Number;
    value.number = number;
    return value;
}

enum class CompareClass { Numeric, Text, None };

CompareClass classOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Integer:
    case ColumnKind::Float:
    case ColumnKind::Fixed: return CompareClass::Numeric;
    case ColumnKind::Text: return CompareClass::Text;
    default: return CompareClass::None; // large values, dates and truth values take no number literal
    }
}

} // namespace

struct ScriptCatalog::Table {
    std::unique_ptr<char[]> buffer; // the whole file; values point into it
    packet::Encoding encoding = packet::Encoding::Ansi;
    std::vector<CatalogColumn> columns;
    std::vector<const char*> values; // row-major, columns.size() per row; null when absent
    std::size_t rowCount = 0;
    std::vector<std::uint32_t> order; // visible rows in ascending NROSCRIPT order
    std::size_t keyColumn = 0;

    std::optional<std::size_t> findColumn(std::string_view name) const
    {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (packet::equalsNoCase(columns[i].name, name))
                return i;
        }
        return std::nullopt;
    }

    const char* raw(std::uint32_t row, std::size_t column) const { return values[row * columns.size() + column]; }

    std::string decoded(std::uint32_t row, std::size_t column) const
    {
        const char* value = raw(row, column);
        return value ? packet::decodeValue(value, encoding) : std::string();
    }

    Value value(std::uint32_t row, std::size_t column) const
    {
        Value v;
        const char* rawValue = raw(row, column);
        if (!rawValue || !*rawValue)
            return v;
        const ColumnKind kind = columns[column].kind;
        if (kind == ColumnKind::Binary)
            return v; // large values have no order of their own: they keep file order
        // Integers without escapes are read straight from the file.
        const bool plain = std::strchr(rawValue, '&') == nullptr;
        const std::string text = plain && kind == ColumnKind::Integer ? std::string() : packet::decodeValue(rawValue, encoding);
        const std::string_view view = plain && kind == ColumnKind::Integer ? std::string_view(rawValue) : text;
        switch (kind) {
        case ColumnKind::Integer:
            if (auto n = packet::parseLeadingInteger(view)) {
                v.kind = Value::Kind::Integer;
                v.integer = *n;
            }
            return v;
        case ColumnKind::Float:
        case ColumnKind::Fixed:
            if (auto n = readNumber(view)) {
                v.kind = Value::Kind::Number;
                v.number = *n;
            }
            return v;
        default:
            if (!text.empty()) {
                v.kind = Value::Kind::Text;
                v.text = text;
            }
            return v;
        }
    }

    std::string text(std::uint32_t row, std::size_t column) const
    {
        const CatalogColumn& col = columns[column];
        switch (col.kind) {
        case ColumnKind::Integer: {
            const Value v = value(row, column);
            return v.kind == Value::Kind::Integer ? std::to_string(v.integer) : std::string();
        }
        case ColumnKind::Boolean: {
            const std::string t = decoded(row, column);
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
            const std::string t = decoded(row, column);
            LocalDateTime d;
            if (!readDate(t, d))
                return t;
            if (t.size() == 8)
                return formatShortDateTime(d);
            if (t[8] != 'T' || !readTime(std::string_view(t).substr(9), d))
                return t;
            return formatShortDateTime(d);
        }
        case ColumnKind::Binary: return zul::ansiToUtf8(bytes(row, column));
        default: return decoded(row, column);
        }
    }

    std::string bytes(std::uint32_t row, std::size_t column) const
    {
        if (columns[column].kind != ColumnKind::Binary)
            return text(row, column);
        return packet::decodeBase64(decoded(row, column));
    }
};

ScriptCatalog::ScriptCatalog(std::string holderName) : holderName_(std::move(holderName)) {}

ScriptCatalog::~ScriptCatalog() = default;

void ScriptCatalog::fail(const std::string& message) const
{
    throw Error(holderName_ + ": " + message);
}

const ScriptCatalog::Table& ScriptCatalog::openTable() const
{
    if (!table_)
        fail("Cannot perform this operation on a closed dataset");
    return *table_;
}

namespace {

// Reads the whole file, with one zero byte after it. Empty when missing, unreadable or empty.
std::unique_ptr<char[]> readWholeFile(const std::string& path, std::size_t& size)
{
    size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    std::unique_ptr<char[]> buffer(new char[length + 1]);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer.get() + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done == 0)
        return nullptr;
    // A file that shrank while being read is taken as far as it was read.
    buffer[done] = '\0';
    size = done;
    return buffer;
}

// The element children of a node, checking that any text between them is blank.
std::vector<pugi::xml_node> elementChildren(pugi::xml_node node)
{
    std::vector<pugi::xml_node> elements;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element)
            elements.push_back(child);
        else if (child.type() == pugi::node_pcdata && !isBlankText(child.value()))
            throw Error(kMismatch);
    }
    return elements;
}

bool named(pugi::xml_node node, const char* name) { return std::strcmp(node.name(), name) == 0; }

} // namespace

void ScriptCatalog::OpenCatalog(const std::string& path)
{
    Close();
    auto table = std::make_unique<Table>();
    std::size_t size = 0;
    table->buffer = readWholeFile(path, size);
    if (!table->buffer)
        fail("Missing data provider or data packet");
    char* const data = table->buffer.get();

    // A zero byte ends the parser's view of the text early; no packet holds one.
    if (std::memchr(data, '\0', size))
        throw Error(kMismatch);
    std::size_t bom = 0;
    table->encoding = packet::detectEncoding(std::string_view(data, size), bom);
    std::size_t first = bom;
    while (first < size && isBlank(static_cast<unsigned char>(data[first])))
        ++first;
    if (first >= size || data[first] != '<')
        throw Error(kMismatch);

    // Parsed in place and as it stands: escapes are resolved per value when it is read (so a
    // character reference gives its Unicode character even in an ANSI file) and line breaks,
    // tabs and carriage returns inside values are kept byte for byte. As a fragment, so that
    // text outside the elements is seen and a packet without DATAPACKET is accepted. The
    // trailing zero is handed over too, so the parser loses no character at the end.
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(data + bom, size - bom + 1, pugi::parse_fragment, pugi::encoding_utf8);
    if (!parsed)
        throw Error(kMismatch);

    std::vector<pugi::xml_node> top = elementChildren(doc);
    if (!top.empty() && named(top.front(), "DATAPACKET")) {
        if (top.size() != 1)
            throw Error(kMismatch);
        top = elementChildren(top.front());
    }
    if (top.size() != 2 || !named(top[0], "METADATA") || !named(top[1], "ROWDATA"))
        throw Error(kMismatch);
    const std::vector<pugi::xml_node> metadata = elementChildren(top[0]);
    if (metadata.empty() || !named(metadata[0], "FIELDS") || metadata.size() > 2 ||
        (metadata.size() == 2 && !named(metadata[1], "PARAMS")))
        throw Error(kMismatch);

    auto decodeAttribute = [&](pugi::xml_node node, const char* name) {
        const pugi::xml_attribute attribute = node.attribute(name);
        return attribute ? packet::decodeValue(attribute.value(), table->encoding) : std::string();
    };
    for (pugi::xml_node field : elementChildren(metadata[0])) {
        if (!named(field, "FIELD") || !field.attribute("attrname"))
            throw Error(kMismatch);
        CatalogColumn column;
        column.name = std::string(packet::leadingChars(decodeAttribute(field, "attrname"), kNameChars));
        column.typeWord = decodeAttribute(field, "fieldtype");
        if (!readType(column.typeWord, column))
            throw Error("Invalid field type.");
        column.width = packet::parseLeadingInteger(decodeAttribute(field, "WIDTH")).value_or(0);
        column.decimals = packet::parseLeadingInteger(decodeAttribute(field, "DECIMALS")).value_or(0);
        column.subtype = decodeAttribute(field, "SUBTYPE");
        if (column.kind == ColumnKind::Binary &&
            (packet::equalsNoCase(column.subtype, "Text") || packet::equalsNoCase(column.subtype, "WideText")))
            column.kind = ColumnKind::Memo;
        column.readOnly = isTrue(field.attribute("readonly").value());
        column.hidden = isTrue(field.attribute("hidden").value());
        column.required = isTrue(field.attribute("required").value());
        column.linkField = isTrue(field.attribute("linkfield").value());
        table->columns.push_back(std::move(column));
    }

    // ROW attributes are matched to columns by exact name. Most rows list their attributes in
    // column order, so the next column is tried before the name table.
    const std::size_t columnCount = table->columns.size();
    std::unordered_map<std::string_view, std::size_t> byName;
    for (std::size_t i = columnCount; i-- > 0;)
        byName[table->columns[i].name] = i;
    auto columnOf = [&](const char* name, std::size_t guess) -> std::optional<std::size_t> {
        if (guess < columnCount && std::strcmp(name, table->columns[guess].name.c_str()) == 0)
            return guess;
        std::string_view key(name);
        std::string converted;
        if (!isAscii(key) || key.size() > kNameChars) {
            converted = packet::decodeValue(key, table->encoding);
            key = packet::leadingChars(converted, kNameChars);
        }
        const auto found = byName.find(key);
        return found == byName.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };

    std::vector<std::uint32_t> visible;
    for (pugi::xml_node row : top[1].children()) {
        if (row.type() == pugi::node_pcdata) {
            if (!isBlankText(row.value()))
                throw Error(kMismatch);
            continue;
        }
        if (row.type() != pugi::node_element || !named(row, "ROW"))
            throw Error(kMismatch);
        const std::size_t base = table->values.size();
        table->values.resize(base + columnCount, nullptr);
        unsigned rowState = 0;
        std::size_t guess = 0;
        for (pugi::xml_attribute attribute : row.attributes()) {
            const char* name = attribute.name();
            if (std::strcmp(name, "RowState") == 0) {
                const auto state = packet::parseLeadingInteger(packet::decodeValue(attribute.value(), table->encoding));
                rowState = static_cast<unsigned>(state.value_or(0) & 0xFF);
            }
            if (const auto column = columnOf(name, guess)) {
                table->values[base + *column] = attribute.value();
                guess = *column + 1;
            }
        }
        if (table->rowCount > UINT32_MAX - 1)
            throw Error(kMismatch);
        const auto index = static_cast<std::uint32_t>(table->rowCount++);
        // Change-log rows (inserted, deleted, detail updates) are loaded but never shown.
        if ((rowState & kHiddenRowStates) == 0)
            visible.push_back(index);
    }

    const auto key = table->findColumn("NROSCRIPT");
    if (!key)
        fail("Field 'NROSCRIPT' not found");
    table->keyColumn = *key;

    // Ascending by number alone; equal numbers keep file order. Rows without a number sort
    // first, and no selection ever keeps them (a null value satisfies no comparison).
    std::vector<Value> keys(table->rowCount);
    for (std::uint32_t row : visible)
        keys[row] = table->value(row, table->keyColumn);
    std::stable_sort(visible.begin(), visible.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Value& x = keys[a];
        const Value& y = keys[b];
        if (x.kind == Value::Kind::Null || y.kind == Value::Kind::Null)
            return x.kind == Value::Kind::Null && y.kind != Value::Kind::Null;
        return compareValues(x, y) < 0;
    });
    table->order = std::move(visible);

    table_ = std::move(table);
    ClearSelection();
}

void ScriptCatalog::SelectAfter(const std::string& numberText)
{
    ApplyFilter("(NROSCRIPT > " + numberText + ")");
}

void ScriptCatalog::ApplyFilter(const std::string& filterText)
{
    const Table& table = openTable();
    const packet::FilterComparison comparison = packet::parseFilter(
        filterText, [&](std::string_view name) { return table.findColumn(name); });

    // The class in which the two sides compare: a literal takes the class of the column it
    // meets; two literals compare as numbers.
    auto classOfOperand = [&](const packet::FilterOperand& operand) {
        return operand.isColumn ? classOf(table.columns[operand.column].kind) : CompareClass::Numeric;
    };
    const CompareClass leftClass = classOfOperand(comparison.left);
    const CompareClass rightClass = classOfOperand(comparison.right);
    CompareClass compareClass;
    if (comparison.left.isColumn && comparison.right.isColumn)
        compareClass = leftClass == rightClass ? leftClass : CompareClass::None;
    else
        compareClass = comparison.left.isColumn ? leftClass : rightClass;
    if (compareClass == CompareClass::None)
        throw Error("Type mismatch in expression");

    auto literalValue = [&](const packet::FilterOperand& operand) {
        if (operand.isColumn)
            return Value{};
        if (compareClass == CompareClass::Numeric)
            return literalNumber(operand.literal);
        Value v;
        v.kind = Value::Kind::Text;
        v.text = operand.literal;
        return v;
    };
    const Value leftLiteral = literalValue(comparison.left);
    const Value rightLiteral = literalValue(comparison.right);

    std::vector<std::uint32_t> kept;
    for (std::uint32_t row : table.order) {
        const Value left = comparison.left.isColumn ? table.value(row, comparison.left.column) : leftLiteral;
        const Value right = comparison.right.isColumn ? table.value(row, comparison.right.column) : rightLiteral;
        if (left.kind == Value::Kind::Null || right.kind == Value::Kind::Null)
            continue;
        if (holds(comparison.op, compareValues(left, right)))
            kept.push_back(row);
    }
    view_ = std::move(kept);
    selected_ = true;
    First();
}

void ScriptCatalog::ClearSelection()
{
    selected_ = false;
    if (!table_) {
        view_.clear();
        current_ = 0;
        eof_ = true;
        return;
    }
    view_ = table_->order;
    First();
}

void ScriptCatalog::Close()
{
    table_.reset();
    view_.clear();
    view_.shrink_to_fit();
    selected_ = false;
    current_ = 0;
    eof_ = true;
}

bool ScriptCatalog::IsOpen() const { return table_ != nullptr; }

bool ScriptCatalog::IsSelected() const { return selected_; }

const std::string& ScriptCatalog::HolderName() const { return holderName_; }

const std::vector<CatalogColumn>& ScriptCatalog::Columns() const
{
    static const std::vector<CatalogColumn> none;
    return table_ ? table_->columns : none;
}

void ScriptCatalog::First()
{
    openTable();
    current_ = 0;
    eof_ = view_.empty();
}

void ScriptCatalog::Next()
{
    openTable();
    if (eof_)
        return;
    if (current_ + 1 < view_.size())
        ++current_;
    else
        eof_ = true; // the current record stays the last one
}

bool ScriptCatalog::Eof() const { return eof_; }

std::size_t ScriptCatalog::Count() const { return view_.size(); }

std::size_t ScriptCatalog::Position() const { return view_.empty() ? 0 : current_ + 1; }

std::size_t ScriptCatalog::columnIndex(const Table& table, std::string_view column) const
{
    const auto index = table.findColumn(column);
    if (!index)
        fail("Field '" + std::string(column) + "' not found");
    return *index;
}

std::string ScriptCatalog::FieldText(std::string_view column) const
{
    const Table& table = openTable();
    const std::size_t index = columnIndex(table, column);
    return view_.empty() ? std::string() : table.text(view_[current_], index);
}

std::string ScriptCatalog::FieldBytes(std::string_view column) const
{
    const Table& table = openTable();
    const std::size_t index = columnIndex(table, column);
    return view_.empty() ? std::string() : table.bytes(view_[current_], index);
}

} // namespace zul
