// The live file system's folders: listing, creation, syncing, and the one
// recursive removal of a folder the program made itself.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/RealFileSystemParts.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrava::FileAccess {

int RealParts::namesIn(UniqueFd folder, std::vector<std::string>& names) {
    DIR* dir = ::fdopendir(folder.get());
    if (!dir)
        return errno;
    folder.release(); // the DIR owns the descriptor now
    ::rewinddir(dir);
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    return err;
}

using RealParts::namesIn;

namespace {

bool syncRefusedByFileSystem(int err) {
    return err == EINVAL || err == EROFS || err == EOPNOTSUPP || err == EBADF;
}

// Removes everything inside the open folder, never following a link and never
// entering a folder of another device. 0 or the first errno.
int removeContents(int folder, dev_t device) {
    UniqueFd listing(::dup(folder));
    if (!listing.valid())
        return errno;
    std::vector<std::string> names;
    if (int err = namesIn(std::move(listing), names); err != 0)
        return err;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(folder, name.c_str(), 0) != 0)
                return errno;
            continue;
        }
        if (st.st_dev != device)
            return EXDEV;
        UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.valid())
            return errno;
        if (int err = removeContents(inner.get(), device))
            return err;
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
            return errno;
    }
    return 0;
}

} // namespace

Result<std::vector<std::string>> RealFileSystem::listDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errno);
    // A folder that may be read but not searched (mode 0644) gives its names,
    // yet nothing in it can be looked at or opened.
    int searchErr = hook(Step::search, path);
    struct stat st {};
    if (searchErr == 0 && ::fstatat(fd.get(), ".", &st, 0) != 0)
        searchErr = errno;
    std::vector<std::string> names;
    if (int err = namesIn(std::move(fd), names); err != 0)
        return Status::failure(err);
    if (searchErr != 0 && !names.empty())
        return Status::failure(searchErr);
    std::sort(names.begin(), names.end());
    return names;
}

Status RealFileSystem::createDirectories(const std::string& path) {
    if (path.empty())
        return Status::failure(ENOENT);
    if (folderExists(path))
        return {};
    std::string parent = Paths::parent(path);
    if (parent != path && parent != "." && !folderExists(parent)) {
        // A file in the way of a parent means the path runs through a non-folder.
        if (Status st = createDirectories(parent); !st)
            return st.code() == EEXIST ? Status::failure(ENOTDIR) : st;
    }
    if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && folderExists(path)))
        return {};
    return Status::failure(errno);
}

Status RealFileSystem::createPrivateDirectory(const std::string& path) {
    if (path.empty())
        return Status::failure(ENOENT);
    std::string parent = Paths::parent(path);
    if (parent != path && parent != ".") {
        if (Status st = createDirectories(parent); !st)
            return st;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::failure(errno);
    // Someone else may have made it first in a shared folder: refuse a link,
    // a non-folder or a folder of another user.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errno == ELOOP || errno == ENOTDIR ? EPERM : errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Status::failure(errno);
    if (st.st_uid != ::geteuid())
        return Status::failure(EPERM);
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return Status::failure(errno);
    return {};
}

Status RealFileSystem::syncDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errno);
    if (::fsync(fd.get()) != 0 && !syncRefusedByFileSystem(errno))
        return Status::failure(errno);
    return {};
}

Status RealFileSystem::syncFolder(const OpenFolder& folder) {
    if (folder.descriptor() < 0)
        return Status::failure(EBADF);
    UniqueFd fd(::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errno);
    if (::fsync(fd.get()) != 0 && !syncRefusedByFileSystem(errno))
        return Status::failure(errno);
    return {};
}

Status RealFileSystem::removeMarkedFolder(const std::string& path, const std::string& marker) {
    if (marker.empty() || marker == "." || marker == ".." || marker.find('/') != std::string::npos)
        return Status::failure(EINVAL);
    // A trailing slash would make the kernel follow a link in the folder's place.
    std::string folderPath = path;
    while (folderPath.size() > 1 && folderPath.back() == '/')
        folderPath.pop_back();
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return Status::failure(errno);
    struct stat self {};
    if (::fstat(folder.get(), &self) != 0)
        return Status::failure(errno);
    struct stat mark {};
    if (::fstatat(folder.get(), marker.c_str(), &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode))
        return Status::failure(EPERM);
    if (int err = removeContents(folder.get(), self.st_dev))
        return Status::failure(err);
    (void)folder.close();
    // rmdir refuses a link put in the folder's place meanwhile.
    if (::rmdir(folderPath.c_str()) != 0)
        return Status::failure(errno);
    return {};
}

} // namespace kestrava::FileAccess
