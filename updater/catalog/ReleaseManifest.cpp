/*
 * Turns a release manifest into JSON text and back, and holds the conversions its fields need.
 * parseManifest reads the text field by field, passes each stage to readStage, and runs
 * stagesProblem over the whole list before returning. manifestJson writes the same fields, and
 * restagedManifestJson edits existing JSON in place of going through a ReleaseManifest; both share
 * stagesJson, so stages take one form. Times and durations are held as whole seconds and become
 * text only at the JSON boundary. Unreadable input surfaces as an Error that begins with the
 * manifest's file name, while the small parsers return an empty optional and leave the message to
 * their caller.
 */
#include "updater/catalog/ReleaseManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "common/Error.h"

namespace zul {

using nlohmann::ordered_json;
namespace field = manifest::field;
namespace stage = manifest::stage;

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// The longest stage: ten years, far beyond any release's life, and far from any overflow.
constexpr std::int64_t kLongestStage = 3650 * kDay;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from 1 March, so January and February belong to the year before and a
    // leap day falls at the very end.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year-of-era 399, never a negative remainder.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year with 1 March as 0. The day is not checked against the month's length; one
    // too high simply runs on into the next month, which parseUtcTime relies on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date the
    // year is 1969, era 4, year-of-era 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On an era's last day, doe 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; a plain division would give 400, a year outside the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0. For doy 306, mp is 1532 / 153 = 10, which gives day 306
    // - 306 + 1 = 1 and month 1, so 1 January; the year then goes up by one to undo the March
    // start.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// A stage's entry, every field present and of its type; `which` names it in the message.
ReleaseStage readStage(const ordered_json& entry, const std::string& which)
{
    // Builds the Error without throwing it, so that each check keeps a visible throw at its own
    // place.
    const auto bad = [&](const char* name, const std::string& why) {
        return Error(std::string(kManifestFileName) + " ilegível: " + which + ": " + name + " " + why);
    };
    if (!entry.is_object())
        throw Error(std::string(kManifestFileName) + " ilegível: " + which + " não é um objeto");
    const auto member = [&](const char* name) -> const ordered_json& {
        if (!entry.contains(name))
            throw bad(name, "ausente");
        return entry.at(name);
    };
    const auto number = [&](const char* name) {
        const ordered_json& value = member(name);
        // The range is checked on the wide value before it is narrowed to 32 bits. Numbers written
        // with a fraction are refused even when whole, such as 5.0.
        if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 2147483647)
            throw bad(name, value.dump() + ": use o número de um script");
        return static_cast<std::int32_t>(value.get<long long>());
    };
    const auto flag = [&](const char* name) {
        const ordered_json& value = member(name);
        if (!value.is_boolean())
            throw bad(name, value.dump() + ": use true ou false");
        return value.get<bool>();
    };
    const auto text = [&](const char* name) {
        const ordered_json& value = member(name);
        if (!value.is_string())
            throw bad(name, value.dump() + ": não é texto");
        return value.get<std::string>();
    };
    ReleaseStage s;
    s.above = number(stage::kAcimaDe);
    s.upTo = number(stage::kAte);
    const std::string inicio = text(stage::kInicio);
    const auto start = parseUtcTime(inicio);
    if (!start)
        throw bad(stage::kInicio, "\"" + inicio + "\": use AAAA-MM-DDTHH:MM:SSZ (UTC)");
    s.start = *start;
    const std::string duracao = text(stage::kDuracao);
    const auto seconds = parseDuration(duracao);
    // parseDuration judges only the form of the text. "0m" passes here and is refused later by
    // stagesProblem, which holds the limits.
    if (!seconds)
        throw bad(stage::kDuracao, "\"" + duracao + "\": use minutos, horas ou dias, como 90m, 72h ou 7d");
    s.seconds = *seconds;
    s.paused = flag(stage::kPausa);
    s.critical = flag(stage::kCritico);
    return s;
}

