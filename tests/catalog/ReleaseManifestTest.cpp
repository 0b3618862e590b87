// The release manifest FB_ZUL.json: its serial read and written beside the manifests made before
// serials, and the order of releases the sites compare by.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/Error.h"
#include "updater/catalog/ReleaseManifest.h"

namespace {

// A manifest as zulpack wrote it before releases had a serial.
const std::string kBeforeSerials = R"({
  "formato": 1,
  "data": "2031-01-01T00:00:00Z",
  "ferramenta": "zulpack 1.9.0.1",
  "atualizador_minimo": null,
  "scripts": [
    { "numero": 6, "descricao": "Seis", "sha256": "ab" }
  ],
  "alteracoes_permitidas": []
})";

std::string withSerial(const std::string& value)
{
    std::string json = kBeforeSerials;
    json.insert(json.find("\"data\""), "\"serie\": " + value + ",\n  ");
    return json;
}

TEST(ReleaseManifestTest, SerialIsAWholeNumberFromOneAndOptional)
{
    const zul::ReleaseManifest old = zul::parseManifest(kBeforeSerials);
    EXPECT_FALSE(old.serial.has_value());
    EXPECT_EQ(old.released, "2031-01-01T00:00:00Z");
    EXPECT_EQ(zul::parseManifest(withSerial("null")).serial, std::nullopt);
    EXPECT_EQ(zul::parseManifest(withSerial("1")).serial, 1);
    EXPECT_EQ(zul::parseManifest(withSerial("9007199254740991")).serial, 9007199254740991LL);

    for (const char* wrong : { "0", "-3", "\"2\"", "2.5", "true", "18446744073709551615" }) {
        SCOPED_TRACE(wrong);
        try {
            zul::parseManifest(withSerial(wrong));
            ADD_FAILURE() << "read";
        } catch (const zul::Error& error) {
            EXPECT_NE(std::string(error.what()).find("FB_ZUL.json ilegível: série"), std::string::npos) << error.what();
        }
    }

    // Written after "formato", and read back; a manifest without one is written as before.
    zul::ReleaseManifest m = old;
    EXPECT_EQ(zul::manifestJson(m).find("serie"), std::string::npos);
    m.serial = 42;
    const std::string json = zul::manifestJson(m);
    EXPECT_LT(json.find("\"formato\""), json.find("\"serie\": 42"));
    EXPECT_EQ(zul::parseManifest(json).serial, 42);
}

// The serial orders releases whatever their dates say; the date orders only releases of one serial
// or of none, and every release without a serial comes before the first one with a serial.
TEST(ReleaseManifestTest, ReleasesAreOrderedBySerialThenByDate)
{
    using Order = zul::ReleaseOrder;
    struct Case {
        const char* what;
        Order a;
        Order b;
        bool aBeforeB;
    } cases[] = {
        { "a higher serial with an earlier date", { 1, "2031-01-01T00:00:00Z" }, { 2, "2027-01-02T10:00:00Z" }, true },
        { "a lower serial with a later date", { 2, "2027-01-02T10:00:00Z" }, { 1, "2031-01-01T00:00:00Z" }, false },
        { "the same serial, an earlier date", { 3, "2027-01-01T00:00:00Z" }, { 3, "2027-01-02T00:00:00Z" }, true },
        { "the same release", { 3, "2027-01-02T00:00:00Z" }, { 3, "2027-01-02T00:00:00Z" }, false },
        { "both before serials, by date", { std::nullopt, "2026-12-01T00:00:00Z" },
            { std::nullopt, "2026-12-02T00:00:00Z" }, true },
        { "a future date before serials, then the first serial", { std::nullopt, "2031-01-01T00:00:00Z" },
            { 1, "2027-01-02T00:00:00Z" }, true },
        { "the first serial, then a release before serials", { 1, "2027-01-02T00:00:00Z" },
            { std::nullopt, "2031-01-01T00:00:00Z" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zul::comesBefore(c.a, c.b), c.aBeforeB);
    }
}

} // namespace
