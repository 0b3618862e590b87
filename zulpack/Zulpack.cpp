#include "zulpack/Zulpack.h"

#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/CodePage.h"
#include "common/Error.h"
#include "common/Options.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "doc/zulpack_help.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/signature/Signature.h"
#include "zulpack/CatalogWriter.h"
#include "zulpack/Frota.h"
#include "zulpack/ScriptFolder.h"

namespace zul::pack {
namespace {

namespace fs = std::filesystem;

using cli::UsageError;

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
    std::error_code error;
    platform::File file = platform::File::openForReading(path, error);
    if (error)
        throw Error(path.string() + ": não pôde ser lido");
    bytes.clear();
    char chunk[65536];
    while (const std::size_t n = file.read(chunk, sizeof chunk, error))
        bytes.append(chunk, n);
    if (error)
        throw Error(path.string() + ": não pôde ser lido");
}

// A command's arguments after its name: its options (rows of its table, each "--name VALUE"
// anywhere, and repeatable) and its operands; any other "--name" is a usage error.
struct Arguments {
    cli::Parsed parsed;
    std::vector<std::string> positional;

    Arguments(const std::vector<std::string>& args, cli::OptionTable options)
        : parsed(cli::parse(std::vector<std::string>(args.begin() + 1, args.end()), options,
            { /*firstArgumentOnly=*/false, /*refuseUnknown=*/true }))
        , positional(parsed.operands())
    {
        parsed.requireValues();
    }

    std::vector<std::string> all(std::string_view name) const { return parsed.values(name); }
    std::optional<std::string> last(std::string_view name) const { return parsed.last(name); }
};

// An option of a command, which takes a value; the command's entry under "Comandos:" in
// docs/man/zulpack.txt says what it does.
constexpr cli::Option valueOption(std::string_view name)
{
    return { name, cli::Option::Value::Next };
}

constexpr cli::Option kBuildOptions[] = { valueOption("--key"), valueOption("--encoding"), valueOption("--previous"),
    valueOption("--allow-change"), valueOption("--min-updater"), valueOption("--serial"), valueOption("--etapa"),
    // The restore point each site makes before this release's first script (copia_antes).
    { "--copia-antes", cli::Option::Value::None } };
// zulpack etapa: the signing key, and the stage it acts on.
constexpr cli::Option kStageOptions[] = { valueOption("--key"), valueOption("--acima-de") };
constexpr cli::Option kVerifyOptions[] = { valueOption("--key"), valueOption("--sig") };

// Files of this size or less are refused by the updater's download.
constexpr std::uintmax_t kMinimumDownload = 512;

// The highest serial a release may have: any JSON reader holds it exactly (2^53 - 1).
constexpr long long kMaxSerial = 9007199254740991LL;

// Opens an archive with libzip, or fails with the path and libzip's own words.
zip_t* openZip(const fs::path& zipPath, int flags)
{
    int code = 0;
    zip_t* archive = zip_open(platform::utf8Name(zipPath).c_str(), flags, &code);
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
    add(files::kCatalog, zip_source_file(archive, platform::utf8Name(xmlPath).c_str(), 0, -1));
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
    archive = zip_open(platform::utf8Name(zipPath).c_str(), 0, &code);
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
    std::optional<std::string> xml = entryFromZip(zipPath, files::kCatalog);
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

// --- the release's stages (--etapa of build, and zulpack etapa) -----------------------------------

std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// One --etapa: "acima_de=120,ate=140,inicio=2027-01-10T12:00:00Z,duracao=72h" with "pausa" and
// "critico" as words of their own; inicio may be left out (the build's time).
ReleaseStage stageOption(const std::string& text, std::int64_t buildTime)
{
    const std::string usage
        = "--etapa " + text + ": use acima_de=N,ate=M,duracao=72h[,inicio=AAAA-MM-DDTHH:MM:SSZ][,pausa][,critico]";
    ReleaseStage stage;
    stage.start = buildTime;
    bool above = false;
    bool upTo = false;
    bool duration = false;
    const auto number = [&](const std::string& value) {
        const auto n = parseWholeNumber(value, 0, 2147483647, Sign::None);
        if (!n)
            throw UsageError(usage);
        return static_cast<std::int32_t>(*n);
    };
    for (const std::string& part : splitAt(text, ',')) {
        const std::size_t equals = part.find('=');
        const std::string name = part.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : part.substr(equals + 1);
        if (name == manifest::stage::kPausa && equals == std::string::npos) {
            stage.paused = true;
        } else if (name == manifest::stage::kCritico && equals == std::string::npos) {
            stage.critical = true;
        } else if (name == manifest::stage::kAcimaDe) {
            stage.above = number(value);
            above = true;
        } else if (name == manifest::stage::kAte) {
            stage.upTo = number(value);
            upTo = true;
        } else if (name == manifest::stage::kInicio) {
            const auto start = parseUtcTime(value);
            if (!start)
                throw UsageError(usage);
            stage.start = *start;
        } else if (name == manifest::stage::kDuracao) {
            const auto seconds = parseDuration(value);
            if (!seconds)
                throw UsageError(usage);
            stage.seconds = *seconds;
            duration = true;
        } else {
            throw UsageError(usage);
        }
    }
    if (!above || !upTo || !duration)
        throw UsageError(usage);
    return stage;
}

// Every --etapa of a build, in order of their floors; stages that do not fit together are a usage error.
std::vector<ReleaseStage> stageOptions(const std::vector<std::string>& values, std::int64_t buildTime)
{
    std::vector<ReleaseStage> stages;
    stages.reserve(values.size());
    for (const std::string& value : values)
        stages.push_back(stageOption(value, buildTime));
    std::sort(
        stages.begin(), stages.end(), [](const ReleaseStage& a, const ReleaseStage& b) { return a.above < b.above; });
    if (const std::string problem = stagesProblem(stages); !problem.empty())
        throw UsageError("--etapa: " + problem);
    return stages;
}

int keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, {});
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
        const std::string which
            = "o script " + std::to_string(p.number) + " (" + p.description + ") publicado em " + previous;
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
        if (std::none_of(
                allowed.begin(), allowed.end(), [number](const AllowedChange& c) { return c.number == number; }))
            problems.push_back({ previous, 0,
                "--allow-change " + std::to_string(number) + ": o script publicado " + std::to_string(number)
                    + " não mudou (ou não foi publicado)" });
    }
}

