// Time and peak memory of zulpack build on a folder of 100,000 scripts, against a bare pugixml
// document writing the same catalog XML from the same files; and of the updater's signature check
// of a 256 MB archive against sha256sum of the same file. Each phase runs in a child process of
// its own so that its peak resident size is its own; each is run three times, fastest time kept.
//
//   bench_zulpack [scripts=100000] [MB=256]
//
// Files go to ZUL_BENCH_DIR or the system temporary folder and are removed at the end.
#include "bench/common/ChildMeasure.h"
#include "updater/signature/Signature.h"
#include "zulpack/CatalogWriter.h"
#include "zulpack/ScriptCheck.h"
#include "zulpack/ScriptFolder.h"
#include "zulpack/Zulpack.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// SQL of the kind the product ships, with quotes, comparisons, accents and line breaks to escape.
const char* const kStatements[] = {
    "ALTER TABLE CLIENTE ADD EMAIL_NFE VARCHAR(120) CHARACTER SET WIN1252 COLLATE PT_BR;",
    "UPDATE PRODUTO SET DESCRICAO = 'Café moído 500g', PRECO_VENDA = PRECO_CUSTO * 1.35 WHERE GRUPO <> 7;",
    "INSERT INTO PARAMETRO (CHAVE, VALOR) VALUES ('NFE_VERSAO', '4.00');",
    "CREATE INDEX IDX_PEDIDO_DATA ON PEDIDO (DATA_EMISSAO);",
    "UPDATE PEDIDO SET SITUACAO = 'F' WHERE DATA_EMISSAO < '01/01/2020' AND SITUACAO = 'A';",
    "DELETE FROM LOG_ACESSO WHERE DATA < CURRENT_DATE - 365;",
    "COMMIT WORK;",
};

// Fills the folder with count numbered scripts and returns the total bytes of SQL, without file
// names. The contents depend only on the index, so equal counts give equal folders.
std::size_t writeScripts(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        std::string sql;
        for (int k = 0; k < 5; ++k) {
            // Steps of 3 through seven statements never repeat one within a script: i = 0 takes 0,
            // 3, 6, 2, 5 and i = 1 takes 1, 4, 0, 3, 6.
            sql += kStatements[(i + k * 3) % std::size(kStatements)];
            sql += "\r\n";
        }
        char name[128];
        // Six-digit padding makes name order equal number order up to 999,999. Every thirteenth
        // script, beginning with the first, carries the "# tolerante" mark in its name.
        std::snprintf(name, sizeof name, "%06d Atualização %d%s - ajustes de cadastro e notas.sql", i + 1, i + 1,
            i % 13 == 0 ? " # tolerante" : "");
        // Binary mode keeps the \r\n pairs as they are. The temporary stream closes the file at
        // the end of the statement.
        std::ofstream(folder / name, std::ios::binary) << sql;
        total += sql.size();
    }
    return total;
}

using zul::bench::best;
using zul::bench::Measure;

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same catalog through a bare pugixml document: the folder listed and sorted, every file read
// and put into a ROW, the document saved in Windows-1252's Latin-1 part.
int pugixmlBuild(const fs::path& folder, const fs::path& out)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // directory_iterator promises no order, so the rows need this sort to come out in script
    // order.
    std::sort(files.begin(), files.end());
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("standalone") = "yes";
    auto packet = doc.append_child("DATAPACKET");
    packet.append_attribute("Version") = "2.0";
    auto fields = packet.append_child("METADATA").append_child("FIELDS");
    for (const char* name : { "NROSCRIPT", "DESCRI", "SCRIPT" })
        fields.append_child("FIELD").append_attribute("attrname") = name;
    auto rowdata = packet.append_child("ROWDATA");
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const std::size_t blank = name.find(' ');
        auto row = rowdata.append_child("ROW");
        // atoi stops at the blank after the digits, so "000123 ..." gives 123.
        row.append_attribute("NROSCRIPT") = std::atoi(name.c_str());
        // Takes what lies between the first blank and the four-character extension. For "000007
        // abc.sql", size 14 and blank 6 give a length of 3, "abc". The name must contain a blank.
        row.append_attribute("DESCRI") = name.substr(blank + 1, name.size() - blank - 5).c_str();
        // pugixml copies the value, so the temporary string may go. Every script's text therefore
        // stays in the document until it is saved, which counts toward this phase's peak memory.
        row.append_attribute("SCRIPT") = readAll(file).c_str();
    }
    return doc.save_file(out.c_str(), "", pugi::format_raw, pugi::encoding_latin1) ? 0 : 1;
}

