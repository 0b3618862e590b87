#pragma once

#include <string>

#include "updater/catalog/ReleaseManifest.h"

namespace zul {

class ScriptCatalog;

// The open catalog against the release manifest of its archive: it must hold exactly the scripts
// the manifest lists, in its order, each with the SHA-256 of its text. Returns what differs first
// ("Script 12: o texto não confere com o SHA-256 do manifesto"), or empty when nothing does. Walks
// the catalog's view from its first record; the view stays where the walk stopped.
std::string manifestDifference(ScriptCatalog& catalog, const ReleaseManifest& manifest);

} // namespace zul
