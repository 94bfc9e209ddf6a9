// The live file system's whole files: reading one, replacing one atomically,
// appending, and the advisory locks of the run log.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/RealFileSystemParts.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrava::FileAccess {

int RealParts::writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

using RealParts::statValues;
using RealParts::statxValues;
using RealParts::writeAll;

Result<std::string> RealFileSystem::readFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return Status::failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::failure(errno);
    if (!S_ISREG(st.st_mode))
        return Status::failure(S_ISDIR(st.st_mode) ? EISDIR : EPERM);
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::failure(errno);
        }
        if (n == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

Status RealFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes) {
    // The temporary name keeps the target's name in front, so it never ends
    // in the target's extension, and carries a marker of its own, so that a
    // clean-up after a death can tell it from a user's ".name.backup".
    std::string temp =
        Paths::join(Paths::parent(path), "." + Paths::lastComponent(path) + ".kestrava-save-XXXXXX");
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errno);
    auto fail = [&](int err) {
        fd.close();
        ::unlink(temp.c_str());
        return Status::failure(err);
    };
    std::size_t half = bytes.size() / 2;
    if (int err = writeAll(fd.get(), bytes.data(), half))
        return fail(err);
    if (int err = hook(Step::atomicWrite, path))
        return fail(err);
    if (int err = writeAll(fd.get(), bytes.data() + half, bytes.size() - half))
        return fail(err);
    if (int err = hook(Step::atomicSync, path))
        return fail(err);
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (int err = fd.close())
        return fail(err);
    if (int err = hook(Step::atomicRename, path))
        return fail(err);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    return syncDirectory(Paths::parent(path));
}

Status RealFileSystem::appendToFile(const std::string& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Status::failure(errno);
    if (int err = writeAll(fd.get(), bytes.data(), bytes.size()))
        return Status::failure(err);
    if (::fsync(fd.get()) != 0)
        return Status::failure(errno);
    if (int err = fd.close())
        return Status::failure(err);
    return {};
}

Status RealFileSystem::appendToLockedFile(const FileLock& lock, std::string_view bytes) {
    if (!lock.isHeld())
        return Status::failure(EBADF);
    if (int err = writeAll(lock.descriptor(), bytes.data(), bytes.size()))
        return Status::failure(err);
    if (::fsync(lock.descriptor()) != 0)
        return Status::failure(errno);
    return {};
}

Result<FileLock> RealFileSystem::lockFile(const std::string& path) {
    // Opening and locking are two steps: in between, another holder may
    // unlink the file (taking a fresh, empty one for a dead one's) or put
    // another in its place. A lock on a file no longer at the path guards
    // nothing, so it is let go and the path tried again.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid())
            return Status::failure(errno);
        const int fd = file.get();
        FileLock lock(std::move(file), path);
        if (int err = hook(Step::lock, path))
            return Status::failure(err);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return Status::failure(errno);
        auto held = statxValues(fd, "", AT_EMPTY_PATH);
        if (!held)
            return Status::failure(errno);
        auto atPath = statValues(path, false);
        if (atPath && atPath->isSameFile(*held))
            return Result<FileLock>(std::move(lock));
    }
    return Status::failure(EWOULDBLOCK);
}

} // namespace kestrava::FileAccess
