#include "updater/signature/TrustedKeys.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Text.h"

namespace zul::signature {

TrustedKeys trustedKeys(const IniFile& ini)
{
    TrustedKeys trusted;
    trusted.keys = builtInKeys();
    for (int i = 1; i <= kMaxConfiguredKeys; ++i) {
        const std::string name = "Chave" + std::to_string(i);
        const std::string value = ini.readString(kKeySection, name, "");
        if (value.empty())
            continue;
        try {
            for (PublicKey& key : parsePublicKeys(value))
                trusted.keys.push_back(std::move(key));
        } catch (const Error&) {
            trusted.unreadable.push_back(name + "=" + value);
        }
    }
    trusted.offOnPurpose = trim(ini.readString(kKeySection, kCheckSetting, ""), kSpaceTab) == "0";
    return trusted;
}

} // namespace zul::signature
