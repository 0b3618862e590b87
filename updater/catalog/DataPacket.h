#pragma once

#include "common/Limits.h"
#include "updater/catalog/PacketText.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zul {

// How a column of the data packet holds its values.
enum class ColumnKind {
    Integer, // i1 .. i8, ui1 .. ui8
    Float, // r4, r8, r10
    Fixed, // fixed, fixedFMT
    Boolean, // boolean
    Date, // date
    Time, // time
    DateTime, // dateTime, SQLdateTime
    Text, // string, string.uni
    Memo, // bin.hex with SUBTYPE Text or WideText
    Binary, // bin.hex of any other subtype: Base64
};

// One FIELD of the packet's METADATA: what the catalog and its selection need of a column.
struct CatalogColumn {
    std::string name; // attrname, first 31 characters
    ColumnKind kind = ColumnKind::Text;
    long width = 0; // WIDTH
    long decimals = 0; // DECIMALS
    bool readOnly = false;
    bool hidden = false;
};

// Bounds on a catalog, from the [Limites] section of Files/Update.ini (keys and defaults in
// common/Limits.h). Past one, reading the packet fails with a zul::LimitError naming the limit
// and its setting, and nothing is loaded.
struct CatalogLimits {
    std::uint64_t maxBytes = limits::kCatalogoMB.defaultAmount(); // CatalogoMB: size of the file
    std::size_t maxColumns = limits::kCatalogoColunas.defaultAmount(); // CatalogoColunas: FIELD elements
    std::size_t maxValues = limits::kCatalogoValores.defaultAmount(); // CatalogoValores: ROW attributes naming a column
};

// A value as the order and the selection compare it. Null (absent, empty or unreadable) sorts
// before everything and satisfies no comparison.
struct PacketValue {
    enum class Kind { Null, Integer, Number, Text } kind = Kind::Null;
    std::int64_t integer = 0;
    long double number = 0;
    std::string text;

    long double asNumber() const { return kind == Kind::Integer ? static_cast<long double>(integer) : number; }
};

// -1, 0 or 1; both values of the same class (numbers or texts), neither null.
int compareValues(const PacketValue& a, const PacketValue& b);

// A MIDAS XML data packet read whole into memory in one pass: its columns and its visible rows
// (change-log rows are left out). No tree is built: the file's bytes are kept and each value is
// read from them when asked for, so memory stays proportional to the file.
class DataPacket {
public:
    // Where a row is kept: the offset in the file of its key value when it has one, otherwise
    // the offset of the row's own "<". Four bytes per row, whatever the row's shape.
    using Row = std::uint32_t;

    // Reads the packet at path. keyColumn names (without regard to case) the column that rows
    // are anchored at; keyColumn() tells whether the packet has it. Returns null when the file is
    // missing, unreadable or empty; fails with zul::Error "Mismatch in datapacket." or "Invalid
    // field type." for a packet that is not well formed, zul::LimitError past a limit.
    static std::unique_ptr<DataPacket> read(
        const std::string& path, const CatalogLimits& limits, std::string_view keyColumn);

    ~DataPacket();
    DataPacket(const DataPacket&) = delete;
    DataPacket& operator=(const DataPacket&) = delete;

    const std::vector<CatalogColumn>& columns() const { return columns_; }

    // A column by name, without regard to case; the first of a name.
    std::optional<std::size_t> findColumn(std::string_view name) const;

    // The key column, when the packet has one.
    std::optional<std::size_t> keyColumn() const;

    // The visible rows in file order, handed over once to whoever orders them.
    std::vector<Row> takeRows();

    // Whether the row has a key value that is not null.
    bool keyed(Row row) const { return buffer_[row] != '<'; }

    // The comparable value of a column of a row.
    PacketValue value(Row row, std::size_t column) const;

    // The text of a column of a row, UTF-8; empty when the value is absent. A binary column gives
    // its decoded Base64 bytes taken as ANSI text.
    std::string text(Row row, std::size_t column) const;

private:
    class Reader;

    DataPacket() = default;

    std::optional<std::size_t> columnOf(std::string_view name, std::size_t guess) const;
    const char* rowStart(Row row) const;
    std::string_view keyAt(Row row) const;
    std::optional<std::string_view> raw(Row row, std::size_t column) const;
    std::string decoded(Row row, std::size_t column) const;
    PacketValue valueOf(std::string_view rawValue, ColumnKind kind) const;

    std::unique_ptr<char[]> buffer_; // the whole file, zero-terminated; values are read from it
    packet::Encoding encoding_ = packet::Encoding::Ansi;
    std::vector<CatalogColumn> columns_;
    std::unordered_map<std::string_view, std::size_t> byName_; // exact names, first column of a name
    std::vector<Row> rows_; // visible rows in file order, until taken
    std::size_t keyColumn_ = 0;
    bool haveKey_ = false;
};

} // namespace zul
