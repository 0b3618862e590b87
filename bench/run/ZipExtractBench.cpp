// Times ExtrairZip against `unzip -q -n -j` on one archive of about 256 MB of mixed entries:
// thousands of small files in folders and a few large ones, stored and deflated, text-like and
// random. Both extract flat into a fresh, empty folder each iteration; the folder is removed and
// the disk cache flushed (sync) outside the timed part.
//
// ZUL_BENCH_ZIP=/path/bench.zip keeps the archive between runs (it is built there when missing);
// without it the archive is built in a temporary folder and removed at the end.

#include "updater/run/ZipExtractor.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Both benchmarks unpack the same archive, which archive() builds or opens once and measures for
// entry count and unpacked size. Each iteration calls freshFolder(), extracts, then calls
// finish(): the first restarts the timer as it returns and the second stops it on entry, so only
// the extraction between them is timed. finish() also compares the number of extracted files with
// the entry count. main() calls archive() before the benchmarks run, which keeps the build out of
// the measurements.
struct Rng {
    // Must start nonzero: the shifts and XORs in next() turn 0 into 0 again, so every later value
    // would be 0 too.
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

std::string randomBytes(Rng& rng, std::size_t size)
{
    std::string bytes(size, '\0');
    // Each draw supplies eight bytes, lowest first. The k bound cuts the last draw short: for size
    // 10 the second pass starts at i = 8 and writes only two bytes.
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = rng.next();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(v >> (8 * k));
    }
    return bytes;
}

// SQL-like lines: compresses several times over, like the real script catalog.
std::string textBytes(Rng& rng, std::size_t size)
{
    static const char* const words[] = { "INSERT INTO", "UPDATE", "ALTER TABLE", "CREATE INDEX", "VERSAO", "PRODUTO",
        "CLIENTE", "SET", "WHERE", "VALUES", "NROSCRIPT", "DESCRI", "SCRIPT", "COMMIT;" };
    std::string text;
    // Room for the overshoot of the last line: eight words of at most 12 characters with a blank
    // each, five digits and three end characters make 112, so the text never reallocates.
    text.reserve(size + 128);
    while (text.size() < size) {
        for (int w = 0; w < 8; ++w) {
            text += words[rng.next() % (sizeof(words) / sizeof(words[0]))];
            text += ' ';
        }
        text += std::to_string(rng.next() % 100000);
        text += ";\r\n";
    }
    // Lines are added whole, so the surplus is cut here and the text may end in the middle of a
    // line.
    text.resize(size);
    return text;
}

struct Archive {
    fs::path path;
    std::size_t entries = 0;
    std::uint64_t bytes = 0; // uncompressed total
};

void buildArchive(const fs::path& path)
{
    // The fixed seed gives every newly built archive the same entry names, sizes and contents.
    Rng rng { 0x9e3779b97f4a7c15ull };
    std::vector<std::unique_ptr<std::string>> data; // libzip reads the buffers at zip_close
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        throw std::runtime_error("cannot create " + path.string());
    auto add = [&](const std::string& name, std::string bytes, bool deflate) {
        // The unique_ptr keeps each string at a fixed address while the vector grows, so the
        // pointer handed to libzip stays good. All contents stay in memory until this function
        // returns, after zip_close.
        data.push_back(std::make_unique<std::string>(std::move(bytes)));
        // The final 0 leaves ownership of the buffer with data; libzip does not free it.
        zip_source_t* src = zip_source_buffer(za, data.back()->data(), data.back()->size(), 0);
        zip_int64_t index = zip_file_add(za, name.c_str(), src, 0);
        if (index < 0)
            throw std::runtime_error("cannot add " + name);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 6);
    };
    for (int i = 0; i < 4000; ++i) {
        // Sizes run from 512 to 33,279 bytes.
        std::size_t size = 512 + rng.next() % (32 * 1024);
        // Forty folders of 100 files; i = 47 gives scripts/7/s47.sql. The number i keeps the base
        // names distinct, which flat extraction needs.
        std::string name = "scripts/" + std::to_string(i % 40) + "/s" + std::to_string(i) + ".sql";
        // Half of the small files are deflated text, a quarter deflated random bytes that hardly
        // shrink, and a quarter stored text.
        switch (i % 4) {
        case 0:
        case 1:
            add(name, textBytes(rng, size), true);
            break;
        case 2:
            add(name, randomBytes(rng, size), true);
            break;
        default:
            add(name, textBytes(rng, size), false);
            break;
        }
    }
    // The large entries add 128 + 32 + 192 + 24 = 376 MiB unpacked; with the 4,000 small ones the
    // archive has 4,011 entries.
    const std::size_t mib = 1024 * 1024;
    for (int i = 0; i < 4; ++i)
        add("big/random" + std::to_string(i) + ".bin", randomBytes(rng, 32 * mib), false);
    for (int i = 0; i < 2; ++i)
        add("big/random-deflated" + std::to_string(i) + ".bin", randomBytes(rng, 16 * mib), true);
    for (int i = 0; i < 4; ++i)
        add("big/text" + std::to_string(i) + ".sql", textBytes(rng, 48 * mib), true);
    add("big/text-stored.sql", textBytes(rng, 24 * mib), false);
    if (zip_close(za) != 0)
        throw std::runtime_error(std::string("cannot write the archive: ") + zip_strerror(za));
}

