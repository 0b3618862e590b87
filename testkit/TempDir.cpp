/*
 * Gives tests a throwaway folder, a way to change environment variables, and whole-file reads and
 * writes. The constructor claims a folder name that did not exist before and sets path_ once
 * creation has succeeded; when it throws, no destructor runs, so nothing else gets removed. Files
 * are opened in binary mode, so line ends and NUL bytes pass through unchanged on Windows as well.
 */
#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace zul::test {

#if defined(_WIN32)

// Windows has no mkdtemp: a new name is tried until one is free, and creating it is the test.
TempDir::TempDir()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "zul-test-";
        for (int i = 0; i < 6; ++i)
            name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
        std::error_code error;
        // create_directory returns false without an error when the folder already exists, so a
        // taken name and a failed creation both lead to another attempt.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no new temporary folder");
}

#else

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zul-test-XXXXXX").string();
    // mkdtemp overwrites the six X in the buffer itself, so the string must be writable and holds
    // the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

#endif

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value)
{
#if defined(_WIN32)
    // An empty value removes the variable there.
    const std::wstring wideName = std::filesystem::u8path(name).wstring();
    const std::wstring wideValue = value ? std::filesystem::u8path(*value).wstring() : std::wstring();
    _wputenv_s(wideName.c_str(), wideValue.c_str());
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace zul::test
