#include "zulpack/Zulpack.h"

#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/CodePage.h"
#include "common/Error.h"
#include "common/Platform.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "doc/zulpack_help.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/signature/Signature.h"
#include "zulpack/CatalogWriter.h"
#include "zulpack/ScriptFolder.h"

namespace zul::pack {
namespace {

namespace fs = std::filesystem;

struct UsageError : Error {
    using Error::Error;
};

std::string readWholeFile(const fs::path& path)
{
    std::optional<std::string> bytes = platform::readFileIfExists(path);
    if (!bytes)
        throw Error(path.string() + ": arquivo não encontrado");
    return std::move(*bytes);
}

// Reads a whole file into `bytes`, whose storage is reused from one script to the next.
void readInto(const fs::path& path, std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Error(path.string() + ": não pôde ser lido");
    bytes.clear();
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw Error(path.string() + ": não pôde ser lido");
}

// Options of the form "--name value" after the positional arguments.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    Arguments(const std::vector<std::string>& args, std::size_t from, const std::vector<std::string>& allowed)
    {
        for (std::size_t i = from; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                if (std::find(allowed.begin(), allowed.end(), a) == allowed.end())
                    throw UsageError("opção desconhecida: " + a);
                if (i + 1 >= args.size())
                    throw UsageError("falta o valor de " + a);
                options.emplace_back(a, args[++i]);
            } else {
                positional.push_back(a);
            }
        }
    }

    std::vector<std::string> all(const std::string& name) const
    {
        std::vector<std::string> values;
        for (const auto& [key, value] : options) {
            if (key == name)
                values.push_back(value);
        }
        return values;
    }

    std::optional<std::string> last(const std::string& name) const
    {
        const auto values = all(name);
        if (values.empty())
            return std::nullopt;
        return values.back();
    }
};

// Files of this size or less are refused by the updater's download.
constexpr std::uintmax_t kMinimumDownload = 512;

// Opens an archive with libzip, or fails with the path and libzip's own words.
zip_t* openZip(const fs::path& zipPath, int flags)
{
    int code = 0;
    zip_t* archive = zip_open(zipPath.c_str(), flags, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error(zipPath.string() + ": " + message);
    }
    return archive;
}

void writeZip(const fs::path& xmlPath, const std::string& manifest, const fs::path& zipPath)
{
    zip_t* archive = openZip(zipPath, ZIP_CREATE | ZIP_TRUNCATE);
    const auto add = [&](const char* name, zip_source_t* source) {
        const zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_ENC_GUESS) : -1;
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
            const std::string message = zip_strerror(archive);
            if (source && index < 0)
                zip_source_free(source);
            zip_discard(archive);
            throw Error(zipPath.string() + ": " + message);
        }
    };
    add("FB_ZUL.xml", zip_source_file(archive, xmlPath.c_str(), 0, -1));
    add(kManifestFileName, zip_source_buffer(archive, manifest.data(), manifest.size(), 0));
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw Error(zipPath.string() + ": " + message);
    }

    // The updater refuses a download that the server reports as 512 bytes or less, which a small
    // catalog deflates to: such an archive gets an archive comment, which extractors ignore.
    std::error_code sizeError;
    const auto size = fs::file_size(zipPath, sizeError);
    if (sizeError || size > kMinimumDownload)
        return;
    int code = 0;
    archive = zip_open(zipPath.c_str(), 0, &code);
    const std::string comment(kMinimumDownload + 88 - size, ' ');
    if (!archive || zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0
        || zip_close(archive) != 0) {
        if (archive)
            zip_discard(archive);
        throw Error(zipPath.string() + ": não foi possível completar o tamanho do arquivo");
    }
}

// The bytes of the archive's entry `wanted` (folders in the entry's name do not count, as the
// updater's extractor drops them), or nullopt when it has none.
std::optional<std::string> entryFromZip(const fs::path& zipPath, std::string_view wanted)
{
    zip_t* archive = openZip(zipPath, ZIP_RDONLY | ZIP_CHECKCONS);
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, zip_discard);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE))
            continue;
        std::string_view name = st.name;
        if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
        if (name != wanted)
            continue;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file)
            throw Error(zipPath.string() + ": " + zip_strerror(archive));
        std::string bytes(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
        const bool ok = got == static_cast<zip_int64_t>(bytes.size());
        const std::string message = ok ? std::string() : zip_file_strerror(file);
        zip_fclose(file);
        if (!ok)
            throw Error(zipPath.string() + ": " + std::string(wanted) + ": " + message);
        return bytes;
    }
    return std::nullopt;
}

