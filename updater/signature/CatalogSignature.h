#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "updater/signature/TrustedKeys.h"

namespace zul {

// The run's check of the downloaded catalog archive against the FB_ZUL.ZIP.sig the run fetched
// from the same server. It is required only when a public key is known (built in or in
// Files/Update.ini, UpdaterSettings::assinatura); without one the run fetches no signature, and
// UpdateRun says so (or stops, in a folder that once accepted a signed catalog).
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

    // Checks the archive's bytes against the signature file at `sigPath`. Returns nothing when
    // the archive is the maker's, otherwise the refusal line (kMissing or kInvalid); a refused
    // archive is deleted so that nothing unverified is left for anyone to unpack. Throws nothing.
    std::optional<std::string> VerificarAssinatura(const std::string& zipPath, const std::string& sigPath) const;

private:
    signature::TrustedKeys trusted_;
};

} // namespace zul
