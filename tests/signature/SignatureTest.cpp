// Signing and verifying the published archive's bytes with libsodium's Ed25519.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Error.h"
#include "common/IniFile.h"
#include "testkit/TempDir.h"
#include "updater/signature/Signature.h"
#include "updater/signature/TrustedKeys.h"

namespace sig = zul::signature;
using zul::test::TempDir;

namespace {

// The explicit length carries the string past its embedded zero byte. Built from the literal alone
// it would end after 23 bytes, and code that stops at a zero would go unnoticed.
const std::string kArchive = std::string("PK\x03\x04 an archive's bytes\0with a zero and \xFF", 40);

TEST(SignatureTest, SignatureOfTheExactBytesVerifiesWithItsKeyAndNothingElse)
{
    const sig::KeyPair maker = sig::generateKeyPair();
    const sig::KeyPair other = sig::generateKeyPair();
    const std::string signature = sig::sign(kArchive, maker);

    std::string flipped = kArchive;
    // Index 17 holds a blank, so the flip turns 0x20 into 0x21 ('!'): a single bit differs and the
    // length stays the same.
    flipped[17] = static_cast<char>(flipped[17] ^ 0x01);
    std::string tamperedSignature = signature;
    // Puts another letter of the Base64 alphabet in place of the one there, so the text still
    // decodes and its row tests the key check, not the decoder. A fixed 'A' would change nothing
    // whenever the signature already had one there.
    tamperedSignature[5] = tamperedSignature[5] == 'A' ? 'B' : 'A';

    // The verdicts split by cause: Malformed when the text cannot be read as one signature,
    // NoMatchingKey when it can but no listed key fits the message, an empty key list included. An
    // Ed25519 signature is 64 bytes, 88 characters in Base64: the row of 88 asterisks therefore
    // fails on its alphabet and not on its length, while the first 40 characters can give no more
    // than 30 bytes.
    struct Case {
        const char* what;
        std::string message;
        std::string signature;
        std::vector<sig::PublicKey> keys;
        sig::Verdict expected;
    } cases[] = {
        { "own key", kArchive, signature, { maker.publicKey }, sig::Verdict::Valid },
        { "any of several keys (rotation)", kArchive, signature, { other.publicKey, maker.publicKey },
            sig::Verdict::Valid },
        { "blanks around the Base64", kArchive, "  \r\n" + signature + "\r\n", { maker.publicKey },
            sig::Verdict::Valid },
        { "one byte flipped", flipped, signature, { maker.publicKey }, sig::Verdict::NoMatchingKey },
        { "one byte more", kArchive + "x", signature, { maker.publicKey }, sig::Verdict::NoMatchingKey },
        { "one byte less", kArchive.substr(0, kArchive.size() - 1), signature, { maker.publicKey },
            sig::Verdict::NoMatchingKey },
        { "another key's signature", kArchive, sig::sign(kArchive, other), { maker.publicKey },
            sig::Verdict::NoMatchingKey },
        { "signature altered", kArchive, tamperedSignature, { maker.publicKey }, sig::Verdict::NoMatchingKey },
        { "no keys at all", kArchive, signature, {}, sig::Verdict::NoMatchingKey },
        { "empty signature file", kArchive, "", { maker.publicKey }, sig::Verdict::Malformed },
        { "signature cut short", kArchive, signature.substr(0, 40), { maker.publicKey }, sig::Verdict::Malformed },
        { "not Base64", kArchive, std::string(88, '*'), { maker.publicKey }, sig::Verdict::Malformed },
        { "two signatures in one file", kArchive, signature + signature, { maker.publicKey }, sig::Verdict::Malformed },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sig::verify(c.message, c.signature, c.keys), c.expected) << c.what;
}

// The published .sig: big enough for the updater's download size rule, comments not signed.
TEST(SignatureTest, SignatureFileOutgrowsTheDownloadMinimumAndOnlyItsSignatureLineCounts)
{
    const sig::KeyPair maker = sig::generateKeyPair();
    const std::string file = sig::signatureFileText(kArchive, maker, "FB_ZUL.ZIP");
    // The signature itself takes only 88 characters, so the comments around it have to supply the
    // rest.
    EXPECT_GT(file.size(), 512u);
    EXPECT_EQ(sig::verify(kArchive, file, { maker.publicKey }), sig::Verdict::Valid);

    const std::string line = sig::sign(kArchive, maker);
    EXPECT_EQ(
        sig::verify(kArchive, "# any comment\r\n\r\n" + line + "# more\n", { maker.publicKey }), sig::Verdict::Valid);
    // Ed25519 gives the same signature for the same key and bytes, so the added line repeats the
    // one in the file: even an identical second signature is refused.
    EXPECT_EQ(sig::verify(kArchive, file + line, { maker.publicKey }), sig::Verdict::Malformed);
    EXPECT_EQ(sig::verify(kArchive, "# only comments\n", { maker.publicKey }), sig::Verdict::Malformed);
}

TEST(SignatureTest, FileIsVerifiedOnItsBytesOnDisk)
{
    TempDir dir;
    const sig::KeyPair maker = sig::generateKeyPair();
    zul::test::writeFile(dir / "FB_ZUL.ZIP", kArchive);
    zul::test::writeFile(dir / "empty", "");
    EXPECT_EQ(
        sig::verifyFile(dir / "FB_ZUL.ZIP", sig::sign(kArchive, maker), { maker.publicKey }), sig::Verdict::Valid);
    // An empty file is a message of zero bytes, not an error: a signature made for other bytes
    // finds no matching key, and one made over the empty string is valid.
    EXPECT_EQ(
        sig::verifyFile(dir / "empty", sig::sign(kArchive, maker), { maker.publicKey }), sig::Verdict::NoMatchingKey);
    EXPECT_EQ(sig::verifyFile(dir / "empty", sig::sign("", maker), { maker.publicKey }), sig::Verdict::Valid);
    // A file that is not there gives no verdict at all but an exception, so callers have two ways
    // of failing to handle.
    EXPECT_THROW(sig::verifyFile(dir / "missing", sig::sign(kArchive, maker), { maker.publicKey }), zul::Error);
}

TEST(SignatureTest, PublicKeysAreParsedStrictly)
{
    const sig::KeyPair a = sig::generateKeyPair();
    const sig::KeyPair b = sig::generateKeyPair();
    // Blanks, semicolons, line breaks and commas all separate keys, and the comma at the end adds
    // no empty one. The keys come back in the order of the text.
    const std::vector<sig::PublicKey> keys
        = sig::parsePublicKeys(" " + a.publicKey.base64() + " ;\r\n" + b.publicKey.base64() + ",");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].bytes, a.publicKey.bytes);
    EXPECT_EQ(keys[1].bytes, b.publicKey.bytes);
    EXPECT_TRUE(sig::parsePublicKeys(" ;, ").empty());

    const std::string good = a.publicKey.base64();
    // Each value breaks another rule: 40 characters give 30 bytes where a public key has 32; the
    // added AAAA comes after the padding that ends a 44-character key; 44 dashes have the right
    // length but are outside the standard Base64 alphabet; a secret key has 64 bytes.
    for (const std::string& bad : std::vector<std::string> { good.substr(0, 40), good + "AAAA", std::string(44, '-'),
             sig::toBase64(a.secretKey) /* a secret key is no public key */ }) {
        EXPECT_THROW(sig::parsePublicKey(bad), zul::Error) << bad;
        // One bad entry refuses the whole list, even after a good key.
        EXPECT_THROW(sig::parsePublicKeys(good + " " + bad), zul::Error) << bad;
    }
}