std::string catalogFromZip(const fs::path& zipPath)
{
    std::optional<std::string> xml = entryFromZip(zipPath, "FB_ZUL.xml");
    if (!xml)
        throw Error(zipPath.string() + ": o arquivo não contém FB_ZUL.xml");
    return std::move(*xml);
}

// A script of a published archive, read with the updater's own reader.
struct PublishedScript {
    std::int32_t number = 0;
    std::string description;
    std::string text; // UTF-8
    std::string sha256;
};

std::vector<PublishedScript> scriptsFromZip(const fs::path& zipPath)
{
    const std::string xml = catalogFromZip(zipPath);
    // The updater's own reader reads the catalog, from a file as it does: a new file of a name
    // nobody can foresee, never one that a link planted in the shared folder points to.
    platform::TemporaryFile xmlTemp(fs::temp_directory_path() / "zulpack-list.xml", platform::TemporaryFile::Flush::No);
    xmlTemp.write(xml);
    ScriptCatalog catalog;
    catalog.OpenCatalog(xmlTemp.path().string());
    std::vector<PublishedScript> scripts;
    for (catalog.First(); !catalog.Eof(); catalog.Next()) {
        PublishedScript s;
        s.number = static_cast<std::int32_t>(std::stol(catalog.FieldText("NROSCRIPT")));
        s.description = catalog.FieldText("DESCRI");
        s.text = catalog.FieldText("SCRIPT");
        s.sha256 = sha256Hex(s.text);
        scripts.push_back(std::move(s));
    }
    catalog.Close();
    return scripts;
}

// The first line (from 1) where two texts differ.
int firstDifferentLine(std::string_view a, std::string_view b)
{
    int line = 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n && a[i] == b[i]; ++i) {
        if (a[i] == '\n')
            ++line;
    }
    return line;
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string toolVersion()
{
    std::string version = doc::kVersionText;
    while (!version.empty() && version.back() == '\n')
        version.pop_back();
    return version;
}

int keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, 1, {});
    if (a.positional.size() != 1)
        throw UsageError("keygen pede um ARQUIVO_CHAVE");
    const signature::KeyPair pair = signature::generateKeyPair();
    std::string text = signature::secretKeyFileText(pair);
    const bool created = platform::createFileExclusively(a.positional[0], text, 0600);
    sodium_memzero(text.data(), text.size());
    if (!created) {
        err << "zulpack: " << a.positional[0] << " já existe; nada foi gravado\n";
        return kFileError;
    }
    out << pair.publicKey.base64() << "\n";
    return kOk;
}

TextEncoding parseEncoding(const std::string& word)
{
    if (word == "auto")
        return TextEncoding::Detect;
    if (word == "utf-8" || word == "UTF-8" || word == "utf8")
        return TextEncoding::Utf8;
    if (word == "windows-1252" || word == "cp1252" || word == "WINDOWS-1252")
        return TextEncoding::Windows1252;
    throw UsageError("--encoding: use auto, utf-8 ou windows-1252");
}

