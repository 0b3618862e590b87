#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// How a column of the data packet holds its values.
enum class ColumnKind {
    Integer,  // i1 .. i8, ui1 .. ui8
    Float,    // r4, r8, r10
    Fixed,    // fixed, fixedFMT
    Boolean,  // boolean
    Date,     // date
    Time,     // time
    DateTime, // dateTime, SQLdateTime
    Text,     // string, string.uni
    Memo,     // bin.hex with SUBTYPE Text or WideText
    Binary,   // bin.hex of any other subtype: Base64
};

// One FIELD of the packet's METADATA.
struct CatalogColumn {
    std::string name;     // attrname, first 31 characters
    std::string typeWord; // fieldtype as written
    ColumnKind kind = ColumnKind::Text;
    bool isUnsigned = false;
    int size = 0;     // bytes of an integer or float column
    long width = 0;   // WIDTH
    long decimals = 0; // DECIMALS
    std::string subtype; // SUBTYPE as written
    bool readOnly = false;
    bool hidden = false;
    bool required = false;
    bool linkField = false;
};

// Bounds on a catalog, from the [Limites] section of Files/Update.ini. Past one, OpenCatalog
// fails with a zul::LimitError naming the limit and its setting, and nothing is loaded.
struct CatalogLimits {
    std::uint64_t maxBytes = std::uint64_t(512) << 20; // CatalogoMB: size of the file
    std::size_t maxColumns = 1000;                      // CatalogoColunas: FIELD elements
    std::size_t maxValues = 30000000;                   // CatalogoValores: ROW attributes that name a column
};

// The script catalog FB_ZUL.xml: a MIDAS XML data packet read whole into memory, its visible
// records kept in ascending NROSCRIPT order, optionally restricted by a selection, and walked
// record by record. The catalog is held by a window component whose name (cdsScript) starts
// the catalog's own messages. Every failure is a zul::Error carrying the message.
class ScriptCatalog {
public:
    explicit ScriptCatalog(std::string holderName = "cdsScript");
    ~ScriptCatalog();
    ScriptCatalog(const ScriptCatalog&) = delete;
    ScriptCatalog& operator=(const ScriptCatalog&) = delete;

    void setLimits(const CatalogLimits& limits) { limits_ = limits; }

    // Loads the file and orders its visible records; the view then holds all of them and
    // stands on the first. A catalog that was open is closed first.
    void OpenCatalog(const std::string& path);

    // Restricts the view to the records whose NROSCRIPT is greater than numberText, which is
    // placed unchanged into the filter "(NROSCRIPT > " + numberText + ")".
    void SelectAfter(const std::string& numberText);

    // Applies a filter text of the same grammar as SelectAfter's.
    void ApplyFilter(const std::string& filterText);

    // The view holds every visible record again. Harmless when nothing is open.
    void ClearSelection();

    // Drops the loaded table. Harmless when nothing is open.
    void Close();

    bool IsOpen() const;
    bool IsSelected() const;
    const std::string& HolderName() const;
    const std::vector<CatalogColumn>& Columns() const;

    // The walk over the view.
    void First();
    void Next();
    bool Eof() const;
    std::size_t Count() const;
    std::size_t Position() const; // 1 for the first record of the view; 0 when the view is empty

    // The text of a column of the current record; the column is named without regard to case.
    // Empty when the view is empty or the value is absent.
    std::string FieldText(std::string_view column) const;

    // The stored bytes of a column of the current record: the decoded Base64 of a binary
    // column, the UTF-8 text of any other.
    std::string FieldBytes(std::string_view column) const;

private:
    struct Table;

    [[noreturn]] void fail(const std::string& message) const;
    const Table& openTable() const;
    std::size_t columnIndex(const Table& table, std::string_view column) const;
    // The records of the view: the selection, or every visible record when there is none.
    const std::vector<std::uint32_t>& view() const;

    std::string holderName_;
    CatalogLimits limits_;
    std::unique_ptr<Table> table_;
    std::vector<std::uint32_t> view_; // the selection's records; empty without a selection
    bool selected_ = false;
    std::size_t current_ = 0;
    bool eof_ = true;
};

} // namespace zul
