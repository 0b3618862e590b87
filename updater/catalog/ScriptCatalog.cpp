#include "updater/catalog/ScriptCatalog.h"

#include "common/Error.h"
#include "updater/catalog/CatalogFilter.h"

#include <algorithm>
#include <cstdint>

namespace zul {
namespace {

const char* const kKeyColumn = "NROSCRIPT";

// Ascending by number alone; equal numbers keep file order. Rows without a number sort first,
// in file order, and no selection ever keeps them (a null value satisfies no comparison).
void orderByNumber(const DataPacket& packet, std::vector<DataPacket::Row>& rows)
{
    using Row = DataPacket::Row;
    const std::size_t key = *packet.keyColumn();
    const ColumnKind keyKind = packet.columns()[key].kind;
    // Rows without a number first, in file order (their offsets grow with the file); no extra
    // memory is taken for the split.
    const auto firstKeyed = std::partition(rows.begin(), rows.end(), [&](Row row) { return !packet.keyed(row); });
    std::sort(rows.begin(), firstKeyed);
    if (keyKind == ColumnKind::Integer) {
        // Integer numbers are read once, not at every comparison: twelve bytes a keyed row for
        // the time of the sort (a keyed row takes at least twenty bytes of file).
#pragma pack(push, 4)
        struct Keyed {
            std::int64_t number;
            Row row;
        };
#pragma pack(pop)
        static_assert(sizeof(Keyed) == 12);
        std::vector<Keyed> keyed;
        keyed.reserve(static_cast<std::size_t>(rows.end() - firstKeyed));
        for (auto it = firstKeyed; it != rows.end(); ++it)
            keyed.push_back({ packet.value(*it, key).integer, *it });
        std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.number != b.number ? a.number < b.number : a.row < b.row; });
        auto out = firstKeyed;
        for (const Keyed& k : keyed)
            *out++ = k.row;
    } else {
        std::sort(firstKeyed, rows.end(), [&](Row a, Row b) {
            if (const int c = compareValues(packet.value(a, key), packet.value(b, key)); c != 0)
                return c < 0;
            return a < b;
        });
    }
}

} // namespace

ScriptCatalog::ScriptCatalog(std::string holderName)
    : holderName_(std::move(holderName))
{
}

ScriptCatalog::~ScriptCatalog() = default;

void ScriptCatalog::fail(const std::string& message) const
{
    throw Error(holderName_ + ": " + message);
}

const DataPacket& ScriptCatalog::openPacket() const
{
    if (!packet_)
        fail("Cannot perform this operation on a closed dataset");
    return *packet_;
}

void ScriptCatalog::OpenCatalog(const std::string& path)
{
    ++openCount_;
    Close();
    std::unique_ptr<DataPacket> packet = DataPacket::read(path, limits_, kKeyColumn);
    if (!packet)
        fail("Missing data provider or data packet");
    if (!packet->keyColumn())
        fail("Field 'NROSCRIPT' not found");
    std::vector<DataPacket::Row> order = packet->takeRows();
    orderByNumber(*packet, order);
    packet_ = std::move(packet);
    order_ = std::move(order);
    ClearSelection();
}

void ScriptCatalog::SelectAfter(const std::string& numberText)
{
    const DataPacket& table = openPacket();
    const packet::RowFilter filter("(NROSCRIPT > " + numberText + ")", table);
    // Room for every row; only the pages of the rows kept are ever written.
    std::vector<DataPacket::Row> kept;
    kept.reserve(order_.size());
    for (const DataPacket::Row row : order_) {
        if (filter.keeps(row))
            kept.push_back(row);
    }
    selected_ = std::move(kept);
    isSelected_ = true;
    First();
}

void ScriptCatalog::KeepFirst(std::size_t count)
{
    openPacket();
    if (!isSelected_) {
        selected_ = order_;
        isSelected_ = true;
    }
    if (count < selected_.size())
        selected_.resize(count);
    First();
}

void ScriptCatalog::ClearSelection()
{
    // Without a selection the view is the order itself, not a copy of it.
    isSelected_ = false;
    selected_.clear();
    selected_.shrink_to_fit();
    if (!packet_) {
        current_ = 0;
        eof_ = true;
        return;
    }
    First();
}

void ScriptCatalog::Close()
{
    packet_.reset();
    order_.clear();
    order_.shrink_to_fit();
    selected_.clear();
    selected_.shrink_to_fit();
    isSelected_ = false;
    current_ = 0;
    eof_ = true;
}

void ScriptCatalog::First()
{
    openPacket();
    current_ = 0;
    eof_ = view().empty();
}

void ScriptCatalog::Next()
{
    openPacket();
    if (eof_)
        return;
    if (current_ + 1 < view().size())
        ++current_;
    else
        eof_ = true; // the current record stays the last one
}

bool ScriptCatalog::Eof() const
{
    return eof_;
}

std::size_t ScriptCatalog::Count() const
{
    return view().size();
}

std::size_t ScriptCatalog::Position() const
{
    return view().empty() ? 0 : current_ + 1;
}

const std::vector<DataPacket::Row>& ScriptCatalog::view() const
{
    return isSelected_ ? selected_ : order_;
}

std::string ScriptCatalog::FieldText(std::string_view column) const
{
    const DataPacket& table = openPacket();
    const auto index = table.findColumn(column);
    if (!index)
        fail("Field '" + std::string(column) + "' not found");
    return view().empty() ? std::string() : table.text(view()[current_], *index);
}

std::string ScriptCatalog::FieldTextOrEmpty(std::string_view column) const
{
    try {
        return FieldText(column);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace zul
