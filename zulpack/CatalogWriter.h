#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zul::pack {

// Writes the script catalog FB_ZUL.xml as the updater reads it: a MIDAS XML data packet in
// Windows-1252 (no byte-order mark, no encoding in the declaration) with the columns NROSCRIPT
// (i4), DESCRI (string) and SCRIPT (bin.hex, SUBTYPE Text). In values "<", ">", "&", "'" and the
// double quote are escaped, and tab, CR and LF are written as character references, so every
// line break of a script comes back exactly (CR LF stays CR LF, a lone LF stays LF) and no XML
// reader can fold them into blanks.
//
// Text is given in UTF-8 and must be representable in Windows-1252 (the folder reader checks).
class CatalogWriter {
public:
    // Appends to `out`, which must stay open until finish().
    CatalogWriter(std::FILE* out, std::size_t descriptionWidth);

    void addRow(std::int32_t number, std::string_view description, std::string_view script);

    // Rows made by appendRow, in order.
    void addRows(std::string_view rows);

    // One ROW of the packet appended to `out`.
    static void appendRow(std::string& out, std::int32_t number, std::string_view description, std::string_view script);

    // Closes the packet and flushes; throws zul::Error when the file could not be written.
    void finish();

    // One value, escaped and in Windows-1252, appended to `out`.
    static void appendValue(std::string& out, std::string_view utf8);

private:
    void flushIfFull();

    std::FILE* out_;
    std::string buffer_;
};

} // namespace zul::pack