// What `zulpack build` was asked to do.
struct BuildOptions {
    fs::path scriptsDir;
    fs::path outDir;
    TextEncoding encoding = TextEncoding::Detect;
    std::string minimumUpdater;
    std::set<std::int32_t> allowChange;
    std::optional<fs::path> previousZip;
    std::optional<long long> serial; // --serial
    std::optional<std::string> keyFile;
    std::vector<ReleaseStage> stages; // --etapa
    bool copiaAntes = false; // --copia-antes
};

// The release being built: its serial and date, and the previous release's (--previous).
struct Release {
    long long serial = 1;
    std::string released;
    std::optional<ReleaseManifest> previous; // the manifest of --previous, when it has one
};

// The numbers of --allow-change, each a script's number.
std::set<std::int32_t> allowedChanges(const Arguments& a)
{
    std::set<std::int32_t> numbers;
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
        numbers.insert(static_cast<std::int32_t>(number));
    }
    return numbers;
}

BuildOptions buildOptions(const std::vector<std::string>& args)
{
    const Arguments a(args, kBuildOptions);
    if (a.positional.size() != 2)
        throw UsageError("build pede PASTA_SCRIPTS e PASTA_SAIDA");
    BuildOptions options;
    // The arguments are UTF-8 (platform::programArguments): u8path reads them so on every system.
    options.scriptsDir = fs::u8path(a.positional[0]);
    options.outDir = fs::u8path(a.positional[1]);
    options.encoding = parseEncoding(a.last("--encoding").value_or("auto"));
    options.minimumUpdater = a.last("--min-updater").value_or("");
    if (!options.minimumUpdater.empty() && !parseVersion(options.minimumUpdater))
        throw UsageError("--min-updater: use uma versão como 1.9.0");
    options.allowChange = allowedChanges(a);
    options.copiaAntes = a.parsed.has("--copia-antes");
    if (const auto previous = a.last("--previous"))
        options.previousZip = fs::u8path(*previous);
    else if (!options.allowChange.empty())
        throw UsageError("--allow-change só vale com --previous");
    if (const auto serial = a.last("--serial")) {
        options.serial = parseWholeNumber(*serial, 1, kMaxSerial, Sign::None);
        if (!options.serial)
            throw UsageError("--serial: use um número inteiro de 1 a " + std::to_string(kMaxSerial));
    }
    options.keyFile = a.last("--key");
    options.stages = stageOptions(a.all("--etapa"), std::time(nullptr));
    return options;
}

