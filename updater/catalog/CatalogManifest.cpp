/*
 * Walks catalog and manifest in step, one entry of each per pass, and returns at the first
 * disagreement.
 */
#include "updater/catalog/CatalogManifest.h"

#include "common/Sha256.h"
#include "updater/catalog/ScriptCatalog.h"

namespace zul {

std::string manifestDifference(ScriptCatalog& catalog, const ReleaseManifest& manifest)
{
    auto listed = manifest.scripts.begin();
    for (catalog.First(); !catalog.Eof(); catalog.Next()) {
        const std::string numero = catalog.FieldText("NROSCRIPT");
        // Must precede the checks below, which dereference the iterator.
        if (listed == manifest.scripts.end())
            return "Script " + numero + " do catálogo: não está no manifesto";
        // Position matters: with 1, 3 in the catalog and 1, 2, 3 in the manifest, script 3 is
        // reported against 2.
        if (std::to_string(listed->number) != numero)
            return "Script " + numero + " do catálogo: o manifesto lista o script " + std::to_string(listed->number);
        if (sha256Hex(catalog.FieldTextOrEmpty("SCRIPT")) != listed->sha256)
            return "Script " + numero + ": o texto não confere com o SHA-256 do manifesto";
        ++listed;
    }
    // Entries left over mean the catalog ended early; the first is named.
    if (listed != manifest.scripts.end())
        return "Script " + std::to_string(listed->number) + " do manifesto: não está no catálogo";
    return {};
}

} // namespace zul
