#pragma once

#include "updater/catalog/DataPacket.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zul::packet {

enum class FilterOp { Greater, GreaterEqual, Less, LessEqual, Equal, NotEqual };

// One side of a comparison: a column or a number literal (kept as written; it takes the type
// of the column it is compared with).
struct FilterOperand {
    bool isColumn = false;
    std::size_t column = 0;
    std::string literal;
};

struct FilterComparison {
    FilterOperand left;
    FilterOp op = FilterOp::Equal;
    FilterOperand right;
};

// A selection's filter text, of the form "(NROSCRIPT > 5)", read against the columns of a
// packet: parentheses, the comparisons > >= < <= = <>, number literals and column names (found
// without regard to case). A literal takes the type of the column it meets: an integer column
// compares by number, a text column as text. The packet must outlive the filter.
class RowFilter {
public:
    // Fails with zul::Error carrying the filter's own message.
    RowFilter(std::string_view text, const DataPacket& packet);

    // Whether the comparison holds for the row; a row whose value is null satisfies none.
    bool keeps(DataPacket::Row row) const;

private:
    const DataPacket& packet_;
    FilterComparison comparison_;
    PacketValue leftLiteral_;
    PacketValue rightLiteral_;
};

} // namespace zul::packet
