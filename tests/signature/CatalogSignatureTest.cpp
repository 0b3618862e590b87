// The run's signature step against a loopback server: fetched by the run with its HTTP client,
// checked by CatalogSignature on the downloaded bytes, and refused (archive deleted) for every kind of wrong or absent
// signature.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/IniFile.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/download/HttpClient.h"
#include "updater/run/ReleaseChecks.h"
#include "updater/signature/CatalogSignature.h"
#include "updater/signature/Signature.h"

namespace sig = zul::signature;
using zul::CatalogSignature;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// The fixed seed gives the same bytes in every run, because the standard defines the output of
// mt19937, so a failure can be repeated. Each byte is the low eight bits of one draw, so zeros and
// bytes above 127 turn up too.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

class CatalogSignatureTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Only the maker's public key is listed, so a signature made with `other` is well formed
        // but has no key to match.
        writeFile(ini(), "[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n");
        http.serve("/web/ZUL/FB_ZUL.ZIP.sig", sig::signatureFileText(archive, maker, "FB_ZUL.ZIP"));
    }

    std::filesystem::path ini() const { return dir / "Update.ini"; }
    std::string zip() const { return (dir / "FB_ZUL.ZIP").string(); }
    std::string sigFile() const { return (dir / "FB_ZUL.ZIP.sig").string(); }

    // The archive as the run has just downloaded it, then the check.
    std::optional<std::string> check(const std::string& downloaded)
    {
        writeFile(zip(), downloaded);
        zul::HttpClient client;
        return zul::fetchAndVerifySignature(
            CatalogSignature(sig::trustedKeys(zul::IniFile(ini()))), client, http.url("/"), zip(), sigFile());
    }

    int signatureRequests() const
    {
        int n = 0;
        // The comparison adds 1 for a request whose target holds the signature's name and 0 for
        // the others.
        for (const auto& request : http.requests())
            n += request.target.find("FB_ZUL.ZIP.sig") != std::string::npos;
        return n;
    }

    // GoogleTest builds a new fixture for each test, so folder, server and key pairs are not
    // shared between tests. They are ready before SetUp, which needs them all except `other`.
    TempDir dir;
    zul::test::HttpTestServer http;
    const sig::KeyPair maker = sig::generateKeyPair();
    const sig::KeyPair other = sig::generateKeyPair();
    const std::string archive = randomBytes(5000, 1);
};

TEST_F(CatalogSignatureTest, MakersArchivePasses)
{
    EXPECT_TRUE(CatalogSignature(sig::trustedKeys(zul::IniFile(ini()))).required());
    EXPECT_EQ(check(archive), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(zip()));
}

TEST_F(CatalogSignatureTest, WithoutAKeyNothingIsAsked)
{
    // This replaces the file from SetUp with one that has no [Assinatura] section. Building the
    // object and asking required() must not send a request by themselves.
    writeFile(ini(), "[Servidores]\r\nServidor0=x\r\n");
    EXPECT_FALSE(CatalogSignature(sig::trustedKeys(zul::IniFile(ini()))).required());
    EXPECT_EQ(signatureRequests(), 0);
}

TEST_F(CatalogSignatureTest, EveryWrongOrAbsentSignatureIsRefusedAndTheArchiveDeleted)
{
    std::string flipped = archive;
    // Only one bit changes and the size stays at 5000, so nothing but the signature can tell the
    // two archives apart.
    flipped[2500] = static_cast<char>(flipped[2500] ^ 0x01);
    const std::string newer = randomBytes(6000, 2);

    // kMissing is expected where no usable .sig could be fetched, kInvalid where one arrived but
    // does not verify. The 2000-byte page is long enough to count as fetched, so it falls under
    // kInvalid; the bare line is too short and falls under kMissing.
    struct Case {
        const char* what;
        std::string downloaded;
        std::optional<std::string> served; // the .sig on the server; nothing: 404
        const char* line;
    } cases[] = {
        { "a flipped byte", flipped, sig::signatureFileText(archive, maker, "FB_ZUL.ZIP"), CatalogSignature::kInvalid },
        { "another key's signature", archive, sig::signatureFileText(archive, other, "FB_ZUL.ZIP"),
            CatalogSignature::kInvalid },
        { "an old signature beside a new archive", newer, sig::signatureFileText(archive, maker, "FB_ZUL.ZIP"),
            CatalogSignature::kInvalid },
        { "no signature on the server", archive, std::nullopt, CatalogSignature::kMissing },
        { "a bare signature line, under the download minimum", archive, sig::sign(archive, maker),
            CatalogSignature::kMissing },
        { "a page that is no signature", archive, std::string(2000, 'x'), CatalogSignature::kInvalid },
    };
    zul::test::HttpReply notFound;
    notFound.statusLine = "HTTP/1.1 404 Not Found";
    // At 600 bytes the error page is above the 512 that SignatureTest measures the .sig against,
    // so its size alone does not get it refused.
    notFound.body = std::string(600, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.served)
            http.serve("/web/ZUL/FB_ZUL.ZIP.sig", *c.served);
        else
            http.setReply("/web/ZUL/FB_ZUL.ZIP.sig", notFound);
        // A good signature left by an earlier run is never used in place of the server's.
        writeFile(sigFile(), sig::signatureFileText(c.downloaded, maker, "FB_ZUL.ZIP"));
        // The file planted above verifies for these very bytes, so a check that fell back on it
        // would return no value here and leave the archive in place.
        EXPECT_EQ(check(c.downloaded), std::optional<std::string>(c.line));
        EXPECT_FALSE(std::filesystem::exists(zip()));
    }
}

} // namespace
