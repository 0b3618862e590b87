#include "common/ProtectedText.h"
#include "common/Error.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using zul::protectText;
using zul::unprotectText;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// Each test gets its own configuration folder, so its own key.
class ProtectedTextTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process and is not put back afterwards; the next test's
    // SetUp overwrites it.
    void SetUp() override { useConfigHome(home_.path()); }

    static void useConfigHome(const fs::path& dir) { setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }
    // Follows home_ only, so it still names the first folder after a test has moved the
    // configuration elsewhere.
    fs::path keyFile() const { return home_ / "zul" / "secret.key"; }

    TempDir home_;
};

TEST_F(ProtectedTextTest, RoundTripHidesThePlainText)
{
    // The explicit length of 10 keeps the bytes after the embedded zero, which a plain literal
    // would lose. The 5000 characters show that long Base64 is not wrapped.
    const std::vector<std::string> secrets = {
        "wudo",
        "Senha com acentuação çãé",
        std::string("com\0nulo\r\n", 10),
        std::string(5000, 'x'),
    };
    for (const auto& plain : secrets) {
        SCOPED_TRACE(plain);
        const std::string stored = protectText(plain);
        EXPECT_EQ(stored.rfind("ENC1:", 0), 0u) << stored;
        EXPECT_EQ(stored.find(plain.substr(0, 4)), std::string::npos) << "plain text visible in " << stored;
        // The search starts at 5 to skip "ENC1:", whose colon is not in the Base64 alphabet.
        EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 5),
            std::string::npos)
            << "not one line of Base64, unsafe in an INI value: " << stored;
        EXPECT_EQ(unprotectText(stored), plain);
    }
    // A fresh nonce each time: equal passwords do not give equal stored values.
    EXPECT_NE(protectText("wudo"), protectText("wudo"));
}

TEST_F(ProtectedTextTest, KeyFileIsPrivateAndKept)
{
    const mode_t oldMask = umask(0); // the key must be private whatever the umask says
    const std::string stored = protectText("segredo");
    umask(oldMask);

    struct stat st { };
    ASSERT_EQ(stat(keyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(keyFile().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string key = readFile(keyFile());
    // This call has to reuse the key; a new one would make the value stored above unreadable.
    protectText("outro");
    EXPECT_EQ(readFile(keyFile()), key) << "the key must never be replaced";
    EXPECT_EQ(unprotectText(stored), "segredo");
}

TEST_F(ProtectedTextTest, ExistingKeyIsUsedAsItIs)
{
    fs::create_directories(keyFile().parent_path());
    // 32 bytes is the size of a generated key, so this one is accepted.
    const std::string key(32, '\x5A');
    writeFile(keyFile(), key);
    const std::string stored = protectText("segredo");
    EXPECT_EQ(readFile(keyFile()), key);
    EXPECT_EQ(unprotectText(stored), "segredo");

    // A key file that is not a key is neither used nor replaced.
    writeFile(keyFile(), "curto");
    EXPECT_THROW(protectText("segredo"), zul::Error);
    EXPECT_EQ(unprotectText(stored), "");
    EXPECT_EQ(readFile(keyFile()), "curto");
}

TEST_F(ProtectedTextTest, PlainValuesReadAsThemselves)
{
    // The marker counts only in capitals and at the first byte, so the last two are plain text.
    for (const char* plain : { "", "minhaSenha", "enc1:minusculas", " ENC1:com branco antes" })
        EXPECT_EQ(unprotectText(plain), plain);
    EXPECT_FALSE(fs::exists(keyFile())) << "reading must not create a key";
    EXPECT_EQ(protectText(""), "");
}

TEST_F(ProtectedTextTest, UnreadableProtectedValuesReadAsEmpty)
{
    const std::string stored = protectText("segredo");

    std::string tampered = stored;
    // Swapping in a letter that surely differs keeps the length and the Base64 valid, so only a
    // check of the content can refuse the value.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    const std::vector<std::string> bad = {
        "ENC1:",
        "ENC1:!!!não é base64!!!",
        "ENC1:QUJD", // too short for a nonce and a tag
        stored.substr(0, stored.size() - 4), // cut short
        stored + "QUJD", // trailing bytes
        tampered,
    };
    for (const auto& value : bad)
        EXPECT_EQ(unprotectText(value), "") << value;

    // Another user's key (another configuration folder) cannot read it.
    TempDir otherHome;
    useConfigHome(otherHome.path());
    // Here the second folder has no key at all; the last check repeats the read once it has one,
    // but the wrong one.
    EXPECT_EQ(unprotectText(stored), "");
    EXPECT_FALSE(fs::exists(otherHome / "zul" / "secret.key"));
    EXPECT_EQ(unprotectText(protectText("do outro")), "do outro");
    EXPECT_EQ(unprotectText(stored), "");
}

// What a caller needs to tell an unreadable value (another user's) from an empty one.
TEST_F(ProtectedTextTest, ReadingSaysWhenAValueCannotBeRead)
{
    const std::string stored = protectText("segredo");
    EXPECT_EQ(zul::readProtectedText(stored), std::optional<std::string>("segredo"));
    EXPECT_EQ(zul::readProtectedText(""), std::optional<std::string>(""));
    EXPECT_EQ(zul::readProtectedText("simples"), std::optional<std::string>("simples"));
    EXPECT_EQ(zul::readProtectedText("ENC1:QUJD"), std::nullopt);
    TempDir otherHome;
    useConfigHome(otherHome.path());
    EXPECT_EQ(zul::readProtectedText(stored), std::nullopt);
}

// A value protected on Windows is neither plain text nor readable here, and the reason names
// the system that protected it; an unreadable value of this system's own says whose it may be.
TEST_F(ProtectedTextTest, AValueProtectedOnWindowsIsRefusedAndSaysSo)
{
    for (const char* windows : { "DPAPI1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA", "DPAPI1:" }) {
        SCOPED_TRACE(windows);
        EXPECT_EQ(zul::readProtectedText(windows), std::nullopt);
        EXPECT_EQ(unprotectText(windows), "");
        EXPECT_NE(zul::unreadableReason(windows).find("protegida no Windows (DPAPI1:)"), std::string::npos)
            << zul::unreadableReason(windows);
    }
    EXPECT_FALSE(fs::exists(keyFile())) << "reading must not create a key";
    const std::string own = zul::unreadableReason("ENC1:QUJD");
    EXPECT_NE(own.find("outro usuário"), std::string::npos) << own;
    EXPECT_EQ(own.find("Windows"), std::string::npos) << own;
}

TEST_F(ProtectedTextTest, KeyThatCannotBeCreatedThrows)
{
    // A file stands where the configuration folder should be, so no "zul" folder can be made below
    // it.
    writeFile(home_ / "bloqueio", "um arquivo onde deveria haver uma pasta");
    useConfigHome(home_ / "bloqueio");
    EXPECT_THROW(protectText("segredo"), zul::Error);
    EXPECT_EQ(unprotectText("ENC1:QUJD"), "");
}

} // namespace