// Every published script must still be in the folder, under its number and with its text; new
// scripts come above the highest published number. A published number in `allowChange` may differ
// (recorded in the manifest). `textOf` reads a script's text again for the line of a change.
template <typename TextOf>
void checkAgainstPublished(const std::vector<PublishedScript>& published, const fs::path& previousZip,
    const std::vector<ScriptFile>& scripts, const std::vector<std::string>& digests,
    const std::set<std::int32_t>& allowChange, std::vector<FileProblem>& problems, std::vector<AllowedChange>& allowed,
    const TextOf& textOf)
{
    std::map<std::int32_t, std::size_t> byNumber;
    std::multimap<std::string, std::size_t> byDigest;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        byNumber.emplace(scripts[i].number, i);
        byDigest.emplace(digests[i], i);
    }
    const std::string previous = previousZip.string();
    const std::string overrideHint = "; um script publicado nunca muda: escreva um script novo, ou use --allow-change ";
    for (const PublishedScript& p : published) {
        const auto same = byNumber.find(p.number);
        if (same != byNumber.end() && digests[same->second] == p.sha256)
            continue;
        const std::string sha = same == byNumber.end() ? std::string() : digests[same->second];
        if (allowChange.count(p.number) != 0) {
            allowed.push_back({ p.number, p.sha256, sha });
            continue;
        }
        // The published text under another number: renumbered.
        std::optional<std::size_t> moved;
        for (auto [it, end] = byDigest.equal_range(p.sha256); it != end; ++it) {
            if (scripts[it->second].number != p.number)
                moved = it->second;
        }
        const std::string which = "o script " + std::to_string(p.number) + " (" + p.description + ") publicado em " + previous;
        if (moved) {
            problems.push_back({ scripts[*moved].fileName, 0,
                which + " está aqui com o número " + std::to_string(scripts[*moved].number)
                    + "; um script publicado não muda de número: devolva-lhe o número, ou use --allow-change "
                    + std::to_string(p.number) });
        } else if (same == byNumber.end()) {
            problems.push_back(
                { previous, 0, which + " não está na pasta de scripts" + overrideHint + std::to_string(p.number) });
        } else {
            const ScriptFile& script = scripts[same->second];
            problems.push_back({ script.fileName, firstDifferentLine(p.text, textOf(script)),
                "o texto mudou desde a publicação em " + previous + " (sha256 " + p.sha256.substr(0, 12) + " → "
                    + sha.substr(0, 12) + ")" + overrideHint + std::to_string(p.number) });
        }
    }
    for (const std::int32_t number : allowChange) {
        if (std::none_of(allowed.begin(), allowed.end(), [number](const AllowedChange& c) { return c.number == number; }))
            problems.push_back({ previous, 0,
                "--allow-change " + std::to_string(number) + ": o script publicado " + std::to_string(number)
                    + " não mudou (ou não foi publicado)" });
    }
}

