// Feeds arbitrary bytes to the catalog as its file. The bytes after the last zero byte, if any,
// are the number text given to SelectAfter, so the filter reader is exercised too.
#include "common/Error.h"
#include "updater/catalog/DataPacket.h"
#include "updater/catalog/ScriptCatalog.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/fuzz_catalog_" + std::to_string(::getpid()) + ".xml";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string file = input;
    std::string number = "5";
    if (const auto zero = input.rfind('\0'); zero != std::string::npos) {
        file = input.substr(0, zero);
        number = input.substr(zero + 1, 64);
    }
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    } else {
        return 0;
    }

    // The packet on its own gives the names of its columns, every one of which is read below.
    std::vector<std::string> columns;
    try {
        if (const auto packet = zul::DataPacket::read(path, zul::CatalogLimits {}, "NROSCRIPT")) {
            for (const auto& column : packet->columns())
                columns.push_back(column.name);
        }
    } catch (const zul::Error&) {
    }

    zul::ScriptCatalog catalog;
    try {
        catalog.OpenCatalog(path);
    } catch (const zul::Error&) {
        return 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            try {
                catalog.SelectAfter(number);
            } catch (const zul::Error&) {
                break;
            }
        }
        for (catalog.First(); !catalog.Eof(); catalog.Next()) {
            if (catalog.Position() == 0 || catalog.Position() > catalog.Count())
                __builtin_trap();
            for (const auto& column : columns)
                (void)catalog.FieldText(column);
            for (const char* name : { "NROSCRIPT", "DESCRI", "SCRIPT" }) {
                try {
                    (void)catalog.FieldText(name);
                } catch (const zul::Error&) {
                }
            }
        }
    }
    catalog.ClearSelection();
    catalog.Close();
    return 0;
}
