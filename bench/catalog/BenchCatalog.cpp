// Times and peak memory of reading a large script catalog, against a bare pugixml parse of the
// same file. Each phase runs in a child process of its own so that its peak resident size is
// its own; each is run three times and the fastest run is reported.
//
//   bench_catalog [rows] [--utf8] [--hostile]
//
// rows defaults to 100000 (a file of about 50 MB); --utf8 writes a declaration naming UTF-8,
// which makes the catalog check the whole file for well-formed UTF-8. --hostile writes the shape
// that costs a reader the most per byte on disk: 2,002 columns and rows that are nothing but
// "<ROW/>" (give it several million rows: each is 8 bytes). The catalog's limits are raised for
// the benchmark, so that what is measured is the memory of the shape, not the refusal.
#include "bench/common/ChildMeasure.h"
#include "common/CodePage.h"
#include "testkit/CatalogPacket.h"
#include "updater/catalog/ScriptCatalog.h"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

// SQL of the kind the product ships, with quotes, comparisons and line breaks to escape.
const char* const kStatements[] = {
    "ALTER TABLE CLIENTE ADD EMAIL_NFE VARCHAR(120) CHARACTER SET WIN1252 COLLATE PT_BR;",
    "UPDATE PRODUTO SET DESCRICAO = 'Caf\xE9 mo\xED"
    "do 500g', PRECO_VENDA = PRECO_CUSTO * 1.35 WHERE GRUPO <> 7;",
    "INSERT INTO PARAMETRO (CHAVE, VALOR) VALUES ('NFE_VERSAO', '4.00');",
    "CREATE INDEX IDX_PEDIDO_DATA ON PEDIDO (DATA_EMISSAO);",
    "UPDATE PEDIDO SET SITUACAO = \"F\" WHERE DATA_EMISSAO < '01/01/2020' AND SITUACAO = 'A';",
    "DELETE FROM LOG_ACESSO WHERE DATA < CURRENT_DATE - 365;",
    "COMMIT WORK;",
};

// The file a catalog is written to; the benchmark ends if it cannot be made.
FILE* createFile(const std::string& path)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return out;
}

// Writes the text out once it passes a megabyte, adding what was written to `size`.
void flushChunk(FILE* out, std::string& text, std::size_t& size)
{
    if (text.size() > (1 << 20)) {
        std::fwrite(text.data(), 1, text.size(), out);
        size += text.size();
        text.clear();
    }
}

// Writes the rest of the text and closes the file; the file's size.
std::size_t finishFile(FILE* out, const std::string& text, std::size_t size)
{
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return size + text.size();
}

std::size_t writeCatalog(const std::string& path, int rows, bool utf8)
{
    FILE* out = createFile(path);
    std::string text = utf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                            : "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n";
    text += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
            "<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\" required=\"true\"/>"
            "<FIELD attrname=\"DESCRI\" fieldtype=\"string\" WIDTH=\"100\"/>"
            "<FIELD attrname=\"SCRIPT\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"1\"/>"
            "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1046\"/></METADATA><ROWDATA>";
    std::size_t size = 0;
    for (int i = 0; i < rows; ++i) {
        // Mostly ascending, with some written out of order.
        const int number = (i % 50 == 7) ? rows - i : i + 1;
        std::string sql;
        for (int k = 0; k < 5; ++k) {
            sql += kStatements[(i + k * 3) % std::size(kStatements)];
            sql += "\r\n";
        }
        text += "<ROW NROSCRIPT=\"" + std::to_string(number) + "\" DESCRI=\"";
        std::string descri = "Atualiza\xE7\xE3o " + std::to_string(number) + (i % 13 == 0 ? " # tolerante" : "")
            + " - ajustes de cadastro e notas";
        if (utf8) {
            // The same text in UTF-8.
            descri = zul::ansiToUtf8(descri);
            sql = zul::ansiToUtf8(sql);
        }
        zul::test::appendEscaped(text, descri);
        text += "\" SCRIPT=\"";
        zul::test::appendEscaped(text, sql);
        text += "\"/>\r\n";
        flushChunk(out, text, size);
    }
    text += "</ROWDATA></DATAPACKET>\r\n";
    return finishFile(out, text, size);
}