// Writes the keys that readStage requires, with the start and duration in the text forms that
// parseUtcTime and parseDuration accept.
ordered_json stagesJson(const std::vector<ReleaseStage>& stages)
{
    ordered_json list = ordered_json::array();
    for (const ReleaseStage& s : stages)
        list.push_back({ { stage::kAcimaDe, s.above }, { stage::kAte, s.upTo },
            { stage::kInicio, utcTimeText(s.start) }, { stage::kDuracao, durationText(s.seconds) },
            { stage::kPausa, s.paused }, { stage::kCritico, s.critical } });
    return list;
}

} // namespace

std::string manifestJson(const ReleaseManifest& manifest)
{
    // An ordered_json keeps keys in the order they are first assigned, so the order of the
    // statements below is the order of the fields in the file. Moving one changes the text written
    // for the same manifest.
    ordered_json j;
    j[field::kFormato] = manifest.format;
    if (manifest.serial)
        j[field::kSerie] = *manifest.serial;
    j[field::kData] = manifest.released;
    j[field::kFerramenta] = manifest.tool;
    // An empty minimum is written as null rather than left out, and parseManifest reads null back
    // as empty.
    j[field::kAtualizadorMinimo]
        = manifest.minimumUpdater.empty() ? ordered_json() : ordered_json(manifest.minimumUpdater);
    ordered_json scripts = ordered_json::array();
    for (const ManifestScript& s : manifest.scripts)
        scripts.push_back(
            { { field::kNumero, s.number }, { field::kDescricao, s.description }, { field::kSha256, s.sha256 } });
    j[field::kScripts] = std::move(scripts);
    ordered_json allowed = ordered_json::array();
    for (const AllowedChange& c : manifest.allowedChanges)
        allowed.push_back({ { field::kNumero, c.number }, { field::kSha256Anterior, c.previousSha256 },
            { field::kSha256, c.sha256 } });
    j[field::kAlteracoesPermitidas] = std::move(allowed);
    // Without stages the key is left out altogether; an absent key and a null both read back as an
    // empty list.
    if (!manifest.stages.empty())
        j[stage::kEtapas] = stagesJson(manifest.stages);
    if (manifest.copiaAntes)
        j[field::kCopiaAntes] = true; // only when asked: older manifests stay byte for byte the same
    return j.dump(2) + "\n";
}

// Fields fetched with at() must be present, and those fetched with value() or behind contains()
// may be absent. A wrong type throws inside the library and is turned into an Error by the catch
// below.
ReleaseManifest parseManifest(const std::string& json)
{
    ReleaseManifest m;
    try {
        const ordered_json j = ordered_json::parse(json);
        m.format = j.at(field::kFormato).get<int>();
        // An absent or null serial leaves the optional empty; one that is present must be an
        // integer of at least 1.
        if (j.contains(field::kSerie) && !j.at(field::kSerie).is_null()) {
            const ordered_json& serial = j.at(field::kSerie);
            if (!serial.is_number_integer() || serial.get<long long>() < 1)
                throw Error(std::string(kManifestFileName) + " ilegível: série " + serial.dump());
            m.serial = serial.get<long long>();
        }
        m.released = j.at(field::kData).get<std::string>();
        m.tool = j.value(field::kFerramenta, std::string());
        if (j.contains(field::kAtualizadorMinimo) && !j.at(field::kAtualizadorMinimo).is_null())
            m.minimumUpdater = j.at(field::kAtualizadorMinimo).get<std::string>();
        for (const auto& s : j.at(field::kScripts))
            m.scripts.push_back({ s.at(field::kNumero).get<std::int32_t>(), s.value(field::kDescricao, std::string()),
                s.at(field::kSha256).get<std::string>() });
        if (j.contains(field::kAlteracoesPermitidas)) {
            for (const auto& c : j.at(field::kAlteracoesPermitidas))
                m.allowedChanges.push_back({ c.at(field::kNumero).get<std::int32_t>(),
                    c.value(field::kSha256Anterior, std::string()), c.value(field::kSha256, std::string()) });
        }
        if (j.contains(stage::kEtapas) && !j.at(stage::kEtapas).is_null()) {
            const ordered_json& stages = j.at(stage::kEtapas);
            if (!stages.is_array())
                throw Error(std::string(kManifestFileName) + " ilegível: etapas não é uma lista");
            // Stages are numbered from 1 in messages, here and in stagesProblem, so both point at
            // the same entry.
            for (std::size_t i = 0; i < stages.size(); ++i)
                m.stages.push_back(readStage(stages[i], "etapa " + std::to_string(i + 1)));
        }
        // Unlike the serial, the minimum updater and the stages, a null is not taken as absent
        // here: get<bool> throws on it.
        if (j.contains(field::kCopiaAntes))
            m.copiaAntes = j.at(field::kCopiaAntes).get<bool>();
    } catch (const nlohmann::json::exception& error) {
        throw Error(std::string(kManifestFileName) + " ilegível: " + error.what());
    }
    // Refused at reading because compareVersions takes unreadable text as all zeros, which would
    // make a mistyped minimum count as the lowest version.
    if (!m.minimumUpdater.empty() && !parseVersion(m.minimumUpdater))
        throw Error(std::string(kManifestFileName) + " ilegível: versão mínima \"" + m.minimumUpdater + "\"");
    if (const std::string problem = stagesProblem(m.stages); !problem.empty())
        throw Error(std::string(kManifestFileName) + " ilegível: " + problem);
    return m;
}