int build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, 1, { "--key", "--encoding", "--previous", "--allow-change", "--min-updater" });
    if (a.positional.size() != 2)
        throw UsageError("build pede PASTA_SCRIPTS e PASTA_SAIDA");
    const fs::path scriptsDir = a.positional[0];
    const fs::path outDir = a.positional[1];
    const TextEncoding encoding = parseEncoding(a.last("--encoding").value_or("auto"));
    const std::string minimumUpdater = a.last("--min-updater").value_or("");
    if (!minimumUpdater.empty() && !parseVersion(minimumUpdater))
        throw UsageError("--min-updater: use uma versão como 1.9.0");
    std::set<std::int32_t> allowChange;
    for (const std::string& value : a.all("--allow-change")) {
        long long number = 0;
        try {
            std::size_t used = 0;
            number = std::stoll(value, &used);
            if (used != value.size())
                number = 0;
        } catch (const std::exception&) {
            number = 0;
        }
        if (number < 1 || number > 2147483647)
            throw UsageError("--allow-change: use o número de um script");
        allowChange.insert(static_cast<std::int32_t>(number));
    }
    if (!allowChange.empty() && !a.last("--previous"))
        throw UsageError("--allow-change só vale com --previous");

    // The last published archive, against which no published script may change.
    std::optional<fs::path> previousZip;
    std::vector<PublishedScript> published;
    if (const auto previous = a.last("--previous")) {
        previousZip = *previous;
        try {
            published = scriptsFromZip(*previousZip);
        } catch (const Error& error) {
            err << "zulpack: " << error.what() << "\n";
            return kFileError;
        }
    }

    std::optional<signature::KeyPair> key;
    if (const auto keyFile = a.last("--key")) {
        try {
            key = signature::parseSecretKeyFile(readWholeFile(*keyFile));
        } catch (const Error& error) {
            err << "zulpack: " << *keyFile << ": " << error.what() << "\n";
            return kFileError;
        }
    }

    FolderListing listing = listScripts(scriptsDir);
    std::vector<FileProblem> problems = std::move(listing.problems);
    if (listing.scripts.empty() && problems.empty())
        problems.push_back({ scriptsDir.string(), 0, "nenhum script (\"0123 Descrição.sql\") na pasta" });
    for (const std::string& name : listing.ignored)
        err << "zulpack: ignorado (não é um script .sql): " << name << "\n";

    std::size_t width = 100;
    for (const ScriptFile& s : listing.scripts)
        width = std::max(width, utf8Length(s.description));

    // The catalog is written while the scripts are read and checked, into a temporary file that
    // takes its name only when every check has passed: a refused folder leaves no output.
    const bool outDirExisted = fs::exists(outDir);
    std::error_code dirError;
    fs::create_directories(outDir, dirError);
    if (dirError) {
        err << "zulpack: " << outDir.string() << ": " << dirError.message() << "\n";
        return kFileError;
    }
    const auto removeOutDirIfOurs = [&] {
        std::error_code ignored;
        if (!outDirExisted)
            fs::remove(outDir, ignored); // only when still empty
    };
    // Each output file is a platform::TemporaryFile beside its final name until all are complete.
    std::optional<platform::TemporaryFile> xmlTemp;
    std::FILE* xmlFile = nullptr;
    try {
        xmlTemp.emplace(outDir / "FB_ZUL.xml", platform::TemporaryFile::Flush::No);
        xmlFile = std::fopen(xmlTemp->path().c_str(), "wb");
        if (!xmlFile)
            throw Error(xmlTemp->path().string() + ": não pôde ser criado");
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        xmlTemp.reset();
        removeOutDirIfOurs();
        return kFileError;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> xmlGuard(xmlFile, std::fclose);
    CatalogWriter writer(xmlFile, width);

    // The scripts are read, checked and turned into rows in batches on every core; the rows are
    // written in number order as the batches complete.
    struct Batch {
        std::string rows;
        std::vector<FileProblem> problems;
    };
    std::vector<std::string> digests(listing.scripts.size());
    const auto work = [&listing, &scriptsDir, &digests, encoding](std::size_t first, std::size_t last) {
        Batch batch;
        std::string bytes;
        for (std::size_t i = first; i < last; ++i) {
            const ScriptFile& script = listing.scripts[i];
            std::vector<Problem> scriptProblems;
            readInto(scriptsDir / script.diskName, bytes);
            const std::string text = decodeScript(std::move(bytes), encoding, scriptProblems);
            if (scriptProblems.empty())
                scriptProblems = checkScript(text);
            for (Problem& p : scriptProblems)
                batch.problems.push_back({ script.fileName, p.line, std::move(p.message) });
            digests[i] = sha256Hex(text);
            if (batch.problems.empty())
                CatalogWriter::appendRow(batch.rows, script.number, script.description, text);
        }
        return batch;
    };
    const std::size_t total = listing.scripts.size();
    const std::size_t batchSize = 256;
    const std::size_t window = std::size_t{2} * std::max(1u, std::thread::hardware_concurrency());
    const std::size_t step = std::max<std::size_t>(1000, total / 10);
    std::size_t done = 0;
    std::size_t reported = 0;
    std::deque<std::pair<std::size_t, std::future<Batch>>> inFlight;
    try {
        const auto takeOne = [&] {
            Batch batch = inFlight.front().second.get();
            done += inFlight.front().first;
            inFlight.pop_front();
            for (FileProblem& p : batch.problems)
                problems.push_back(std::move(p));
            if (problems.empty())
                writer.addRows(batch.rows);
            if (total > 1000 && done / step > reported) {
                reported = done / step;
                err << "zulpack: " << done << " de " << total << " scripts conferidos\n" << std::flush;
            }
        };
        for (std::size_t first = 0; first < total; first += batchSize) {
            const std::size_t last = std::min(total, first + batchSize);
            inFlight.emplace_back(last - first, std::async(std::launch::async, work, first, last));
            if (inFlight.size() >= window)
                takeOne();
        }
        while (!inFlight.empty())
            takeOne();
        if (problems.empty())
            writer.finish();
    } catch (const Error& error) {
        inFlight.clear(); // waits for the batches still running
        xmlGuard.reset();
        err << "zulpack: " << error.what() << "\n";
        xmlTemp.reset();
        removeOutDirIfOurs();
        return kFileError;
    }
    xmlGuard.reset();

    std::vector<AllowedChange> allowed;
    if (previousZip && problems.empty()) {
        try {
            checkAgainstPublished(published, *previousZip, listing.scripts, digests, allowChange, problems, allowed,
                [&](const ScriptFile& script) {
                    std::string bytes;
                    readInto(scriptsDir / script.diskName, bytes);
                    std::vector<Problem> ignored;
                    return decodeScript(std::move(bytes), encoding, ignored);
                });
        } catch (const Error& error) {
            err << "zulpack: " << error.what() << "\n";
            xmlTemp.reset();
            removeOutDirIfOurs();
            return kFileError;
        }
    }

    if (!problems.empty()) {
        for (const FileProblem& p : problems) {
            err << p.fileName;
            if (p.line > 0)
                err << ":" << p.line;
            // Each problem on one line: the line ends within its message become blanks.
            err << ": " << join(splitLines(p.message), " ") << "\n";
        }
        err << "zulpack: " << problems.size() << (problems.size() == 1 ? " problema" : " problemas")
            << "; nada foi gravado\n";
        xmlTemp.reset();
        removeOutDirIfOurs();
        return kScriptsRefused;
    }

    try {
        if (total > 1000)
            err << "zulpack: compactando FB_ZUL.ZIP\n" << std::flush;
        ReleaseManifest manifest;
        manifest.released = utcNow();
        manifest.tool = toolVersion();
        manifest.minimumUpdater = minimumUpdater;
        manifest.allowedChanges = allowed;
        manifest.scripts.reserve(total);
        for (std::size_t i = 0; i < total; ++i) {
            const ScriptFile& script = listing.scripts[i];
            manifest.scripts.push_back({ script.number, script.description, digests[i] });
        }
        platform::TemporaryFile zipTemp(outDir / "FB_ZUL.ZIP", platform::TemporaryFile::Flush::No);
        writeZip(xmlTemp->path(), manifestJson(manifest), zipTemp.path());
        const fs::path sigPath = outDir / "FB_ZUL.ZIP.sig";
        std::optional<platform::TemporaryFile> sigTemp;
        if (key) {
            const std::string zipBytes = readWholeFile(zipTemp.path());
            sigTemp.emplace(sigPath, platform::TemporaryFile::Flush::No);
            sigTemp->write(signature::signatureFileText(zipBytes, *key, "FB_ZUL.ZIP"));
        }
        // A signature left from an earlier build must never stand beside the new archive.
        std::error_code removeError;
        if (fs::remove(sigPath, removeError) && !key)
            err << "zulpack: removida a assinatura antiga " << sigPath.string() << " (construção sem --key)\n";
        if (removeError)
            throw Error(sigPath.string() + ": " + removeError.message());
        xmlTemp->commit();
        zipTemp.commit();
        if (sigTemp)
            sigTemp->commit();
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }

    for (const AllowedChange& change : allowed)
        err << "zulpack: script " << change.number << " publicado alterado, permitido por --allow-change "
            << change.number << " e registrado em " << kManifestFileName << "\n";
    out << total << " scripts (" << listing.scripts.front().number << " a " << listing.scripts.back().number << ") em "
        << (outDir / "FB_ZUL.ZIP").string();
    if (key)
        out << ", assinado pela chave " << key->publicKey.base64();
    else
        out << ", sem assinatura";
    out << "\n";
    return kOk;
}

