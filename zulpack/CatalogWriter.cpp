/*
 * Writes a catalog as a DATAPACKET XML document: the constructor puts the header in a buffer, rows
 * follow, and finish closes the document. Output collects in buffer_ and goes to the FILE in large
 * blocks, so what has been added may not be in the file until finish has run. finish must
 * therefore be called once, after the last row. The FILE is flushed there but not closed.
 */
#include "zulpack/CatalogWriter.h"

#include <array>

#include "common/CodePage.h"
#include "common/Error.h"

namespace zul::pack {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

CatalogWriter::CatalogWriter(std::FILE* out, std::size_t descriptionWidth)
    : out_(out)
{
    // The extra 64 KiB gives the row that crosses the flush threshold room to fit, usually without
    // the buffer being reallocated.
    buffer_.reserve(kBufferSize + (64 << 10));
    buffer_ += "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
               "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
               "<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\" required=\"true\"/>"
               "<FIELD attrname=\"DESCRI\" fieldtype=\"string\" WIDTH=\"";
    // A width of 0, as when every description is empty, is written as 1.
    buffer_ += std::to_string(descriptionWidth < 1 ? 1 : descriptionWidth);
    buffer_ += "\"/>"
               "<FIELD attrname=\"SCRIPT\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"1\"/>"
               "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1046\"/></METADATA><ROWDATA>";
}

// Copies runs of plain bytes in one append and handles the rest singly. For "a<é" it appends "a",
// then "&lt;", then the two UTF-8 bytes of "é" converted to the ANSI code page.
void CatalogWriter::appendValue(std::string& out, std::string_view utf8)
{
    // Bytes written as they are: ASCII other than the escaped characters and the line ends.
    static const auto plain = [] {
        std::array<bool, 256> table {};
        for (int c = 0x20; c < 0x80; ++c)
            table[static_cast<std::size_t>(c)] = true;
        for (const unsigned char c : { '<', '>', '&', '\'', '"' })
            table[c] = false;
        return table;
    }();
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t run = i;
        while (run < utf8.size() && plain[static_cast<unsigned char>(utf8[run])])
            ++run;
        out.append(utf8.data() + i, run - i);
        i = run;
        if (i >= utf8.size())
            break;
        const char c = utf8[i];
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#009;";
            break;
        case '\r':
            out += "&#013;";
            break;
        case '\n':
            out += "&#010;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c); // other control characters: refused before writing
            } else {
                // Neighbouring non-ASCII bytes are converted together, so a multi-byte character
                // is never split between two calls. `i` is already past them, hence the continue
                // that skips the increment below.
                std::size_t end = i + 1;
                while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80)
                    ++end;
                out += utf8ToAnsi(utf8.substr(i, end - i));
                i = end;
                continue;
            }
        }
        ++i;
    }
}

// Appends to the caller's string and not to buffer_, so rows can be built apart and handed over
// through addRows.
void CatalogWriter::appendRow(
    std::string& out, std::int32_t number, std::string_view description, std::string_view script)
{
    out += "<ROW NROSCRIPT=\"";
    out += std::to_string(number);
    out += "\" DESCRI=\"";
    appendValue(out, description);
    out += "\" SCRIPT=\"";
    appendValue(out, script);
    out += "\"/>";
}

void CatalogWriter::addRow(std::int32_t number, std::string_view description, std::string_view script)
{
    appendRow(buffer_, number, description, script);
    flushIfFull();
}

// The text is inserted as it stands, so it must hold complete rows already escaped as appendRow
// does.
void CatalogWriter::addRows(std::string_view rows)
{
    buffer_ += rows;
    flushIfFull();
}

void CatalogWriter::flushIfFull()
{
    if (buffer_.size() < kBufferSize)
        return;
    // A short write counts as failure. clear() runs only after success and normally keeps the
    // capacity for the next block.
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
        throw Error("falha ao gravar o catálogo");
    buffer_.clear();
}

void CatalogWriter::finish()
{
    buffer_ += "</ROWDATA></DATAPACKET>\r\n";
    // fflush is checked too, because a full disk may show only when the C library hands over its
    // own buffer.
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size() || std::fflush(out_) != 0)
        throw Error("falha ao gravar o catálogo");
    buffer_.clear();
}

} // namespace zul::pack