// Returns the first problem found, or an empty string when the list is good; an empty list is
// good.
std::string stagesProblem(const std::vector<ReleaseStage>& stages)
{
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const ReleaseStage& s = stages[i];
        const std::string which = "etapa " + std::to_string(i + 1);
        // A stage must span at least one number, so equal bounds are refused as well as reversed
        // ones.
        if (s.upTo <= s.above)
            return which + ": ate (" + std::to_string(s.upTo) + ") não é maior que acima_de (" + std::to_string(s.above)
                + ")";
        if (s.seconds < kMinute || s.seconds > kLongestStage)
            return which + ": duracao de " + std::to_string(s.seconds) + " segundos; use de 1m a 3650d";
        // Comparing with the previous stage alone is enough, since each earlier stage has already
        // passed these checks and the bounds only rise. After a stage ending at 200, the next may
        // start above 200 or leave a gap above 250, but above 199 is refused.
        if (i > 0 && s.above < stages[i - 1].upTo)
            return which + ": acima_de (" + std::to_string(s.above) + ") abaixo do ate da etapa " + std::to_string(i)
                + " (" + std::to_string(stages[i - 1].upTo) + "); as etapas vão em ordem e não se sobrepõem";
    }
    return {};
}

// Works on the parsed JSON itself, so fields that ReleaseManifest does not hold survive the
// rewrite. The stages should already satisfy stagesProblem: it is not run here, and parseManifest
// refuses a manifest whose stages fail it.
std::string restagedManifestJson(const std::string& json, const std::vector<ReleaseStage>& stages, long long serial,
    const std::string& released, const std::string& tool)
{
    ordered_json j;
    try {
        j = ordered_json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        throw Error(std::string(kManifestFileName) + " ilegível: " + error.what());
    }
    if (!j.is_object())
        throw Error(std::string(kManifestFileName) + " ilegível: não é um objeto");
    // Every field keeps its place; a serial is written after "formato", as manifestJson writes it.
    if (!j.contains(field::kSerie)) {
        // Assigning a new key appends it at the end, so the object is rebuilt to place the serial
        // in the middle.
        ordered_json out;
        for (auto it = j.begin(); it != j.end(); ++it) {
            out[it.key()] = it.value();
            if (it.key() == field::kFormato)
                out[field::kSerie] = serial;
        }
        j = std::move(out);
    }
    // Replaces an existing serial where it stands. If the object had neither a serial nor
    // "formato", the loop above added none and this appends it.
    j[field::kSerie] = serial;
    j[field::kData] = released;
    j[field::kFerramenta] = tool;
    // An empty list removes the stages; erasing a key that is not there does nothing.
    if (stages.empty())
        j.erase(stage::kEtapas);
    else
        j[stage::kEtapas] = stagesJson(stages);
    return j.dump(2) + "\n";
}