// The output folder of a build, removed again on a failure when the build made it (only when
// still empty).
class OutputFolder {
public:
    explicit OutputFolder(fs::path path)
        : path_(std::move(path))
        , existed_(fs::exists(path_))
    {
        std::error_code error;
        fs::create_directories(path_, error);
        if (error)
            throw Error(path_.string() + ": " + error.message());
    }

    const fs::path& path() const { return path_; }

    void removeIfOurs() const
    {
        std::error_code ignored;
        if (!existed_)
            fs::remove(path_, ignored);
    }

private:
    fs::path path_;
    bool existed_;
};

// The scripts of a folder, read and checked, and the catalog written from them.
struct CheckedScripts {
    FolderListing listing;
    std::vector<std::string> digests; // SHA-256 of each script's text, in listing order
    std::vector<FileProblem> problems;
};

// The rows and problems of the scripts [first, last) of a folder.
struct Batch {
    std::string rows;
    std::vector<FileProblem> problems;
};

// Reads and checks the scripts [first, last) and turns them into rows while none has a problem.
Batch checkBatch(const BuildOptions& options, CheckedScripts& checked, std::size_t first, std::size_t last)
{
    Batch batch;
    std::string bytes;
    for (std::size_t i = first; i < last; ++i) {
        const ScriptFile& script = checked.listing.scripts[i];
        std::vector<Problem> scriptProblems;
        readInto(options.scriptsDir / script.diskName, bytes);
        const std::string text = decodeScript(std::move(bytes), options.encoding, scriptProblems);
        if (scriptProblems.empty())
            scriptProblems = checkScript(text);
        for (Problem& p : scriptProblems)
            batch.problems.push_back({ script.fileName, p.line, std::move(p.message) });
        checked.digests[i] = sha256Hex(text);
        if (batch.problems.empty())
            CatalogWriter::appendRow(batch.rows, script.number, script.description, text);
    }
    return batch;
}

// Reads, checks and turns the scripts into rows in batches on every core; the rows are written
// in number order as the batches complete, as long as no problem has been found. Fails with
// zul::Error when a script cannot be read or the catalog not written.
void checkAndWrite(const BuildOptions& options, CheckedScripts& checked, CatalogWriter& writer, std::ostream& err)
{
    const FolderListing& listing = checked.listing;
    checked.digests.assign(listing.scripts.size(), std::string());
    const auto work = [&options, &checked](
                          std::size_t first, std::size_t last) { return checkBatch(options, checked, first, last); };
    const std::size_t total = listing.scripts.size();
    const std::size_t batchSize = 256;
    const std::size_t window = std::size_t { 2 } * std::max(1u, std::thread::hardware_concurrency());
    const std::size_t step = std::max<std::size_t>(1000, total / 10);
    std::size_t done = 0;
    std::size_t reported = 0;
    std::deque<std::pair<std::size_t, std::future<Batch>>> inFlight;
    const auto takeOne = [&] {
        Batch batch = inFlight.front().second.get();
        done += inFlight.front().first;
        inFlight.pop_front();
        for (FileProblem& p : batch.problems)
            checked.problems.push_back(std::move(p));
        if (checked.problems.empty())
            writer.addRows(batch.rows);
        if (total > 1000 && done / step > reported) {
            reported = done / step;
            err << "zulpack: " << done << " de " << total << " scripts conferidos\n" << std::flush;
        }
    };
    try {
        for (std::size_t first = 0; first < total; first += batchSize) {
            const std::size_t last = std::min(total, first + batchSize);
            inFlight.emplace_back(last - first, std::async(std::launch::async, work, first, last));
            if (inFlight.size() >= window)
                takeOne();
        }
        while (!inFlight.empty())
            takeOne();
    } catch (const Error&) {
        inFlight.clear(); // waits for the batches still running
        throw;
    }
    if (checked.problems.empty())
        writer.finish();
}

