/*
 * Derives from one Setting declaration the amount in force, the words that name it in a message
 * and its row in the documentation's table.
 */
#include "common/Limits.h"

#include "common/IniFile.h"
#include "common/Text.h"

namespace zul::limits {

std::uint64_t read(const IniFile& ini, const Setting& setting)
{
    const std::string text = ini.readString("Limites", setting.key, "");
    // No value comes back for text that is not a whole number from 1 to max, the empty text of a
    // missing key included, so the default applies; "2" for a megabyte setting gives 2097152.
    const auto value = parseWholeNumber(trim(text, kSpaceTab), 1, static_cast<long long>(setting.max), Sign::None);
    return (value ? static_cast<std::uint64_t>(*value) : setting.defaultValue) * setting.scale();
}

std::string settingText(const Setting& setting, const char* file)
{
    return std::string(setting.key) + " em [Limites] de " + file;
}

std::string documentationTable()
{
    std::string table = "| key | default | what it bounds |\n|---|---|---|\n";
    for (const Setting* setting : kAll) {
        table += "| `" + std::string(setting->key) + "` | " + std::to_string(setting->defaultValue) + " | "
            + setting->bounds;
        if (setting->maxReason)
            table += " (at most " + std::to_string(setting->max) + "; " + setting->maxReason + ")";
        table += " |\n";
    }
    return table;
}

} // namespace zul::limits
