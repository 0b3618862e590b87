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

// Puts a "serie" field between "formato" and "data". The value is inserted as raw JSON, so the
// caller chooses its type: 42 is a number, while "\"2\"" is a string.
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
    // An explicit null reads the same as a missing field.
    EXPECT_EQ(zul::parseManifest(withSerial("null")).serial, std::nullopt);
    EXPECT_EQ(zul::parseManifest(withSerial("1")).serial, 1);
    // This is 2^53 - 1, up to which a double still holds every whole number exactly.
    EXPECT_EQ(zul::parseManifest(withSerial("9007199254740991")).serial, 9007199254740991LL);

    // Zero and a negative number lie below the first serial; a string, a fraction and a boolean
    // are of the wrong kind; the last value is 2^64 - 1, too large for a signed 64-bit integer.
    for (const char* wrong : { "0", "-3", "\"2\"", "2.5", "true", "18446744073709551615" }) {
        SCOPED_TRACE(wrong);
        try {
            zul::parseManifest(withSerial(wrong));
            // Reached when the bad value was accepted. ADD_FAILURE records it and lets the loop go
            // on to the remaining values, where FAIL would leave the test.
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
    // Reading back proves that the serial is in the text; the comparison above is about the order
    // of the fields.
    EXPECT_EQ(zul::parseManifest(json).serial, 42);
}

// The serial orders releases whatever their dates say; the date orders only releases of one serial
// or of none, and every release without a serial comes before the first one with a serial.
TEST(ReleaseManifestTest, ReleasesAreOrderedBySerialThenByDate)
{
    using Order = zul::ReleaseOrder;
    // One pair of releases and whether a comes before b. Some pairs appear again with the sides
    // swapped, so that both directions are checked.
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
        // The order is strict: two equal releases give false, so neither counts as newer than the
        // other.
        EXPECT_EQ(zul::comesBefore(c.a, c.b), c.aBeforeB);
    }
}

// A manifest with stages: written only when it has some, read back whole; bad stage data is
// refused with what is wrong, never guessed.
std::string withStages(const std::string& stages)
{
    std::string json = kBeforeSerials;
    // The last "}" closes the whole manifest, since the brace of the script entry comes earlier.
    // The inserted text starts with a comma because it follows the "alteracoes_permitidas" field.
    json.insert(json.rfind('}'), ",\n  \"etapas\": " + stages + "\n");
    return json;
}

// A valid stage from which stageWith makes the bad ones. Its spelling matters: stageWith looks for
// a quoted name, a colon and one blank, and takes the value to end at the next comma or brace, so
// no value here may contain either.
const char* const kStage
    = R"({ "acima_de": 6, "ate": 9, "inicio": "2027-01-10T12:00:00Z", "duracao": "72h", "pausa": false, "critico": false })";

