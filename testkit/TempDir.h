#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zul::test {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets a variable of the test process's environment (UTF-8), or removes it with nullopt; the
// programs the test starts get it too. POSIX's setenv/unsetenv, Windows' _wputenv_s.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// Whole-file helpers for tests (bytes as they are on disk).
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace zul::test
