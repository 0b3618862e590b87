#include "zulpack/Zulpack.h"

#include <sodium.h>
#include <zip.h>

#include <algorithm>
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
#include "common/Text.h"
#include "doc/zulpack_help.h"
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

// Removes a file when it goes away, unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path)
        : path_(std::move(path))
    {
    }
    ~TemporaryFile()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }

    void discard()
    {
        std::error_code ignored;
        fs::remove(path_, ignored);
        path_.clear();
    }

    // Gives the file its final name.
    void commit(const fs::path& target)
    {
        std::error_code error;
        fs::rename(path_, target, error);
        if (error)
            throw Error(target.string() + ": " + error.message());
        path_.clear();
    }

private:
    fs::path path_;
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

void writeZip(const fs::path& xmlPath, const fs::path& zipPath)
{
    zip_t* archive = openZip(zipPath, ZIP_CREATE | ZIP_TRUNCATE);
    zip_source_t* source = zip_source_file(archive, xmlPath.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, "FB_ZUL.xml", source, ZIP_FL_ENC_GUESS) : -1;
    if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
        const std::string message = zip_strerror(archive);
        if (source && index < 0)
            zip_source_free(source);
        zip_discard(archive);
        throw Error(zipPath.string() + ": " + message);
    }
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

// The bytes of the archive's entry FB_ZUL.xml (folders in the entry's name do not count, as the
// updater's extractor drops them).
std::string catalogFromZip(const fs::path& zipPath)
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
        if (name != "FB_ZUL.xml")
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
            throw Error(zipPath.string() + ": FB_ZUL.xml: " + message);
        return bytes;
    }
    throw Error(zipPath.string() + ": o arquivo não contém FB_ZUL.xml");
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

int build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Arguments a(args, 1, { "--key", "--encoding" });
    if (a.positional.size() != 2)
        throw UsageError("build pede PASTA_SCRIPTS e PASTA_SAIDA");
    const fs::path scriptsDir = a.positional[0];
    const fs::path outDir = a.positional[1];
    const TextEncoding encoding = parseEncoding(a.last("--encoding").value_or("auto"));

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
    TemporaryFile xmlTemp(outDir / ".FB_ZUL.xml.zulpack-tmp");
    std::FILE* xmlFile = std::fopen(xmlTemp.path().c_str(), "wb");
    if (!xmlFile) {
        err << "zulpack: " << xmlTemp.path().string() << ": não pôde ser criado\n";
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
    const auto work = [&listing, &scriptsDir, encoding](std::size_t first, std::size_t last) {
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
        xmlTemp.discard();
        removeOutDirIfOurs();
        return kFileError;
    }
    xmlGuard.reset();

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
        std::error_code ignored;
        fs::remove(xmlTemp.path(), ignored);
        removeOutDirIfOurs();
        return kScriptsRefused;
    }

    try {
        if (total > 1000)
            err << "zulpack: compactando FB_ZUL.ZIP\n" << std::flush;
        TemporaryFile zipTemp(outDir / ".FB_ZUL.ZIP.zulpack-tmp");
        writeZip(xmlTemp.path(), zipTemp.path());
        std::optional<TemporaryFile> sigTemp;
        if (key) {
            const std::string zipBytes = readWholeFile(zipTemp.path());
            sigTemp.emplace(outDir / ".FB_ZUL.ZIP.sig.zulpack-tmp");
            platform::replaceFile(sigTemp->path(), signature::signatureFileText(zipBytes, *key, "FB_ZUL.ZIP"));
        }
        // A signature left from an earlier build must never stand beside the new archive.
        const fs::path sigPath = outDir / "FB_ZUL.ZIP.sig";
        std::error_code removeError;
        if (fs::remove(sigPath, removeError) && !key)
            err << "zulpack: removida a assinatura antiga " << sigPath.string() << " (construção sem --key)\n";
        if (removeError)
            throw Error(sigPath.string() + ": " + removeError.message());
        xmlTemp.commit(outDir / "FB_ZUL.xml");
        zipTemp.commit(outDir / "FB_ZUL.ZIP");
        if (sigTemp)
            sigTemp->commit(sigPath);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }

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
        const std::string xml = catalogFromZip(a.positional[0]);
        // The updater's own reader reads the catalog, from a file as it does: a new file of a name
        // nobody can foresee, never one that a link planted in the shared folder points to.
        platform::TemporaryFile xmlTemp(
            fs::temp_directory_path() / "zulpack-list.xml", platform::TemporaryFile::Flush::No);
        xmlTemp.write(xml);
        ScriptCatalog catalog;
        catalog.OpenCatalog(xmlTemp.path().string());
        for (catalog.First(); !catalog.Eof(); catalog.Next()) {
            const std::string script = catalog.FieldText("SCRIPT");
            unsigned char hash[crypto_hash_sha256_BYTES];
            crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(script.data()), script.size());
            char hex[crypto_hash_sha256_BYTES * 2 + 1];
            sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
            out << catalog.FieldText("NROSCRIPT") << "\t" << catalog.FieldText("DESCRI") << "\t" << script.size()
                << "\t" << hex << "\n";
        }
        catalog.Close();
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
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