TEST(SignatureTest, SecretKeyFileRoundTripsAndDamageIsRefused)
{
    const sig::KeyPair pair = sig::generateKeyPair();
    const std::string text = sig::secretKeyFileText(pair);
    const sig::KeyPair back = sig::parseSecretKeyFile(text);
    EXPECT_EQ(back.secretKey, pair.secretKey);
    EXPECT_EQ(back.publicKey.bytes, pair.publicKey.bytes);
    EXPECT_EQ(sig::verify(kArchive, sig::sign(kArchive, back), { pair.publicKey }), sig::Verdict::Valid);

    // The public half stored in the secret key no longer matching its seed.
    std::string damagedKey = pair.secretKey;
    // An Ed25519 secret key in libsodium is the 32-byte seed followed by the 32-byte public key,
    // so index 40 falls on the ninth byte of the public half and leaves the seed whole.
    damagedKey[40] = static_cast<char>(damagedKey[40] ^ 0x10);
    const std::string damaged = "ZULPACK-SECRET-KEY\n" + sig::toBase64(damagedKey) + "\n";
    // The first two texts lack the header line; the last has it, but carries 32 bytes where a
    // secret key has 64.
    for (const std::string& bad : std::vector<std::string> {
             std::string(), pair.publicKey.base64(), damaged, "ZULPACK-SECRET-KEY\n" + pair.publicKey.base64() + "\n" })
        EXPECT_THROW(sig::parseSecretKeyFile(bad), zul::Error) << bad;
}

} // namespace