TEST(ReleaseManifestTest, StagesAreReadBackAndBadOnesRefused)
{
    zul::ReleaseManifest m = zul::parseManifest(kBeforeSerials);
    EXPECT_TRUE(m.stages.empty());
    EXPECT_EQ(zul::manifestJson(m).find("etapas"), std::string::npos)
        << "a release without stages is written as before";

    const zul::ReleaseManifest staged = zul::parseManifest(withStages(std::string("[") + kStage + "]"));
    ASSERT_EQ(staged.stages.size(), 1u);
    EXPECT_EQ(staged.stages[0].above, 6);
    EXPECT_EQ(staged.stages[0].upTo, 9);
    EXPECT_EQ(zul::utcTimeText(staged.stages[0].start), "2027-01-10T12:00:00Z");
    EXPECT_EQ(staged.stages[0].seconds, 72 * 3600);
    // The second stage starts above 9, exactly where the first one ends, which is allowed. Its
    // flags are true and its length is in minutes, so that fields lost or swapped in writing would
    // show against the first stage.
    m.stages = { staged.stages[0], { 9, 12, staged.stages[0].start + 86400, 90 * 60, true, true } };
    const zul::ReleaseManifest again = zul::parseManifest(zul::manifestJson(m));
    ASSERT_EQ(again.stages.size(), 2u);
    EXPECT_EQ(again.stages[1].above, 9);
    EXPECT_EQ(again.stages[1].start, staged.stages[0].start + 86400);
    EXPECT_EQ(again.stages[1].seconds, 90 * 60);
    EXPECT_TRUE(again.stages[1].paused);
    EXPECT_TRUE(again.stages[1].critical);

    // Replaces the value of one field in kStage and wraps the result in a list. The 4 covers two
    // quotes, the colon and the blank: for "ate" the value begins 3 + 4 = 7 characters after the
    // opening quote, and stageWith("ate", "6") turns "9" into "6 ". The added blank means nothing
    // in JSON.
    const auto stageWith = [](const std::string& field, const std::string& value) {
        std::string entry = kStage;
        const std::size_t at = entry.find("\"" + field + "\": ");
        const std::size_t from = at + field.size() + 4;
        const std::size_t end = entry.find_first_of(",}", from);
        entry.replace(from, end - from, value + " ");
        return "[" + entry + "]";
    };
    // Each row pairs a stage list with the text expected right after the file's prefix. Stages
    // count from 1 in messages. In the last row the same stage stands twice, so the second starts
    // above 6 although the first already reaches 9.
    const struct {
        std::string stages;
        const char* says;
    } bad[] = {
        { "{}", "etapas não é uma lista" },
        { "[7]", "etapa 1 não é um objeto" },
        { R"([{ "acima_de": 6, "ate": 9, "inicio": "2027-01-10T12:00:00Z", "duracao": "72h", "pausa": false }])",
            "etapa 1: critico ausente" },
        { stageWith("acima_de", "-1"), "etapa 1: acima_de -1" },
        { stageWith("ate", "\"9\""), "etapa 1: ate \"9\"" },
        { stageWith("ate", "6"), "etapa 1: ate (6) não é maior que acima_de (6)" },
        { stageWith("inicio", "\"2027-02-30T12:00:00Z\""), "etapa 1: inicio \"2027-02-30T12:00:00Z\"" },
        { stageWith("inicio", "\"2027-01-10 12:00\""), "etapa 1: inicio" },
        { stageWith("duracao", "\"72\""), "etapa 1: duracao \"72\"" },
        { stageWith("duracao", "\"0m\""), "etapa 1: duracao de 0 segundos" },
        { stageWith("duracao", "72"), "etapa 1: duracao 72" },
        { stageWith("pausa", "1"), "etapa 1: pausa 1" },
        { std::string("[") + kStage + "," + kStage + "]", "etapa 2: acima_de (6) abaixo do ate da etapa 1 (9)" },
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.stages);
        try {
            zul::parseManifest(withStages(c.stages));
            ADD_FAILURE() << "read";
        } catch (const zul::Error& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("FB_ZUL.json ilegível: ") + c.says), std::string::npos)
                << error.what();
        }
    }
}

// Times and durations as a stage writes them, with the dates a calendar has and no others.
TEST(ReleaseManifestTest, StageTimesAndDurationsReadAsWritten)
{
    // Written back, each text must come out identical; the dates include the epoch itself and a
    // leap day.
    for (const char* text :
        { "1970-01-01T00:00:00Z", "2024-02-29T23:59:59Z", "2027-01-10T12:00:00Z", "2100-12-31T00:00:01Z" }) {
        SCOPED_TRACE(text);
        const auto seconds = zul::parseUtcTime(text);
        ASSERT_TRUE(seconds);
        EXPECT_EQ(zul::utcTimeText(*seconds), text);
    }
    // A fixed number guards against two conversions that are wrong in the same way: 20828 days of
    // 86400 seconds plus 43200 for noon make 1799582400.
    EXPECT_EQ(zul::parseUtcTime("2027-01-10T12:00:00Z"), 1799582400);
    // In order: no leap day in 2023, month 13, hour 24, no "Z", an offset in place of "Z", and
    // nothing at all.
    for (const char* wrong : { "2023-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-10T24:00:00Z",
             "2027-01-10T12:00:00", "2027-01-10T12:00:00+03", "" })
        EXPECT_FALSE(zul::parseUtcTime(wrong)) << wrong;
    // Written back in the largest unit that is exact.
    const struct {
        const char* text;
        std::int64_t seconds;
        const char* written;
    } durations[]
        = { { "90m", 5400, "90m" }, { "36h", 129600, "36h" }, { "72h", 259200, "3d" }, { "120m", 7200, "2h" } };
    for (const auto& d : durations) {
        EXPECT_EQ(zul::parseDuration(d.text), d.seconds) << d.text;
        // 259200 seconds are exactly three days, so "72h" comes back as "3d"; 129600 are a day and
        // a half and stay "36h"; 5400 are no whole number of hours and stay "90m".
        EXPECT_EQ(zul::durationText(d.seconds), d.written);
    }
    // A number without a unit, a unit without a number, a sign, a fraction, an unknown unit and a
    // blank in between are all refused.
    for (const char* wrong : { "72", "h", "-5m", "1.5h", "3w", "72 h" })
        EXPECT_FALSE(zul::parseDuration(wrong)) << wrong;
}

} // namespace
