/*
 * Turns a folder of script files into a checked, ordered list, and the bytes of one such file into
 * UTF-8 text. The listing works from names alone: it splits each into number and description,
 * sorts, then walks the sorted numbers for repeats and gaps. Decoding settles the encoding first
 * and only then looks at the characters. Both paths share one character check, and both collect
 * faults as problems instead of throwing, so a caller must look at the problems before using the
 * result.
 */
#include "zulpack/ScriptFolder.h"

#include <algorithm>
#include <system_error>

#include "common/CodePage.h"
#include "common/Error.h"
#include "common/Text.h"

namespace zul::pack {
namespace {

int lineOfOffset(std::string_view text, std::size_t offset)
{
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// Takes at least one byte, so a sequence length of 0 still yields something to show in a message.
std::string codePointText(std::string_view utf8, std::size_t i)
{
    const std::size_t length = std::max<std::size_t>(1, utf8SequenceLength(utf8, i));
    return std::string(utf8.substr(i, length));
}

// Whether Windows-1252 has the character of this code point (a well-formed UTF-8 sequence).
bool inWindows1252(std::string_view character)
{
    // In UTF-8 the code points U+00A0 to U+00FF have the lead byte C2 or C3, so they are settled
    // here without the table search below. C2 followed by 80 to 9F is a C1 control and falls
    // through to that search.
    const auto b0 = static_cast<unsigned char>(character[0]);
    if (character.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(character[1]) >= 0xA0)
        return true; // U+00A0 .. U+00BF
    if (character.size() == 2 && b0 == 0xC3)
        return true; // U+00C0 .. U+00FF
    // The rest of the upper half: the characters Windows-1252 puts at 0x80 .. 0x9F.
    for (unsigned byte = 0x80; byte <= 0x9F; ++byte) {
        if (ansiHighToUtf8(static_cast<unsigned char>(byte)) == character)
            return true;
    }
    return false;
}

// Characters that the updater cannot hand to the database unchanged.
void checkCharacters(std::string_view utf8, std::vector<Problem>& problems)
{
    // Stops at the first fault, so one text adds at most one problem however many bad characters
    // it holds.
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            static const char* hex = "0123456789ABCDEF";
            problems.push_back({ lineOfOffset(utf8, i),
                std::string("caractere de controle U+00") + hex[c >> 4] + hex[c & 15] + " no texto" });
            return;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The minimum of 1 keeps the loop moving even where no sequence length is found.
        const std::size_t length = std::max<std::size_t>(1, utf8SequenceLength(utf8, i));
        if (!inWindows1252(utf8.substr(i, length))) {
            problems.push_back({ lineOfOffset(utf8, i),
                "caractere \"" + codePointText(utf8, i) + "\" fora do Windows-1252: o banco o receberia como \"?\"" });
            return;
        }
        i += length;
    }
}

} // namespace

// Longer than most: one check after the other on the folder's names, each with its own message.
FolderListing listScripts(const std::filesystem::path& folder)
{
    FolderListing listing;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        throw Error(folder.string() + ": " + error.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            throw Error(folder.string() + ": " + error.message());
        // Both forms of the name are kept: the disk bytes to open the file again, the UTF-8 form
        // for parsing and messages.
        std::string diskName = it->path().filename().string();
        const std::string name = asUtf8(diskName);
        if (name.empty() || name[0] == '.' || !it->is_regular_file() || !endsWithNoCase(name, ".sql")) {
            listing.ignored.push_back(name);
            continue;
        }
        const std::string stem = name.substr(0, name.size() - 4);
        // "0123 Cria tabela.sql" gives the number text "0123" and the description "Cria tabela".
        // Without a blank the whole stem is the number text and the description stays empty.
        const std::size_t blank = stem.find(' ');
        const std::string numberText = stem.substr(0, blank);
        std::string description(
            blank == std::string::npos ? std::string_view() : trim(std::string_view(stem).substr(blank + 1), " "));

        if (!isDigits(numberText)) {
            listing.problems.push_back({ name, 0,
                "o nome não começa por um número inteiro seguido de um espaço (\"" + numberText
                    + "\"); use \"0123 Descrição.sql\"" });
            continue;
        }
        // The text is all digits by now, so a failure here means the range: "0000" is refused as
        // 0.
        const auto number = parseWholeNumber(numberText, 1, 2147483647, Sign::None);
        if (!number) {
            listing.problems.push_back({ name, 0, "número " + numberText + " fora da faixa de 1 a 2147483647" });
            continue;
        }
        // A bad description does not drop the script from the list; otherwise its number would
        // also be reported as missing.
        std::vector<Problem> descriptionProblems;
        checkCharacters(description, descriptionProblems);
        for (const Problem& p : descriptionProblems)
            listing.problems.push_back({ name, 0, "descrição: " + p.message });

        ScriptFile script;
        script.diskName = std::move(diskName);
        script.fileName = name;
        script.number = static_cast<std::int32_t>(*number);
        script.description = std::move(description);
        listing.scripts.push_back(std::move(script));
    }

    // The order of a directory is unspecified. Sorting by number puts repeats side by side, as the
    // loop below needs, and the name breaks ties so that messages come out the same on each run.
    std::sort(listing.scripts.begin(), listing.scripts.end(), [](const ScriptFile& a, const ScriptFile& b) {
        return a.number != b.number ? a.number < b.number : a.fileName < b.fileName;
    });
    const std::vector<ScriptFile>& scripts = listing.scripts;
    // Each pass handles one group of equal numbers, [i, same). Three files numbered 7 give one
    // problem, on the first, naming the other two.
    for (std::size_t i = 0; i < scripts.size();) {
        std::size_t same = i + 1;
        while (same < scripts.size() && scripts[same].number == scripts[i].number)
            ++same;
        if (same - i > 1) {
            std::string others;
            for (std::size_t k = i + 1; k < same; ++k)
                others += (k > i + 1 ? ", \"" : "\"") + scripts[k].fileName + "\"";
            listing.problems.push_back(
                { scripts[i].fileName, 0, "número " + std::to_string(scripts[i].number) + " repetido em " + others });
        }
        // The entry at i - 1 is the last of the group before, so its number is smaller and adding
        // 1 cannot overflow. After 5, a 7 reports "6" and a 9 reports "6 a 8". The lowest number
        // may be anything, as nothing comes before it.
        if (i > 0 && scripts[i].number != scripts[i - 1].number + 1) {
            const std::int32_t previous = scripts[i - 1].number;
            const std::int32_t number = scripts[i].number;
            const std::string missing = number == previous + 2
                ? std::to_string(previous + 1)
                : std::to_string(previous + 1) + " a " + std::to_string(number - 1);
            listing.problems.push_back({ scripts[i].fileName, 0, "faltam os scripts " + missing + " antes deste" });
        }
        i = same;
    }
    return listing;
}

std::string decodeScript(std::string bytes, TextEncoding encoding, std::vector<Problem>& problems)
{
    const std::string_view view(bytes);
    // Must come before the UTF-8 test: FF and FE never occur in UTF-8, so under Detect such a file
    // would be taken for Windows-1252.
    if (view.substr(0, 2) == "\xFF\xFE" || view.substr(0, 2) == "\xFE\xFF") {
        problems.push_back({ 1, "texto UTF-16: grave o script em UTF-8 ou Windows-1252" });
        return {};
    }
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
        // The mark is removed so that it does not become part of the script, and it overrides
        // whatever encoding was declared. The view above must not be used after this erase.
        bytes.erase(0, 3);
        encoding = TextEncoding::Utf8;
    }
    const std::size_t bad = firstInvalidUtf8(bytes);
    // An offset below the size means a malformed byte. Only then does Detect become Windows-1252;
    // an empty file passes as UTF-8.
    if (bad < bytes.size()) {
        if (encoding == TextEncoding::Utf8) {
            problems.push_back({ lineOfOffset(bytes, bad), "byte que não é UTF-8 num arquivo declarado UTF-8" });
            return {};
        }
        encoding = TextEncoding::Windows1252;
    }
    // Bytes that are all well-formed UTF-8 are taken as they are unless Windows-1252 is declared.
    std::string text = encoding == TextEncoding::Windows1252 ? ansiToUtf8(bytes) : std::move(bytes);
    // The text is returned even when this adds a problem, unlike the refusals above, which return
    // an empty string.
    checkCharacters(text, problems);
    return text;
}

} // namespace zul::pack