// Each problem on a line of its own, then how many; nothing was written.
void reportProblems(const std::vector<FileProblem>& problems, std::ostream& err)
{
    for (const FileProblem& p : problems) {
        err << p.fileName;
        if (p.line > 0)
            err << ":" << p.line;
        // The line ends within a message become blanks.
        err << ": " << join(splitLines(p.message), " ") << "\n";
    }
    err << "zulpack: " << problems.size() << (problems.size() == 1 ? " problema" : " problemas")
        << "; nada foi gravado\n";
}

void commitRelease(const fs::path& outDir, platform::TemporaryFile& xmlTemp, const std::string& manifest,
    const std::optional<signature::KeyPair>& key, std::ostream& err);

// The archive (catalog and manifest) and its signature, written beside the catalog under
// temporary names and then given their names, the catalog's first.
void packSignCommit(const BuildOptions& options, const CheckedScripts& checked, platform::TemporaryFile& xmlTemp,
    const Release& release, const std::optional<signature::KeyPair>& key, const std::vector<AllowedChange>& allowed,
    std::ostream& err)
{
    const std::vector<ScriptFile>& scripts = checked.listing.scripts;
    const fs::path& outDir = options.outDir;
    if (scripts.size() > 1000)
        err << "zulpack: compactando FB_ZUL.ZIP\n" << std::flush;
    ReleaseManifest manifest;
    manifest.serial = release.serial;
    manifest.released = release.released;
    manifest.tool = toolVersion();
    manifest.minimumUpdater = options.minimumUpdater;
    manifest.copiaAntes = options.copiaAntes;
    manifest.allowedChanges = allowed;
    manifest.stages = options.stages;
    manifest.scripts.reserve(scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i)
        manifest.scripts.push_back({ scripts[i].number, scripts[i].description, checked.digests[i] });
    commitRelease(outDir, xmlTemp, manifestJson(manifest), key, err);
}

// The archive of the catalog in `xmlTemp` and `manifest`, and its signature with `key`, written
// under temporary names in `outDir` and then given their names, the catalog's first.
void commitRelease(const fs::path& outDir, platform::TemporaryFile& xmlTemp, const std::string& manifest,
    const std::optional<signature::KeyPair>& key, std::ostream& err)
{
    platform::TemporaryFile zipTemp(outDir / files::kArchive, platform::TemporaryFile::Flush::No);
    writeZip(xmlTemp.path(), manifest, zipTemp.path());
    const fs::path sigPath = outDir / files::kSignature;
    std::optional<platform::TemporaryFile> sigTemp;
    if (key) {
        const std::string zipBytes = readWholeFile(zipTemp.path());
        sigTemp.emplace(sigPath, platform::TemporaryFile::Flush::No);
        sigTemp->write(signature::signatureFileText(zipBytes, *key, files::kArchive));
    }
    // A signature left from an earlier build must never stand beside the new archive.
    std::error_code removeError;
    if (fs::remove(sigPath, removeError) && !key)
        err << "zulpack: removida a assinatura antiga " << sigPath.string() << " (construção sem --key)\n";
    if (removeError)
        throw Error(sigPath.string() + ": " + removeError.message());
    xmlTemp.commit();
    zipTemp.commit();
    if (sigTemp)
        sigTemp->commit();
}

// The last published archive, against which no published script may change, and the signing
// key, when asked for; false (the message written) when one cannot be read.
bool readInputs(const BuildOptions& options, std::vector<PublishedScript>& published, Release& release,
    std::optional<signature::KeyPair>& key, std::ostream& err)
{
    if (options.previousZip) {
        try {
            published = scriptsFromZip(*options.previousZip);
            if (const auto json = entryFromZip(*options.previousZip, kManifestFileName)) {
                try {
                    release.previous = parseManifest(*json);
                } catch (const Error& error) {
                    throw Error(options.previousZip->string() + ": " + error.what());
                }
            }
        } catch (const Error& error) {
            err << "zulpack: " << error.what() << "\n";
            return false;
        }
    }
    if (options.keyFile) {
        try {
            key = signature::parseSecretKeyFile(readWholeFile(*options.keyFile));
        } catch (const Error& error) {
            err << "zulpack: " << *options.keyFile << ": " << error.what() << "\n";
            return false;
        }
    }
    return true;
}

