#include "updater/catalog/ReleaseManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/Error.h"

namespace zul {

using nlohmann::ordered_json;
namespace field = manifest::field;

std::string manifestJson(const ReleaseManifest& manifest)
{
    ordered_json j;
    j[field::kFormato] = manifest.format;
    if (manifest.serial)
        j[field::kSerie] = *manifest.serial;
    j[field::kData] = manifest.released;
    j[field::kFerramenta] = manifest.tool;
    j[field::kAtualizadorMinimo]
        = manifest.minimumUpdater.empty() ? ordered_json() : ordered_json(manifest.minimumUpdater);
    ordered_json scripts = ordered_json::array();
    for (const ManifestScript& s : manifest.scripts)
        scripts.push_back(
            { { field::kNumero, s.number }, { field::kDescricao, s.description }, { field::kSha256, s.sha256 } });
    j[field::kScripts] = std::move(scripts);
    ordered_json allowed = ordered_json::array();
    for (const AllowedChange& c : manifest.allowedChanges)
        allowed.push_back({ { field::kNumero, c.number }, { field::kSha256Anterior, c.previousSha256 },
            { field::kSha256, c.sha256 } });
    j[field::kAlteracoesPermitidas] = std::move(allowed);
    if (manifest.copiaAntes)
        j[field::kCopiaAntes] = true; // only when asked: older manifests stay byte for byte the same
    return j.dump(2) + "\n";
}

ReleaseManifest parseManifest(const std::string& json)
{
    ReleaseManifest m;
    try {
        const ordered_json j = ordered_json::parse(json);
        m.format = j.at(field::kFormato).get<int>();
        if (j.contains(field::kSerie) && !j.at(field::kSerie).is_null()) {
            const ordered_json& serial = j.at(field::kSerie);
            if (!serial.is_number_integer() || serial.get<long long>() < 1)
                throw Error(std::string(kManifestFileName) + " ilegível: série " + serial.dump());
            m.serial = serial.get<long long>();
        }
        m.released = j.at(field::kData).get<std::string>();
        m.tool = j.value(field::kFerramenta, std::string());
        if (j.contains(field::kAtualizadorMinimo) && !j.at(field::kAtualizadorMinimo).is_null())
            m.minimumUpdater = j.at(field::kAtualizadorMinimo).get<std::string>();
        for (const auto& s : j.at(field::kScripts))
            m.scripts.push_back({ s.at(field::kNumero).get<std::int32_t>(), s.value(field::kDescricao, std::string()),
                s.at(field::kSha256).get<std::string>() });
        if (j.contains(field::kAlteracoesPermitidas)) {
            for (const auto& c : j.at(field::kAlteracoesPermitidas))
                m.allowedChanges.push_back({ c.at(field::kNumero).get<std::int32_t>(),
                    c.value(field::kSha256Anterior, std::string()), c.value(field::kSha256, std::string()) });
        }
        if (j.contains(field::kCopiaAntes))
            m.copiaAntes = j.at(field::kCopiaAntes).get<bool>();
    } catch (const nlohmann::json::exception& error) {
        throw Error(std::string(kManifestFileName) + " ilegível: " + error.what());
    }
    if (!m.minimumUpdater.empty() && !parseVersion(m.minimumUpdater))
        throw Error(std::string(kManifestFileName) + " ilegível: versão mínima \"" + m.minimumUpdater + "\"");
    return m;
}

std::optional<std::vector<unsigned long>> parseVersion(const std::string& text)
{
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 9
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        parts.push_back(std::stoul(part));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() > 4)
        return std::nullopt;
    return parts;
}

int compareVersions(const std::string& a, const std::string& b)
{
    std::vector<unsigned long> va = parseVersion(a).value_or(std::vector<unsigned long> {});
    std::vector<unsigned long> vb = parseVersion(b).value_or(std::vector<unsigned long> {});
    const std::size_t n = std::max(va.size(), vb.size());
    va.resize(n, 0);
    vb.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (va[i] != vb[i])
            return va[i] < vb[i] ? -1 : 1;
    }
    return 0;
}

} // namespace zul