// zulpack build's catalog phase alone: list, read, decode, check and write FB_ZUL.xml.
int catalogPhase(const fs::path& folder, const fs::path& out)
{
    const zul::pack::FolderListing listing = zul::pack::listScripts(folder);
    std::FILE* file = std::fopen(out.c_str(), "wb");
    zul::pack::CatalogWriter writer(file, 100);
    // Problems are only counted and do not stop the loop, so every listed script is still decoded,
    // checked and written. Any problem turns the result into 2 at the end.
    int problems = static_cast<int>(listing.problems.size());
    for (const zul::pack::ScriptFile& script : listing.scripts) {
        // A new list for each script, so that adding its size to the total counts no problem
        // twice.
        std::vector<zul::pack::Problem> found;
        const std::string text
            = zul::pack::decodeScript(readAll(folder / script.diskName), zul::pack::TextEncoding::Detect, found);
        const auto checked = zul::pack::checkScript(text);
        problems += static_cast<int>(found.size() + checked.size());
        writer.addRow(script.number, script.description, text);
    }
    // Must come before fclose, since the writer's output goes to this handle.
    writer.finish();
    std::fclose(file);
    return problems == 0 ? 0 : 2;
}

int zulpackBuild(const std::vector<std::string>& args)
{
    // Both outputs are captured to keep the report readable; the error text is printed only when
    // the build fails.
    std::ostringstream out, err;
    const int status = zul::pack::runZulpack(args, out, err);
    if (status != 0)
        std::fprintf(stderr, "%s", err.str().c_str());
    return status;
}

// Prints one line of the table. The idle child's peak is subtracted to show what the work itself
// added: peaks of 20,480 and 4,096 KiB print as 20.0 MiB and 16.0 over idle.
void report(const char* name, const Measure& m, const Measure& idle)
{
    std::printf("  %-52s %7.3f s wall %7.3f s CPU  peak RSS %6.1f MiB (%.1f over an idle child)\n", name, m.seconds,
        m.cpuSeconds, m.peakKiB / 1024.0, (m.peakKiB - idle.peakKiB) / 1024.0);
}

} // namespace

