#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zul::test {

// Text as the maker writes it inside an attribute of the catalog: "<", ">", "&", "'" and the
// double quote escaped, line breaks as character references.
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

struct CatalogRow {
    std::string nroscript; // empty: the attribute is left out
    std::string descri;
    std::string script;
};

// A catalog FB_ZUL.xml as the maker ships it: a data packet in Windows-1252 (rows given in
// UTF-8) with NROSCRIPT (i4), DESCRI (string) and SCRIPT (bin.hex Text); DESCRI or SCRIPT can
// be left out of the columns.
std::string catalogXml(const std::vector<CatalogRow>& rows, bool withDescri = true, bool withScript = true);

// A ZIP archive of (name, bytes) entries, deflated.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries);

// The same with LEIAME.TXT added, a filler that does not compress, so the archive is never
// refused as smaller than the least a download accepts.
std::string zipArchiveWithFiller(std::vector<std::pair<std::string, std::string>> entries);

} // namespace zul::test
