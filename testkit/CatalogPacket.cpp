/*
 * Builds catalog XML and ZIP archives in memory for tests. Rows are assembled into one UTF-8
 * string, their texts escaped on the way in, and the whole is converted to the ANSI code page at
 * the end. Archives are written by libzip to a file in a temporary folder and read back as bytes.
 */
#include "testkit/CatalogPacket.h"

#include <zip.h>

#include <random>
#include <stdexcept>

#include "common/CodePage.h"
#include "testkit/TempDir.h"

namespace zul::test {

// Works byte by byte, which is fine for UTF-8: the bytes of a multi-byte character are all above
// 0x7F and match no case. Line breaks become references because an XML reader turns a literal one
// inside an attribute into a space. "a<b" plus a line feed gives "a&lt;b&#010;".
void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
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
        case '\r':
            out += "&#013;";
            break;
        case '\n':
            out += "&#010;";
            break;
        default:
            out.push_back(c);
        }
    }
}

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEscaped(out, text);
    return out;
}

std::string catalogXml(const std::vector<CatalogRow>& rows, bool withDescri, bool withScript)
{
    std::string xml = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                      "<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\"/>";
    if (withDescri)
        xml += "<FIELD attrname=\"DESCRI\" fieldtype=\"string\" WIDTH=\"100\"/>";
    if (withScript)
        xml += "<FIELD attrname=\"SCRIPT\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"8\"/>";
    xml += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (const auto& row : rows) {
        xml += "<ROW";
        // The number is put in unescaped, so it must hold no markup characters.
        if (!row.nroscript.empty())
            xml += " NROSCRIPT=\"" + row.nroscript + "\"";
        if (withDescri)
            xml += " DESCRI=\"" + escaped(row.descri) + "\"";
        if (withScript)
            xml += " SCRIPT=\"" + escaped(row.script) + "\"";
        xml += "/>";
    }
    xml += "</ROWDATA></DATAPACKET>";
    return utf8ToAnsi(xml);
}

std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries)
{
    TempDir dir;
    const std::string path = (dir / "archive.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed: " + std::to_string(error));
    for (const auto& [name, data] : entries) {
        // The last argument 0 leaves the bytes with the caller. libzip reads them only in
        // zip_close, so `entries` must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source belongs to the archive only once zip_file_add succeeds; until then it has
            // to be freed here.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
    }
    // Compression and writing happen here. After a failure the archive is still open, so its
    // message is copied before zip_discard frees it.
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip_close failed: " + message);
    }
    return readFile(path);
}

std::string zipArchiveWithFiller(std::vector<std::pair<std::string, std::string>> entries)
{
    // A fixed seed gives the same filler, and so the same archive content, on each run.
    std::mt19937 random(7);
    std::string filler(2048, '\0');
    for (char& c : filler)
        c = static_cast<char>(random());
    entries.emplace_back("LEIAME.TXT", filler);
    return zipArchive(entries);
}

} // namespace zul::test
