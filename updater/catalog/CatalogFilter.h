#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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

// Finds a column by name (without regard to case); nullopt when there is none.
using ColumnResolver = std::function<std::optional<std::size_t>(std::string_view name)>;

// Reads a filter text of the form "(NROSCRIPT > 5)": parentheses, the comparisons
// > >= < <= = <>, number literals and column names. Fails with zul::Error carrying
// the filter's own message.
FilterComparison parseFilter(std::string_view text, const ColumnResolver& resolveColumn);

} // namespace zul::packet