// 2,002 declared columns and `rows` empty rows: a reader that keeps a cell per column and row
// needs 2,002 cells for every 8 bytes of file.
std::size_t writeHostileCatalog(const std::string& path, int rows)
{
    FILE* out = createFile(path);
    std::string text = "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                       "<FIELD attrname=\"NROSCRIPT\" fieldtype=\"i4\"/>";
    for (int c = 1; c < 2002; ++c)
        text += "<FIELD attrname=\"C" + std::to_string(c) + "\" fieldtype=\"string\" WIDTH=\"1\"/>";
    text += "</FIELDS></METADATA><ROWDATA>";
    std::size_t size = 0;
    for (int i = 0; i < rows; ++i) {
        text += "<ROW/>\r\n";
        flushChunk(out, text, size);
    }
    text += "</ROWDATA></DATAPACKET>\r\n";
    return finishFile(out, text, size);
}

using zul::bench::Measure;

// The phases return a count drawn from what they read, so that none of the reading can be left
// out; the child ends with status 0 whatever the count.
Measure best(const std::function<unsigned long()>& phase)
{
    return zul::bench::best([&phase] {
        volatile unsigned long check = phase();
        (void)check;
        return 0;
    });
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 100000;
    bool utf8 = false;
    bool hostile = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--utf8") == 0)
            utf8 = true;
        else if (std::strcmp(argv[i], "--hostile") == 0)
            hostile = true;
        else
            rows = std::atoi(argv[i]);
    }
    char folder[] = "/tmp/bench-catalog-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/FB_ZUL.xml";
    const std::size_t size = hostile ? writeHostileCatalog(path, rows) : writeCatalog(path, rows, utf8);
    std::printf("catalog: %d %s, %.1f MB, %s\n", rows, hostile ? "empty rows of 2,002 columns" : "scripts",
        static_cast<double>(size) / 1e6, utf8 ? "declared UTF-8" : "ANSI");
    zul::CatalogLimits limits;
    limits.maxBytes = std::uint64_t(4000) << 20;
    limits.maxColumns = 1000000;
    limits.maxValues = UINT32_MAX;

    const Measure empty = best([] { return 0ul; });
    const Measure bare = best([&] {
        pugi::xml_document doc;
        const auto result = doc.load_file(path.c_str());
        return result ? static_cast<unsigned long>(doc.first_child().type()) : 0ul;
    });
    const Measure openOnly = best([&] {
        zul::ScriptCatalog catalog;
        catalog.setLimits(limits);
        catalog.OpenCatalog(path);
        return static_cast<unsigned long>(catalog.Count());
    });
    const Measure full = best([&] {
        zul::ScriptCatalog catalog;
        catalog.setLimits(limits);
        catalog.OpenCatalog(path);
        catalog.SelectAfter("10");
        unsigned long total = 0;
        for (catalog.First(); !catalog.Eof(); catalog.Next()) {
            total += catalog.Position() + catalog.FieldText("NROSCRIPT").size() + catalog.FieldText("DESCRI").size()
                + catalog.FieldText("SCRIPT").size();
        }
        catalog.ClearSelection();
        catalog.Close();
        return total;
    });

    const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
    auto report = [&](const char* name, const Measure& m) {
        std::printf("%-44s %8.3f s (CPU %.3f s)  peak RSS %7.1f MiB (%.2fx file, %.2fx over an idle child)\n", name,
            m.seconds, m.cpuSeconds, m.peakKiB / 1024.0, m.peakKiB / 1024.0 / mb,
            (m.peakKiB - empty.peakKiB) / 1024.0 / mb);
    };
    report("idle child", empty);
    report("pugixml load_file (bare parse)", bare);
    report("OpenCatalog", openOnly);
    report("OpenCatalog + SelectAfter + walk (3 columns)", full);
    std::printf(
        "time ratio (full / bare): %.2f, CPU %.2f\n", full.seconds / bare.seconds, full.cpuSeconds / bare.cpuSeconds);

    std::filesystem::remove_all(folder);
    return 0;
}
