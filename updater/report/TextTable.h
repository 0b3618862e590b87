#pragma once

#include <string>
#include <vector>

namespace zul {

// A plain-text table for the terminal: columns as wide as their widest cell (counted in
// characters, so accented text lines up), and notes printed under a row across the table.
class TextTable {
public:
    explicit TextTable(std::vector<std::string> headers);
    void alignRight(std::size_t column);
    void addRow(std::vector<std::string> cells);
    // Text under the last row, one line per line of the note (CR LF or LF), indented.
    void addNote(const std::string& note);
    std::string render(const std::string& indent = {}) const;

private:
    struct Row {
        std::vector<std::string> cells;
        std::vector<std::string> notes;
    };
    std::vector<std::string> headers_;
    std::vector<bool> right_;
    std::vector<Row> rows_;
};

} // namespace zul