// Gives seconds since 1970-01-01 UTC. Only this exact 20-character form is taken: no fractions, no
// offsets, no lower-case letters. The length is tested first, which keeps the fixed positions
// below in range.
std::optional<std::int64_t> parseUtcTime(const std::string& text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':'
        || text[19] != 'Z')
        return std::nullopt;
    const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = digits(0, 4);
    const auto mo = digits(5, 2);
    const auto d = digits(8, 2);
    const auto h = digits(11, 2);
    const auto mi = digits(14, 2);
    const auto se = digits(17, 2);
    // The day has no upper limit here; the round trip through civilFromDays settles it. A leap
    // second written as 60 is refused.
    if (!y || !mo || !d || !h || !mi || !se || *mo < 1 || *mo > 12 || *d < 1 || *h > 23 || *mi > 59 || *se > 59)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    // A day the month does not have (30 February) comes back as another date.
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    if (year != *y || month != static_cast<unsigned>(*mo) || day != static_cast<unsigned>(*d))
        return std::nullopt;
    return days * kDay + *h * kHour + *mi * kMinute + *se;
}

std::string utcTimeText(std::int64_t seconds)
{
    // Rounds down for times before 1970, so that the rest stays within 0 and 86399. For -1 the day
    // is -86400 / 86400 = -1 and the rest is 86399, giving 1969-12-31T23:59:59Z.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - (kDay - 1)) / kDay;
    const std::int64_t rest = seconds - days * kDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
        static_cast<long long>(rest / kHour), static_cast<long long>(rest % kHour / kMinute),
        static_cast<long long>(rest % kMinute));
    return text;
}

std::optional<std::int64_t> parseDuration(const std::string& text)
{
    // At least one digit and a unit, and at most seven digits, which rules out overflow:
    // "9999999d" is 863999913600 seconds.
    if (text.size() < 2 || text.size() > 8)
        return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
    case 'm':
        unit = kMinute;
        break;
    case 'h':
        unit = kHour;
        break;
    case 'd':
        unit = kDay;
        break;
    default:
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value * unit;
}

// Uses the largest unit that divides the duration exactly: 259200 gives "3d" and 5400 gives "90m".
// A manifest written with "72h" is therefore rewritten as "3d", the same length of time.
std::string durationText(std::int64_t seconds)
{
    if (seconds > 0 && seconds % kDay == 0)
        return std::to_string(seconds / kDay) + "d";
    if (seconds > 0 && seconds % kHour == 0)
        return std::to_string(seconds / kHour) + "h";
    // Seconds short of a full minute are dropped, so 90 gives "1m". Values from parseDuration are
    // whole minutes and lose nothing; zero gives "0m".
    return std::to_string(seconds / kMinute) + "m";
}

// Takes one to four dot-separated numbers. Empty text, a leading or trailing dot and two dots in a
// row all produce an empty part and are refused.
std::optional<std::vector<unsigned long>> parseVersion(const std::string& text)
{
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Nine digits at most keep stoul from overflowing even where unsigned long has 32 bits.
        if (part.empty() || part.size() > 9
            || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        parts.push_back(std::stoul(part));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() > 4)
        return std::nullopt;
    return parts;
}

// Compares part by part as numbers, so "1.10" is above "1.9". Text that parseVersion refuses
// counts as no parts and so equals "0".
int compareVersions(const std::string& a, const std::string& b)
{
    std::vector<unsigned long> va = parseVersion(a).value_or(std::vector<unsigned long> {});
    std::vector<unsigned long> vb = parseVersion(b).value_or(std::vector<unsigned long> {});
    const std::size_t n = std::max(va.size(), vb.size());
    // The shorter version is padded with zeros, which makes "1.2" equal to "1.2.0".
    va.resize(n, 0);
    vb.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (va[i] != vb[i])
            return va[i] < vb[i] ? -1 : 1;
    }
    return 0;
}

} // namespace zul
