#include "common/SharedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Error.h"

namespace zul {
namespace {

Error fileError(const std::string& what, const std::filesystem::path& path)
{
    return Error(what + " " + path.string() + ": " + std::strerror(errno));
}

} // namespace

std::unique_ptr<FileLock> FileLock::tryAcquire(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw fileError("Não foi possível abrir", path);
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        errno = error;
        throw fileError("Não foi possível travar", path);
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock()
{
    ::close(fd_);
}

AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path)
    : path_(path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw fileError("Não foi possível abrir", path);
}

AppendOnlyFile::~AppendOnlyFile()
{
    ::close(fd_);
}

void AppendOnlyFile::append(std::string_view bytes)
{
    // One write for the whole text: with O_APPEND the system places it at the end in one piece.
    // Only a short write (a disk filling up) needs a second one.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw fileError("Não foi possível gravar em", path_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string processDescription()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return std::string(host) + ", processo " + std::to_string(::getpid());
}

bool AppendOnlyFile::endsAtLineStart() const
{
    struct stat status { };
    if (::fstat(fd_, &status) != 0 || status.st_size == 0)
        return true;
    // The descriptor is write-only; a second, read-only one looks at the last byte.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char last = '\n';
    const bool read = ::pread(fd, &last, 1, status.st_size - 1) == 1;
    ::close(fd);
    return !read || last == '\n';
}

} // namespace zul
