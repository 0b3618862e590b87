#pragma once

#include <string>
#include <vector>

#include "updater/signature/Signature.h"

namespace zul {
class IniFile;
}

namespace zul::signature {

// The section of Files/Update.ini that names the public keys the updater trusts, and its keys
// Chave1 ... Chave9 (several, so that a new key can be shipped before the old one is retired).
constexpr const char* kKeySection = "Assinatura";
constexpr int kMaxConfiguredKeys = 9;
// Verificar=0 in the same section: the site runs catalogs without checking a signature, on purpose.
// It counts only while no key is known; no setting turns off the check of a key built in.
constexpr const char* kCheckSetting = "Verificar";

// The keys the updater trusts: those built in and those of Files/Update.ini.
struct TrustedKeys {
    std::vector<PublicKey> keys;
    std::vector<std::string> unreadable; // configured values that are not a key ("Chave2=...")
    bool offOnPurpose = false; // Verificar=0

    // A key is named somewhere: the catalog must then carry a signature. A configured value
    // that is not a key still counts, so a typing mistake never turns the check off.
    bool required() const { return !keys.empty() || !unreadable.empty(); }

    // No signature is checked and the site said so: Verificar=0 and no key known.
    bool switchedOff() const { return offOnPurpose && !required(); }
};

// Reads section Assinatura of the parsed Files/Update.ini (UpdaterSettings::read).
TrustedKeys trustedKeys(const IniFile& updateIni);

} // namespace zul::signature
