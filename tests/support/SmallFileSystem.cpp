/*
 * Mounts a tmpfs of a given size on a fresh folder, and fills or frees it through one filler file.
 * A failed mount gives a null pointer and a reason, so a test can skip; on Windows that is the
 * only outcome. The object owns both mount and folder until its destructor runs.
 */
#include "tests/support/SmallFileSystem.h"

#if defined(_WIN32)

// Windows mounts no file system of a few pages for a test: the tests that need a full disk say
// why they skip.
namespace zul::test {

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(std::size_t, std::string& reason)
{
    reason = "Windows has no small file system of its own to mount (tmpfs)";
    return nullptr;
}

SmallFileSystem::~SmallFileSystem() = default;

void SmallFileSystem::fill() { }

void SmallFileSystem::release() { }

} // namespace zul::test

#else

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace zul::test {
namespace {

const char* const kFiller = ".filler";

} // namespace

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(std::size_t bytes, std::string& reason)
{
    std::string folder = (std::filesystem::temp_directory_path() / "zul-small-fs-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so folder holds the real name from here
    // on.
    if (!::mkdtemp(folder.data())) {
        reason = std::string("mkdtemp: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason = std::string("mount tmpfs: ") + std::strerror(errno);
        ::rmdir(folder.c_str());
        return nullptr;
    }
    return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder));
}

// The lazy unmount detaches the tree even while a file in it is open, which lets rmdir find the
// bare folder.
SmallFileSystem::~SmallFileSystem()
{
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

void SmallFileSystem::fill()
{
    const std::string filler = (path_ / kFiller).string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "open " + filler);
    const std::vector<char> block(4096, 'f');
    // Byte by byte at the end, so that not even a page's tail is left over.
    std::size_t size = block.size();
    // A full disk halves the request, 4096, 2048 and so on down to 1; when even one byte is
    // refused, size becomes 0 and the loop ends.
    while (size > 0) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno != ENOSPC) {
                // Saved first, because close may overwrite errno.
                const int error = errno;
                ::close(fd);
                throw std::system_error(error, std::system_category(), "write " + filler);
            }
            size /= 2;
        }
    }
    ::close(fd);
}

void SmallFileSystem::release()
{
    ::unlink((path_ / kFiller).c_str());
}

} // namespace zul::test

#endif
