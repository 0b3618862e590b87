#include "common/UpdateIni.h"

#include "common/IniFile.h"

namespace zul::updateini {
namespace {

std::string cell(const char* value)
{
    return *value == '\0' ? std::string("(empty)") : "`" + std::string(value) + "`";
}

std::string keyCell(const Key& key)
{
    if (key.count > 0)
        return "`" + key.nameOf(1) + "` … `" + key.nameOf(key.count) + "`";
    return "`" + std::string(key.name) + "`";
}

} // namespace

std::string read(const IniFile& ini, const Key& key, int n)
{
    return ini.readString(key.section, key.nameOf(n), key.defaultValue);
}

std::string readOrEmpty(const IniFile& ini, const Key& key)
{
    return ini.readString(key.section, key.name, "");
}

long long readNumber(const IniFile& ini, const Key& key)
{
    const std::string text = readOrEmpty(ini, key);
    return parseWholeNumber(trim(text, kSpaceTab), key.min, key.max, key.sign).value_or(key.defaultNumber());
}

std::string settingText(const Key& key)
{
    return std::string(key.name) + " em [" + key.section + "] de " + files::kUpdateIni;
}

std::string documentationTable()
{
    std::string table = "| section | key | default | meaning |\n|---|---|---|---|\n";
    for (const Key* key : kAll)
        table += "| `" + std::string(key->section) + "` | " + keyCell(*key) + " | " + cell(key->defaultValue) + " | "
            + key->meaning + " |\n";
    table += "| `Limites` | see [Limites](#limites) | | bounds on what a server or an archive can make a run do |\n";
    return table;
}

} // namespace zul::updateini
