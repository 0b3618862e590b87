#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "updater/signature/TrustedKeys.h"

namespace zul {

class HttpClient;

// The run's check of the downloaded catalog archive against FB_ZUL.ZIP.sig from the same
// server. It is required only when a public key is known (built in or in Files/Update.ini,
// UpdaterSettings::assinatura); without one the run fetches no signature, and UpdateRun says so
// (or stops, in a folder that once accepted a signed catalog).
class CatalogSignature {
public:
    // Log lines of the check; the two refusals are the run's red lines and its Erro.
    static constexpr const char* kChecking = "Verificando assinatura do arquivo FB_ZUL.zip";
    static constexpr const char* kValid = "Assinatura do arquivo FB_ZUL.zip verificada";
    static constexpr const char* kMissing = "Assinatura do arquivo FB_ZUL.zip não encontrada";
    static constexpr const char* kInvalid = "Assinatura do arquivo FB_ZUL.zip inválida";

    explicit CatalogSignature(signature::TrustedKeys trusted)
        : trusted_(std::move(trusted))
    {
    }

    bool required() const { return trusted_.required(); }

    // Fetches serverRoot + "web/ZUL/FB_ZUL.ZIP.sig" to `sigPath` with the run's HTTP client (its
    // proxy and size rules) and checks the archive's bytes. Returns nothing when the archive is
    // the maker's, otherwise the refusal line (kMissing or kInvalid); a refused archive is
    // deleted so that nothing unverified is left for anyone to unpack. Throws nothing but the
    // run's own interruption by a signal.
    std::optional<std::string> VerificarAssinatura(
        HttpClient& http, const std::string& serverRoot, const std::string& zipPath, const std::string& sigPath) const;

private:
    signature::TrustedKeys trusted_;
};

} // namespace zul
