#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace zul::test {

// A file system of a few pages of its own (tmpfs) mounted on a fresh temporary folder: a disk
// that really fills up, for the code that must survive it. Mounting needs root (CAP_SYS_ADMIN).
class SmallFileSystem {
public:
    // Nothing, with `reason` set, when the system refuses the mount (not root, no tmpfs).
    static std::unique_ptr<SmallFileSystem> mount(std::size_t bytes, std::string& reason);
    ~SmallFileSystem(); // unmounts and removes the folder
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Takes every free byte with a file of its own, so that the next write that needs space fails.
    void fill();
    // Gives that space back.
    void release();

private:
    explicit SmallFileSystem(std::filesystem::path path)
        : path_(std::move(path))
    {
    }
    std::filesystem::path path_;
};

} // namespace zul::test
