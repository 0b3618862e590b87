/*
 * Collects rows and lays them out only in render(), because a column's width depends on every row.
 * addRow() fits each row to the header count, so cells, widths and alignment flags share one
 * column index. Notes attach to the row added last, so call order decides where they print.
 */
#include "updater/report/TextTable.h"

#include "common/CodePage.h"
#include "common/Text.h"

#include <algorithm>

namespace zul {

// right_ is sized from the member, as the parameter is moved from by then; headers_ must stay
// declared before right_.
TextTable::TextTable(std::vector<std::string> headers)
    : headers_(std::move(headers))
    , right_(headers_.size(), false)
{
}

void TextTable::alignRight(std::size_t column)
{
    if (column < right_.size())
        right_[column] = true;
}

void TextTable::addRow(std::vector<std::string> cells)
{
    cells.resize(headers_.size());
    rows_.push_back({ std::move(cells), {} });
}

void TextTable::addNote(const std::string& note)
{
    if (rows_.empty())
        return;
    for (std::string& line : splitLines(note)) {
        if (!line.empty())
            rows_.back().notes.push_back(std::move(line));
    }
}

std::string TextTable::render(const std::string& indent) const
{
    std::vector<std::size_t> widths(headers_.size());
    for (std::size_t c = 0; c < headers_.size(); ++c) {
        widths[c] = utf8Length(headers_[c]);
        for (const Row& row : rows_)
            widths[c] = std::max(widths[c], utf8Length(row.cells[c]));
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string out = indent;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Never below zero, as widths[c] is the maximum over these same cells: width 5 and a
            // 2-character cell give 3 spaces.
            const std::string padding(widths[c] - utf8Length(cells[c]), ' ');
            const bool last = c + 1 == cells.size();
            out += right_[c] ? padding + cells[c] : cells[c] + (last ? "" : padding);
            if (!last)
                out += "  ";
        }
        // Removes the column gap left hanging when the last cells are empty.
        out.resize(trimEnd(out, " ").size());
        return out + "\n";
    };
    std::string out = line(headers_);
    for (const Row& row : rows_) {
        out += line(row.cells);
        for (const std::string& note : row.notes)
            out += indent + "    " + note + "\n";
    }
    return out;
}

} // namespace zul