// The folder's scripts in number order, with the problems of their names; the files that are
// no script are told and left out.
CheckedScripts listFolder(const BuildOptions& options, std::ostream& err)
{
    CheckedScripts checked;
    checked.listing = listScripts(options.scriptsDir);
    checked.problems = std::move(checked.listing.problems);
    if (checked.listing.scripts.empty() && checked.problems.empty())
        checked.problems.push_back(
            { options.scriptsDir.string(), 0, "nenhum script (\"0123 Descrição.sql\") na pasta" });
    for (const std::string& name : checked.listing.ignored)
        err << "zulpack: ignorado (não é um script .sql): " << name << "\n";
    return checked;
}

// Writes the catalog into `xmlTemp` while the scripts are checked, then checks them against the
// last published archive; the published changes that --allow-change allows. Fails with
// zul::Error when a file cannot be read or written.
std::vector<AllowedChange> checkAll(const BuildOptions& options, const std::vector<PublishedScript>& published,
    CheckedScripts& checked, const platform::TemporaryFile& xmlTemp, std::ostream& err)
{
    std::size_t width = 100;
    for (const ScriptFile& script : checked.listing.scripts)
        width = std::max(width, utf8Length(script.description));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> xmlFile(platform::openStream(xmlTemp.path(), "wb"), std::fclose);
    if (!xmlFile)
        throw Error(xmlTemp.path().string() + ": não pôde ser criado");
    CatalogWriter writer(xmlFile.get(), width);
    checkAndWrite(options, checked, writer, err);
    xmlFile.reset();
    std::vector<AllowedChange> allowed;
    if (options.previousZip && checked.problems.empty())
        checkAgainstPublished(published, *options.previousZip, checked.listing.scripts, checked.digests,
            options.allowChange, checked.problems, allowed, [&](const ScriptFile& script) {
                std::string bytes;
                readInto(options.scriptsDir / script.diskName, bytes);
                std::vector<Problem> ignored;
                return decodeScript(std::move(bytes), options.encoding, ignored);
            });
    return allowed;
}

// The release's serial: the previous release's plus one (1 after a release from before serials, and
// without --previous), or --serial, which may skip numbers but never go back. A --serial that would
// go back is a problem of the build.
long long releaseSerial(const BuildOptions& options, const Release& release, std::vector<FileProblem>& problems)
{
    const long long previous = release.previous && release.previous->serial ? *release.previous->serial : 0;
    if (options.serial) {
        if (*options.serial <= previous)
            problems.push_back({ options.previousZip->string(), 0,
                "--serial " + std::to_string(*options.serial) + ": a série de " + options.previousZip->string()
                    + " já é " + std::to_string(previous) + "; uma versão nova tem sempre série maior: use mais que "
                    + std::to_string(previous) + ", ou omita --serial" });
        return *options.serial;
    }
    if (previous >= kMaxSerial)
        problems.push_back({ options.previousZip->string(), 0,
            "a série de " + options.previousZip->string() + " é a maior possível (" + std::to_string(kMaxSerial)
                + ")" });
    return previous + 1;
}

// What was built, on `out`; the published changes allowed and a date earlier than the previous
// release's, on `err`.
void reportBuilt(const BuildOptions& options, const std::vector<ScriptFile>& scripts, const Release& release,
    const std::optional<signature::KeyPair>& key, const std::vector<AllowedChange>& allowed, std::ostream& out,
    std::ostream& err)
{
    for (const AllowedChange& change : allowed)
        err << "zulpack: script " << change.number << " publicado alterado, permitido por --allow-change "
            << change.number << " e registrado em " << kManifestFileName << "\n";
    // The sites order releases by serial, so the build goes on; a person should know one clock was wrong.
    if (release.previous && release.released < release.previous->released)
        err << "zulpack: aviso: a data desta versão (" << release.released << ") é anterior à de "
            << options.previousZip->string() << " (" << release.previous->released
            << "): o relógio de uma das duas construções estava errado; as instalações seguem a série, "
            << release.serial << ", e não a data\n";
    out << scripts.size() << " scripts (" << scripts.front().number << " a " << scripts.back().number << ") em "
        << (options.outDir / files::kArchive).string() << ", série " << release.serial;
    if (key)
        out << ", assinado pela chave " << key->publicKey.base64();
    else
        out << ", sem assinatura";
    out << "\n";
}