// Runs two comparisons in one temporary folder: catalog building against pugixml on the script
// folder, then signature checking against sha256sum on a large file. Inputs are prepared here in
// the parent, outside the measured children, and the phases pass their results on as files.
int main(int argc, char** argv)
{
    const int scripts = argc > 1 ? std::atoi(argv[1]) : 100000;
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 256;
    const char* base = std::getenv("ZUL_BENCH_DIR");
    std::string pattern
        = (fs::path(base ? base : fs::temp_directory_path().string()) / "bench-zulpack-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name only
    // after this call.
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    const fs::path folder = dir / "scripts";
    const std::size_t textBytes = writeScripts(folder, scripts);
    const fs::path keyFile = dir / "maker.key";
    // The same pair serves twice: its secret key file signs the measured build, and later it signs
    // and checks the large archive.
    const zul::signature::KeyPair pair = zul::signature::generateKeyPair();
    std::ofstream(keyFile, std::ios::binary) << zul::signature::secretKeyFileText(pair);
    std::printf("folder: %d scripts, %.1f MB of SQL\n", scripts, static_cast<double>(textBytes) / 1e6);

    // A child that does nothing gives the baseline that report() subtracts from the other phases.
    const Measure idle = best([] { return 0; });
    const Measure bare = best([&] { return pugixmlBuild(folder, dir / "bare.xml"); });
    const Measure phase = best([&] { return catalogPhase(folder, dir / "phase.xml"); });
    const Measure unsignedBuild = best([&] {
        return zulpackBuild({ "build", folder.string(), (dir / "out").string() });
    });
    // Writes to the same out folder as the unsigned build, so the catalog and archive sizes
    // printed below are those left by this later build.
    const Measure signedBuild = best([&] {
        return zulpackBuild({ "build", folder.string(), (dir / "out").string(), "--key", keyFile.string() });
    });
    std::printf("catalog: %.1f MB (pugixml's file %.1f MB), archive %.1f MB\n",
        static_cast<double>(fs::file_size(dir / "out/FB_ZUL.xml")) / 1e6,
        static_cast<double>(fs::file_size(dir / "bare.xml")) / 1e6,
        static_cast<double>(fs::file_size(dir / "out/FB_ZUL.ZIP")) / 1e6);
    report("idle child", idle, idle);
    report("bare pugixml document: read files, build, save", bare, idle);
    report("zulpack catalog phase: list, read, check, write XML", phase, idle);
    report("zulpack build (XML + deflated ZIP)", unsignedBuild, idle);
    report("zulpack build --key (XML + ZIP + signature)", signedBuild, idle);
    // Below 1 means faster than pugixml. The signed build also makes the ZIP and the signature,
    // work that the pugixml side does not have.
    std::printf("  wall ratio, catalog phase / pugixml: %.2f; whole signed build / pugixml: %.2f\n",
        phase.seconds / bare.seconds, signedBuild.seconds / bare.seconds);
    std::printf("  CPU ratio, catalog phase / pugixml: %.2f; whole signed build / pugixml: %.2f\n",
        phase.cpuSeconds / bare.cpuSeconds, signedBuild.cpuSeconds / bare.cpuSeconds);
    // These ratios use the full peaks, including the idle child's share, unlike the last column of
    // report().
    std::printf("  peak ratio, catalog phase / pugixml: %.2f; whole signed build / pugixml: %.2f\n",
        static_cast<double>(phase.peakKiB) / bare.peakKiB, static_cast<double>(signedBuild.peakKiB) / bare.peakKiB);
    // The scripts are no longer needed, and removing them frees the disk before the large archive
    // is written.
    fs::remove_all(folder);

    // A large archive: random bytes, so nothing is cheaper than for a real one.
    const fs::path archive = dir / "FB_ZUL.ZIP";
    {
        std::ofstream out(archive, std::ios::binary);
        // A fixed seed gives the same archive bytes in every run of equal size.
        std::mt19937_64 random(15);
        // 131,072 words of 8 bytes make a block of 1 MiB, so one block is written for each
        // megabyte asked for; 256 gives 268,435,456 bytes.
        std::vector<std::uint64_t> block(1 << 17);
        for (long written = 0; written < megabytes; ++written) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    // Signing happens once and outside the measurement. It reads the whole archive into memory,
    // but that temporary is gone before the verify child starts.
    const std::string signatureText = zul::signature::sign(readAll(archive), pair);
    // The child reports success only for the verdict Valid, checked against the one public key
    // that belongs to the signature above.
    const Measure verify = best([&] {
        return zul::signature::verifyFile(archive, signatureText, { pair.publicKey }) == zul::signature::Verdict::Valid
            ? 0
            : 1;
    });
    const std::string command = "sha256sum '" + archive.string() + "' > /dev/null";
    // std::system starts a shell first, so this figure includes starting the shell and the program
    // as well as hashing.
    const Measure sha = best([&] { return std::system(command.c_str()) == 0 ? 0 : 1; });
    std::printf("archive: %ld MB\n", megabytes);
    report("verifyFile (Ed25519ph, one pass, 1 MB buffer)", verify, idle);
    report("sha256sum (shell + program)", sha, idle);
    std::printf("  wall ratio, verifyFile / sha256sum: %.2f; CPU ratio: %.2f\n", verify.seconds / sha.seconds,
        verify.cpuSeconds / sha.cpuSeconds);

    // Removes everything that is left, including the key file, both catalogs, the out folder and
    // the large archive.
    fs::remove_all(dir);
    return 0;
}
