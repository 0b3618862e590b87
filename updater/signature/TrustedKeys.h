#pragma once

#include <string>
#include <vector>

#include "updater/signature/Signature.h"

namespace zul {
class IniFile;
}

namespace zul::signature {

// The keys the updater trusts: those built in and those of section Assinatura of Files/Update.ini
// (Chave1 ... Chave9 and Verificar, declared in common/UpdateIni.h).
struct TrustedKeys {
    std::vector<PublicKey> keys;
    std::vector<std::string> unreadable; // configured values that are not a key ("Chave2=...")
    // Verificar=0: the site runs catalogs without checking a signature, on purpose. It counts only
    // while no key is known; no setting turns off the check of a key built in.
    bool offOnPurpose = false;

    // A key is named somewhere: the catalog must then carry a signature. A configured value
    // that is not a key still counts, so a typing mistake never turns the check off.
    bool required() const { return !keys.empty() || !unreadable.empty(); }

    // No signature is checked and the site said so: Verificar=0 and no key known.
    bool switchedOff() const { return offOnPurpose && !required(); }
};

// Reads section Assinatura of the parsed Files/Update.ini (UpdaterSettings::read).
TrustedKeys trustedKeys(const IniFile& updateIni);

} // namespace zul::signature
