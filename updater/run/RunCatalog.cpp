/*
 * Finds the catalog in a working folder and clears catalogs and manifests from it, whatever the
 * letter case of their names. Finding tries the exact name first and scans the folder only when
 * that misses; clearing scans once for each of the two names.
 */
#include "updater/run/RunCatalog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/ProgramFiles.h"
#include "common/Text.h"

namespace zul {
namespace {

// The files in the working folder that are the catalog under some letter case (archives made
// where file names ignore case carry FB_ZUL.XML or fb_zul.xml).
std::vector<std::filesystem::path> catalogsIn(const std::string& destino, const char* name = files::kCatalog)
{
    namespace fs = std::filesystem;
    const fs::path target(destino + name);
    // An empty prefix leaves a bare file name with no parent, and the scan then needs "." as an
    // explicit folder.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::vector<fs::path> found;
    std::error_code ec;
    // The error code overloads make a folder that cannot be listed yield an empty list instead of
    // an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (equalsNoCase(it->path().filename().string(), name) && it->is_regular_file(typeError))
            found.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes findIn's choice repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::string RunCatalog::findIn(const std::string& destino)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(destino + files::kCatalog, ec))
        return destino + files::kCatalog;
    const auto found = catalogsIn(destino);
    return found.empty() ? std::string() : found.front().string();
}

void RunCatalog::removeAllIn(const std::string& destino)
{
    for (const auto& path : catalogsIn(destino))
        std::filesystem::remove(path);
    for (const auto& path : catalogsIn(destino, files::kManifest))
        std::filesystem::remove(path);
}

} // namespace zul
