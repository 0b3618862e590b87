/*
 * Gathers the built-in keys and those configured in the ini into one TrustedKeys, keeping values
 * that fail to parse apart.
 */
#include "updater/signature/TrustedKeys.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "common/UpdateIni.h"

namespace zul::signature {

TrustedKeys trustedKeys(const IniFile& ini)
{
    TrustedKeys trusted;
    trusted.keys = builtInKeys();
    for (int i = 1; i <= updateini::kChave.count; ++i) {
        const std::string name = updateini::kChave.nameOf(i);
        const std::string value = updateini::read(ini, updateini::kChave, i);
        if (value.empty())
            continue;
        // One bad entry throws before the loop adds anything, so a value holding a good and a bad
        // key goes whole to unreadable.
        try {
            for (PublicKey& key : parsePublicKeys(value))
                trusted.keys.push_back(std::move(key));
        } catch (const Error&) {
            trusted.unreadable.push_back(name + "=" + value);
        }
    }
    trusted.offOnPurpose = trim(updateini::read(ini, updateini::kVerificar), kSpaceTab) == "0";
    return trusted;
}

} // namespace zul::signature
