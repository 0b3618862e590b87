#include "updater/signature/Signature.h"

#ifndef ZUL_BUILT_IN_KEYS
#define ZUL_BUILT_IN_KEYS ""
#endif

namespace zul::signature {

const std::vector<PublicKey>& builtInKeys()
{
    // Checked when the build is configured, so parsing cannot fail here.
    static const std::vector<PublicKey> keys = parsePublicKeys(ZUL_BUILT_IN_KEYS);
    return keys;
}

} // namespace zul::signature