Archive& archive()
{
    // The static runs the lambda on the first call only. If it throws, the static stays
    // uninitialized and the next call tries again.
    static Archive a = [] {
        Archive made;
        const char* keep = std::getenv("ZUL_BENCH_ZIP");
        made.path
            = keep ? fs::path(keep) : fs::temp_directory_path() / ("zul-bench-" + std::to_string(getpid()) + ".zip");
        if (!fs::exists(made.path)) {
            std::cerr << "building " << made.path << " ..." << std::endl;
            buildArchive(made.path);
        }
        int code = 0;
        zip_t* za = zip_open(made.path.c_str(), ZIP_RDONLY, &code);
        if (!za)
            throw std::runtime_error("cannot read " + made.path.string());
        // Count and size are read back from the file, so they also fit a kept archive that this
        // run did not build.
        made.entries = static_cast<std::size_t>(zip_get_num_entries(za, 0));
        for (zip_uint64_t i = 0; i < made.entries; ++i) {
            zip_stat_t st;
            if (zip_stat_index(za, i, 0, &st) == 0)
                made.bytes += st.size;
        }
        // The archive was only read, so it is closed without writing anything.
        zip_discard(za);
        std::cerr << made.path << ": " << fs::file_size(made.path) / (1024 * 1024) << " MiB archive, " << made.entries
                  << " entries, " << made.bytes / (1024 * 1024) << " MiB unpacked" << std::endl;
        return made;
    }();
    return a;
}

fs::path freshFolder(benchmark::State& state, const char* tag)
{
    // Preparation is untimed. The folder name is the same in every iteration of one benchmark, so
    // leftovers must go first, and sync() keeps earlier writes from reaching the disk during the
    // timed part.
    state.PauseTiming();
    fs::path folder
        = archive().path.parent_path() / (std::string("zul-bench-out-") + tag + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    sync();
    state.ResumeTiming();
    return folder;
}

void finish(benchmark::State& state, const fs::path& folder)
{
    state.PauseTiming();
    std::size_t files = 0;
    // The listing is not recursive: the check relies on both extractors putting one file per entry
    // directly into the folder, with no two entries sharing a base name.
    for (const auto& item : fs::directory_iterator(folder)) {
        (void)item;
        ++files;
    }
    fs::remove_all(folder);
    if (files != archive().entries)
        state.SkipWithError("not every entry was extracted");
    state.ResumeTiming();
}

void BM_ExtrairZip(benchmark::State& state)
{
    const Archive& a = archive();
    for (auto _ : state) {
        fs::path folder = freshFolder(state, "zul");
        zul::ZipSummary summary = zul::ExtrairZip(a.path.string(), folder.string(), nullptr);
        benchmark::DoNotOptimize(summary);
        finish(state, folder);
    }
    // Throughput is counted in unpacked bytes, in both benchmarks, so their rates can be compared
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes));
}

void BM_Unzip(benchmark::State& state)
{
    const Archive& a = archive();
    for (auto _ : state) {
        fs::path folder = freshFolder(state, "unzip");
        // -n never overwrites and -j drops the folders stored in the archive. The measured time
        // includes starting the shell and unzip.
        std::string command = "unzip -q -n -j '" + a.path.string() + "' -d '" + folder.string() + "'";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
        finish(state, folder);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes));
}

// Wall time is needed for a fair comparison, since the CPU time of this process leaves out the
// unzip child. Iterations are fixed at three, so each benchmark extracts nine times over its three
// repetitions.
BENCHMARK(BM_ExtrairZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int status = 0;
    try {
        archive();
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        status = 1;
    }
    benchmark::Shutdown();
    // Rebuilds the name archive() chose, which matches because the process id is the same. This
    // also runs after a failure; a file that does not exist is no error for fs::remove.
    if (!std::getenv("ZUL_BENCH_ZIP"))
        fs::remove(fs::temp_directory_path() / ("zul-bench-" + std::to_string(getpid()) + ".zip"));
    return status;
}
