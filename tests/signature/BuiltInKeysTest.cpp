// A build with a key built in (ZUL_UPDATE_PUBLIC_KEYS): the key is trusted whatever
// Files/Update.ini says, and no setting there turns the check off.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/IniFile.h"
#include "testkit/TempDir.h"
#include "updater/signature/Signature.h"
#include "updater/signature/TrustedKeys.h"

namespace sig = zul::signature;
using zul::test::TempDir;

namespace {

// The secret half of the test key this test's library is built with (tests/signature/CMakeLists.txt).
const char* const kTestSecretKey = "ZULPACK-SECRET-KEY\n"
                                   "ZdOCEMBhKTBbDH4581mjmo99CD84FepA6wSK0wgBlTOoJbZ156CD1ooy9rpKrGQ9+a/"
                                   "0RfhnQZu5ro298MY8Ew==\n";

TEST(BuiltInKeysTest, NoSettingTurnsTheCheckOfABuiltInKeyOff)
{
    ASSERT_EQ(sig::builtInKeys().size(), 1u);
    EXPECT_EQ(sig::builtInKeys()[0].base64(), ZUL_TEST_BUILT_IN_KEY);
    const sig::KeyPair maker = sig::parseSecretKeyFile(kTestSecretKey);
    const std::string archive = "PK\x03\x04 the maker's archive";
    const std::string signature = sig::sign(archive, maker);
    const sig::KeyPair other = sig::generateKeyPair();

    TempDir dir;
    const auto ini = dir / "Update.ini";
    struct Case {
        const char* what;
        std::optional<std::string> text; // none: no file
        std::size_t keys;
    } cases[] = {
        { "no Files/Update.ini", std::nullopt, 1 },
        { "no section Assinatura", "[Servidores]\r\nServidor0=http://127.0.0.1/\r\n", 1 },
        { "an empty key", "[Assinatura]\r\nChave1=\r\n", 1 },
        { "the check turned off", "[Assinatura]\r\nVerificar=0\r\n", 1 },
        { "the check turned off beside another key",
            "[Assinatura]\r\nVerificar=0\r\nChave1=" + other.publicKey.base64() + "\r\n", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(ini);
        if (c.text)
            zul::test::writeFile(ini, *c.text);
        const sig::TrustedKeys trusted = sig::trustedKeys(zul::IniFile(ini));
        EXPECT_TRUE(trusted.required());
        EXPECT_FALSE(trusted.switchedOff());
        ASSERT_EQ(trusted.keys.size(), c.keys);
        EXPECT_EQ(sig::verify(archive, signature, trusted.keys), sig::Verdict::Valid);
        EXPECT_EQ(sig::verify(archive, sig::sign(archive, other), { trusted.keys[0] }), sig::Verdict::NoMatchingKey);
    }
}

} // namespace