std::vector<signature::PublicKey> keysFromArguments(const std::vector<std::string>& values)
{
    std::vector<signature::PublicKey> keys;
    for (const std::string& value : values) {
        std::error_code error;
        std::vector<signature::PublicKey> some;
        if (fs::is_regular_file(value, error))
            some = signature::parsePublicKeys(readWholeFile(value));
        else
            some = signature::parsePublicKeys(value);
        keys.insert(keys.end(), some.begin(), some.end());
    }
    return keys;
}

int verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, 1, { "--key", "--sig" });
    if (a.positional.size() != 1)
        throw UsageError("verify pede o arquivo FB_ZUL.ZIP");
    if (a.all("--key").empty())
        throw UsageError("verify pede ao menos uma --key");
    const fs::path zipPath = a.positional[0];
    const fs::path sigPath = a.last("--sig").value_or(zipPath.string() + ".sig");
    std::vector<signature::PublicKey> keys;
    std::optional<std::string> sigText;
    try {
        keys = keysFromArguments(a.all("--key"));
        if (keys.empty())
            throw Error("nenhuma chave pública em --key");
        if (!fs::exists(zipPath))
            throw Error(zipPath.string() + ": arquivo não encontrado");
        sigText = platform::readFileIfExists(sigPath);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    if (!sigText) {
        err << "zulpack: assinatura não encontrada: " << sigPath.string() << "\n";
        return kBadSignature;
    }
    signature::Verdict verdict;
    try {
        verdict = signature::verifyFile(zipPath, *sigText, keys);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    switch (verdict) {
    case signature::Verdict::Valid:
        out << "assinatura válida: " << zipPath.string() << "\n";
        return kOk;
    case signature::Verdict::Malformed:
        err << "zulpack: " << sigPath.string() << " não é uma assinatura (Base64 de 64 bytes)\n";
        return kBadSignature;
    case signature::Verdict::NoMatchingKey:
        break;
    }
    err << "zulpack: assinatura inválida: " << zipPath.string() << " não foi assinado por nenhuma das chaves dadas\n";
    return kBadSignature;
}

int list(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, 1, {});
    if (a.positional.size() != 1)
        throw UsageError("list pede o arquivo FB_ZUL.ZIP");
    try {
        for (const PublishedScript& s : scriptsFromZip(a.positional[0]))
            out << s.number << "\t" << s.description << "\t" << s.text.size() << "\t" << s.sha256 << "\n";
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    return kOk;
}

// Added, changed and removed scripts between two published archives, in number order.
int diff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, 1, {});
    if (a.positional.size() != 2)
        throw UsageError("diff pede ANTIGO.ZIP e NOVO.ZIP");
    std::map<std::int32_t, PublishedScript> before;
    std::map<std::int32_t, PublishedScript> after;
    try {
        for (PublishedScript& s : scriptsFromZip(a.positional[0]))
            before.emplace(s.number, std::move(s));
        for (PublishedScript& s : scriptsFromZip(a.positional[1]))
            after.emplace(s.number, std::move(s));
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    std::set<std::int32_t> numbers;
    for (const auto& entry : before)
        numbers.insert(entry.first);
    for (const auto& entry : after)
        numbers.insert(entry.first);
    for (const std::int32_t number : numbers) {
        const auto old = before.find(number);
        const auto now = after.find(number);
        if (old == before.end())
            out << "adicionado\t" << number << "\t" << now->second.description << "\t\t" << now->second.sha256 << "\n";
        else if (now == after.end())
            out << "removido\t" << number << "\t" << old->second.description << "\t" << old->second.sha256 << "\t\n";
        else if (old->second.sha256 != now->second.sha256)
            out << "alterado\t" << number << "\t" << now->second.description << "\t" << old->second.sha256 << "\t"
                << now->second.sha256 << "\n";
    }
    return kOk;
}

} // namespace

int runZulpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << doc::kHelpText;
        return kUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << doc::kHelpText;
        return kOk;
    }
    if (command == "--version") {
        out << doc::kVersionText;
        return kOk;
    }
    try {
        if (command == "keygen")
            return keygen(args, out, err);
        if (command == "build")
            return build(args, out, err);
        if (command == "verify")
            return verify(args, out, err);
        if (command == "list")
            return list(args, out, err);
        if (command == "diff")
            return diff(args, out, err);
        throw UsageError("comando desconhecido: " + command);
    } catch (const UsageError& error) {
        err << "zulpack: " << error.what() << " (veja zulpack --help)\n";
        return kUsage;
    } catch (const std::exception& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
}

} // namespace zul::pack
