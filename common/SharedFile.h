#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/Platform.h"

// Files that several processes of the program may use at the same moment.
namespace zul {

// An exclusive lock on a file that belongs to the process holding it (flock): it goes when the
// object goes, and with the process however it ends (a crash, SIGKILL), so it never needs a
// person to release it. The file itself stays in place; only the lock on it matters. What it
// holds says who took the lock and when, for a process that finds it taken.
class FileLock {
public:
    // Who holds the lock: the process, its machine and when it took the lock.
    struct Holder {
        long pid = 0;
        std::int64_t since = 0; // seconds since the epoch
        std::string host;
    };

    // Takes the lock at once or not at all: nullptr when another process (or another open of
    // the same file in this one) holds it. Throws zul::Error naming the file when it cannot be
    // opened or created. The file then names this process as the holder, from now on; a holder
    // that cannot be written only leaves the others without its name.
    static std::unique_ptr<FileLock> tryAcquire(const std::filesystem::path& path);

    // The holder written by the process that took the lock; nothing when the file is missing or
    // holds no holder (a lock just taken, or one of an earlier version of the program).
    static std::optional<Holder> readHolder(const std::filesystem::path& path);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(platform::File file)
        : file_(std::move(file))
    {
    }
    platform::File file_;
};

// A file that text is only ever added to, never rewritten. Each append is one write to the end
// of the file, so two processes appending at once never mix their lines, and a line is in the
// file (in the system's hands) as soon as append() returns: a process killed right after loses
// nothing it appended. An append is all or nothing: one that fails part way (a full disk) is
// cut back off, so no reader ever sees a piece of it. Cutting back assumes one writer at a time
// (the updater's runs of one program folder hold its lock).
class AppendOnlyFile {
public:
    // Opens the file, creating it when missing. Throws zul::Error naming the file.
    explicit AppendOnlyFile(const std::filesystem::path& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Throws zul::Error naming the file when the write fails; the file is then as it was before.
    // After a failed append that could not be taken back, the next one starts on a line of its own.
    void append(std::string_view bytes);
    // Whether the file is empty or its last byte is a line end: a line cut by a power failure is
    // closed before anything is added after it.
    bool endsAtLineStart() const;
    // Room set aside past the end: when fewer than `least` bytes after the end are reserved, the
    // disk space of the next `ahead` is taken (without changing the file's size), so that appends
    // that fit in it succeed once the disk is full. Throws zul::Error naming the file when the
    // space cannot be had (a full disk); a file system that cannot reserve is left as it is. A
    // failed append gives the room up.
    void keepRoom(std::uint64_t least, std::uint64_t ahead);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    platform::File file_;
    bool mayEndMidLine_ = false; // an append failed and may have left part of its text
    std::uint64_t reservedEnd_ = 0; // the end of the room keepRoom() set aside
};

// "host, process 1234": which process on which machine, for support to find a lock's holder.
std::string processDescription();

} // namespace zul