namespace {

// Keys in Files/Update.ini: any numbered entry counts, and a value that is no key still makes
// the signature required, so a typing mistake never switches the check off.
TEST(TrustedKeysTest, KeysComeFromTheirOwnSectionOfUpdateIni)
{
    TempDir dir;
    const sig::KeyPair a = sig::generateKeyPair();
    const sig::KeyPair b = sig::generateKeyPair();
    const auto ini = dir / "Update.ini";

    EXPECT_FALSE(sig::trustedKeys(zul::IniFile(ini)).required()) << "no file: the run stays as it always was";
    zul::test::writeFile(ini, "[ZULweb_UPDATE]\r\nServidorProxy=\r\n[Assinatura]\r\n");
    EXPECT_FALSE(sig::trustedKeys(zul::IniFile(ini)).required()) << "an empty section";

    // Chave2 is missing from the section and present in the next one: the gap must not end the
    // search, and the stranger's entry must not be counted, so two keys are expected, not one or
    // three.
    zul::test::writeFile(ini,
        "[Assinatura]\r\nChave1=" + a.publicKey.base64() + "\r\nChave3=" + b.publicKey.base64()
            + "\r\n[Outra]\r\nChave2=" + a.publicKey.base64() + "\r\n");
    const sig::TrustedKeys two = sig::trustedKeys(zul::IniFile(ini));
    ASSERT_EQ(two.keys.size(), 2u);
    EXPECT_EQ(two.keys[0].bytes, a.publicKey.bytes);
    EXPECT_EQ(two.keys[1].bytes, b.publicKey.bytes);
    EXPECT_TRUE(two.unreadable.empty());

    zul::test::writeFile(ini, "[Assinatura]\r\nChave2=not-a-key\r\n");
    const sig::TrustedKeys typo = sig::trustedKeys(zul::IniFile(ini));
    EXPECT_TRUE(typo.keys.empty());
    // The key list is empty here, so required() cannot be judged from the keys alone; the
    // unreadable value has to count too.
    EXPECT_TRUE(typo.required());
}

// Verificar=0 turns the check off on purpose, and only while no key is known: beside a key, or a
// value meant to be one, it changes nothing.
TEST(TrustedKeysTest, VerificarZeroTurnsTheCheckOffOnlyWithoutAKey)
{
    TempDir dir;
    const auto ini = dir / "Update.ini";
    const std::string key = sig::generateKeyPair().publicKey.base64();
    // The two answers are not opposites: with Verificar=1 and no key, both are false. An empty
    // Chave1 counts as no key, so it does not stop the switch, while an unreadable Chave2 does.
    struct Case {
        std::string section;
        bool switchedOff;
        bool required;
    } cases[] = {
        { "Verificar=0\r\n", true, false },
        { "Verificar= 0 \r\nChave1=\r\n", true, false },
        { "Verificar=1\r\n", false, false },
        { "Verificar=nao\r\n", false, false },
        { "Verificar=0\r\nChave1=" + key + "\r\n", false, true },
        { "Verificar=0\r\nChave2=not-a-key\r\n", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        zul::test::writeFile(ini, "[Assinatura]\r\n" + c.section);
        const sig::TrustedKeys trusted = sig::trustedKeys(zul::IniFile(ini));
        EXPECT_EQ(trusted.switchedOff(), c.switchedOff);
        EXPECT_EQ(trusted.required(), c.required);
    }
    zul::test::writeFile(ini, "[Outra]\r\nVerificar=0\r\n");
    EXPECT_FALSE(sig::trustedKeys(zul::IniFile(ini)).switchedOff()) << "only in its own section";
}

} // namespace