// The folder's scripts checked (and against the last published archive), then packed, signed
// and given their names; nothing is written unless every check passes.
int build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const BuildOptions options = buildOptions(args);
    std::vector<PublishedScript> published;
    Release release;
    std::optional<signature::KeyPair> key;
    if (!readInputs(options, published, release, key, err))
        return kFileError;
    CheckedScripts checked = listFolder(options, err);

    // The catalog is written while the scripts are read and checked, into a temporary file that
    // takes its name only when every check has passed: a refused folder leaves no output.
    std::optional<OutputFolder> output;
    try {
        output.emplace(options.outDir);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    // Each output file is a platform::TemporaryFile beside its final name until all are complete.
    std::optional<platform::TemporaryFile> xmlTemp;
    std::vector<AllowedChange> allowed;
    try {
        xmlTemp.emplace(options.outDir / files::kCatalog, platform::TemporaryFile::Flush::No);
        allowed = checkAll(options, published, checked, *xmlTemp, err);
        if (checked.problems.empty())
            release.serial = releaseSerial(options, release, checked.problems);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        xmlTemp.reset();
        output->removeIfOurs();
        return kFileError;
    }
    if (!checked.problems.empty()) {
        reportProblems(checked.problems, err);
        xmlTemp.reset();
        output->removeIfOurs();
        return kScriptsRefused;
    }

    release.released = utcNow();
    try {
        packSignCommit(options, checked, *xmlTemp, release, key, allowed, err);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    reportBuilt(options, checked.listing.scripts, release, key, allowed, out, err);
    return kOk;
}

// What zulpack etapa reads of the last release: its catalog, and its manifest as written and as read.
struct LastRelease {
    std::string xml;
    std::string json;
    ReleaseManifest manifest;
};

LastRelease readLastRelease(const fs::path& lastZip)
{
    LastRelease last;
    last.xml = catalogFromZip(lastZip);
    const auto text = entryFromZip(lastZip, kManifestFileName);
    if (!text)
        throw Error(lastZip.string() + ": o arquivo não contém " + kManifestFileName);
    last.json = *text;
    try {
        last.manifest = parseManifest(last.json);
    } catch (const Error& error) {
        throw Error(lastZip.string() + ": " + error.what());
    }
    return last;
}

// Applies the verb to the stages it names (every stage without --acima-de); how many it changed.
std::size_t restage(std::vector<ReleaseStage>& stages, const std::string& verb, std::optional<std::int32_t> which)
{
    std::size_t changed = 0;
    for (ReleaseStage& s : stages) {
        if (which && s.above != *which)
            continue;
        ++changed;
        s.paused = verb == "pausar";
        // Critical means at once: a pause would hold it still.
        if (verb == "critico")
            s.critical = true;
    }
    return changed;
}

// zulpack etapa pausar|retomar|critico ULTIMO.ZIP PASTA_SAIDA: the last release again, its catalog
// byte for byte, under a manifest that differs from its own only in its stages, its serial (one
// more, so that every site takes it as newer), its date and the tool that made it.
int stage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, kStageOptions);
    if (a.positional.size() != 3)
        throw UsageError("etapa pede pausar, retomar ou critico, ULTIMO.ZIP e PASTA_SAIDA");
    const std::string& verb = a.positional[0];
    if (verb != "pausar" && verb != "retomar" && verb != "critico")
        throw UsageError("etapa: use pausar, retomar ou critico, e não " + verb);
    std::optional<std::int32_t> which;
    if (const auto above = a.last("--acima-de")) {
        const auto n = parseWholeNumber(*above, 0, 2147483647, Sign::None);
        if (!n)
            throw UsageError("--acima-de: use o acima_de de uma etapa");
        which = static_cast<std::int32_t>(*n);
    }
    const fs::path lastZip = fs::u8path(a.positional[1]);
    const fs::path outDir = fs::u8path(a.positional[2]);
    LastRelease last;
    std::optional<signature::KeyPair> key;
    try {
        last = readLastRelease(lastZip);
        if (a.last("--key"))
            key = signature::parseSecretKeyFile(readWholeFile(*a.last("--key")));
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    ReleaseManifest& manifest = last.manifest;
    const std::size_t changed = restage(manifest.stages, verb, which);
    if (changed == 0) {
        err << "zulpack: " << lastZip.string()
            << (which ? " não tem etapa com acima_de " + std::to_string(*which) : std::string(" não tem etapas"))
            << "; as etapas de uma versão nova vêm de zulpack build --etapa\n";
        return kFileError;
    }
    const long long serial = manifest.serial.value_or(0) + 1;
    try {
        const OutputFolder output(outDir);
        platform::TemporaryFile xmlTemp(outDir / files::kCatalog, platform::TemporaryFile::Flush::No);
        xmlTemp.write(last.xml);
        commitRelease(outDir, xmlTemp,
            restagedManifestJson(last.json, manifest.stages, serial, utcNow(), toolVersion()), key, err);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    out << changed << (changed == 1 ? " etapa" : " etapas") << " (" << verb << ") em "
        << (outDir / files::kArchive).string() << ", série " << serial;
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
    const Arguments a(args, kVerifyOptions);
    if (a.positional.size() != 1)
        throw UsageError("verify pede o arquivo FB_ZUL.ZIP");
    if (a.all("--key").empty())
        throw UsageError("verify pede ao menos uma --key");
    const fs::path zipPath = fs::u8path(a.positional[0]);
    const fs::path sigPath = fs::u8path(a.last("--sig").value_or(a.positional[0] + ".sig"));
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
    const Arguments a(args, {});
    if (a.positional.size() != 1)
        throw UsageError("list pede o arquivo FB_ZUL.ZIP");
    try {
        for (const PublishedScript& s : scriptsFromZip(fs::u8path(a.positional[0])))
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
    const Arguments a(args, {});
    if (a.positional.size() != 2)
        throw UsageError("diff pede ANTIGO.ZIP e NOVO.ZIP");
    std::map<std::int32_t, PublishedScript> before;
    std::map<std::int32_t, PublishedScript> after;
    try {
        for (PublishedScript& s : scriptsFromZip(fs::u8path(a.positional[0])))
            before.emplace(s.number, std::move(s));
        for (PublishedScript& s : scriptsFromZip(fs::u8path(a.positional[1])))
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

int help(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

int version(const std::vector<std::string>& /*args*/, std::ostream& out, std::ostream& /*err*/)
{
    out << doc::kVersionText;
    return kOk;
}

// The help entry of a command in docs/man/zulpack.txt (under "Comandos:"). Only ever evaluated while
// compiling: a command without an entry there does not build.
constexpr const doc::CommandHelp* documented(std::string_view name)
{
    for (const doc::CommandHelp& entry : doc::kCommandHelp) {
        if (name == entry.name)
            return &entry;
    }
    throw std::logic_error("a command without its entry in docs/man/zulpack.txt");
}

// zulpack's commands, in the order --help shows them. A new command is a row here, its function
// and its entry under "Comandos:" in docs/man/zulpack.txt (its synopsis and help, also the manual
// page's).
struct Command {
    const doc::CommandHelp* text; // name, synopsis line and help lines
    std::string_view aliases; // other words that run it, between blanks
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};
constexpr Command kCommands[] = {
    { documented("keygen"), "", keygen },
    { documented("build"), "", build },
    { documented("etapa"), "", stage },
    { documented("verify"), "", verify },
    { documented("list"), "", list },
    { documented("diff"), "", diff },
    { documented("frota"), "", frota },
    { documented("--help"), " -h help ", help },
    { documented("--version"), "", version },
};

const Command* findCommand(const std::string& word)
{
    for (const Command& command : kCommands) {
        if (word == command.text->name || command.aliases.find(" " + word + " ") != std::string_view::npos)
            return &command;
    }
    return nullptr;
}

std::string helpText()
{
    std::string text = doc::kHelpBeforeCommands;
    for (const Command& command : kCommands)
        text.append(command.text->synopsis).append(command.text->help);
    return text + doc::kHelpAfterCommands;
}

int help(const std::vector<std::string>& /*args*/, std::ostream& out, std::ostream& /*err*/)
{
    out << helpText();
    return kOk;
}

} // namespace

int runZulpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << helpText();
        return kUsage;
    }
    try {
        const Command* command = findCommand(args[0]);
        if (!command)
            throw UsageError("comando desconhecido: " + args[0]);
        return command->run(args, out, err);
    } catch (const UsageError& error) {
        return cli::usage(err, "zulpack", error.what(), "zulpack --help");
    } catch (const std::exception& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
}

} // namespace zul::pack
