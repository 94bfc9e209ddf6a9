// The live file system's open files: a source opened below its root without
// following any link, and removed only while its entry is still that file.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/RealFileSystemParts.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrava::FileAccess {

using RealParts::statxValues;

namespace {

// Splits a relative path into its components, empty ones and "." left out.
std::vector<std::string> components(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        std::string part = relative.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

// Opens the folder `relative` below the open folder `root` as an O_PATH
// descriptor without following any link and without leaving `root`.
// `forced` is a test's errno in place of openat2. Returns errno or 0.
int openBelow(int root, const std::string& relative, int forced, UniqueFd& folder) {
    const std::vector<std::string> parts = components(relative);
    if (parts.empty()) {
        folder = UniqueFd(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return folder.valid() ? 0 : errno;
    }
    int err = forced;
    if (err == 0) {
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 8; ++attempt) {
            long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
            if (fd >= 0) {
                folder = UniqueFd(static_cast<int>(fd));
                return 0;
            }
            err = errno;
            if (err != EAGAIN && err != EINTR) // EAGAIN: a rename raced the lookup
                break;
        }
    }
    if (err != ENOSYS)
        return err;
    // Kernels before 5.6 and some sandboxes have no openat2: one folder at a
    // time, none of them a link.
    UniqueFd current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return errno;
    for (const std::string& part : parts) {
        if (part == "..")
            return EXDEV;
        UniqueFd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            int openErr = errno;
            struct stat st {};
            if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return ELOOP;
            return openErr;
        }
        current = std::move(next);
    }
    folder = std::move(current);
    return 0;
}

// Opens the regular file `name` in `folder` for reading. It is looked at
// before it is opened, so that no device or FIFO is ever opened; without
// `followLinks` a link there is ELOOP. Returns errno, or 0 with the open
// file and its values.
int openRegularFile(int folder, const std::string& name, bool followLinks, UniqueFd& file,
                    std::optional<ResourceValues>& values) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EPERM;
    file = UniqueFd(::openat(folder, name.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
    if (!file.valid())
        return errno;
    values = statxValues(file.get(), "", AT_EMPTY_PATH);
    if (!values)
        return errno;
    if (!values->isRegularFile) // swapped between the look and the open
        return EPERM;
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return 0;
}

} // namespace

Result<OpenFile> RealFileSystem::openFileBelow(const std::string& root, const std::string& path) {
    if (root.empty() || path.empty())
        return Status::failure(EINVAL);
    const std::string base = Paths::standardized(root);
    const std::string full = Paths::standardized(path);
    if (!Paths::isInside(full, base))
        return Status::failure(EINVAL);
    const std::string relative = base == "/" ? full.substr(1) : full.substr(base.size() + 1);
    const std::string name = Paths::lastComponent(relative);
    const std::string folderPath =
        relative.size() > name.size() ? relative.substr(0, relative.size() - name.size() - 1) : std::string();

    // The root is taken as the user chose it, a link to a folder included;
    // below it nothing may be a link.
    UniqueFd rootFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid())
        return Status::failure(errno);
    UniqueFd folder;
    if (int err = openBelow(rootFd.get(), folderPath, hook(Step::openat2, path), folder))
        return Status::failure(err);
    UniqueFd file;
    std::optional<ResourceValues> values;
    if (int err = openRegularFile(folder.get(), name, false, file, values))
        return Status::failure(err);
    return OpenFile(std::move(folder), std::move(file), name, path, *values);
}

Result<OpenFile> RealFileSystem::openFile(const std::string& path) {
    if (path.empty())
        return Status::failure(ENOENT);
    UniqueFd file;
    std::optional<ResourceValues> values;
    if (int err = openRegularFile(AT_FDCWD, path, true, file, values))
        return Status::failure(err);
    return OpenFile(UniqueFd(), std::move(file), Paths::lastComponent(path), path, *values);
}

Result<OpenFolder> RealFileSystem::openFolder(const std::string& path) {
    if (path.empty())
        return Status::failure(ENOENT);
    UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return Status::failure(errno);
    auto values = statxValues(folder.get(), "", AT_EMPTY_PATH);
    if (!values)
        return Status::failure(errno);
    return OpenFolder(std::move(folder), path, *values);
}

Result<OpenFolder> RealFileSystem::makeFoldersBelow(const OpenFolder& root, const std::string& relative) {
    if (root.descriptor() < 0)
        return Status::failure(EBADF);
    UniqueFd current(::openat(root.descriptor(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return Status::failure(errno);
    for (const std::string& part : components(relative)) {
        if (part == "..")
            return Status::failure(EINVAL);
        if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return Status::failure(errno);
        UniqueFd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            const int openErr = errno;
            // O_PATH with O_NOFOLLOW opens a link itself, which is no folder.
            struct stat st {};
            if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return Status::failure(ELOOP);
            return Status::failure(openErr);
        }
        current = std::move(next);
    }
    auto values = statxValues(current.get(), "", AT_EMPTY_PATH);
    if (!values)
        return Status::failure(errno);
    std::string path = relative.empty() ? root.path() : Paths::join(root.path(), relative);
    return OpenFolder(std::move(current), std::move(path), *values);
}

std::optional<ResourceValues> RealFileSystem::resourceValuesIn(const OpenFolder& folder,
                                                               const std::string& name) {
    if (folder.descriptor() < 0 || !RealParts::isPlainName(name))
        return std::nullopt;
    return statxValues(folder.descriptor(), name.c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<OpenFolder> RealFileSystem::openFolderBelow(const OpenFolder& root, const std::string& relative) {
    if (root.descriptor() < 0)
        return Status::failure(EBADF);
    const std::vector<std::string> parts = components(relative);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return Status::failure(EINVAL);
    const std::string path = parts.empty() ? root.path() : Paths::join(root.path(), relative);
    UniqueFd folder;
    if (int err = openBelow(root.descriptor(), relative, hook(Step::openat2, path), folder))
        return Status::failure(err);
    auto values = statxValues(folder.get(), "", AT_EMPTY_PATH);
    if (!values)
        return Status::failure(errno);
    return OpenFolder(std::move(folder), path, *values);
}

Result<OpenFile> RealFileSystem::openFileIn(const OpenFolder& folder, const std::string& name) {
    if (folder.descriptor() < 0)
        return Status::failure(EBADF);
    if (!RealParts::isPlainName(name))
        return Status::failure(EINVAL);
    // The open file holds its folder too, so that its removal acts on the
    // entry that was opened, wherever the caller's folder goes meanwhile.
    UniqueFd held(::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid())
        return Status::failure(errno);
    UniqueFd file;
    std::optional<ResourceValues> values;
    if (int err = openRegularFile(held.get(), name, false, file, values))
        return Status::failure(err);
    return OpenFile(std::move(held), std::move(file), name, Paths::join(folder.path(), name), *values);
}

Status RealFileSystem::removeOpenFile(const OpenFile& file) {
    if (file.descriptor() < 0 || file.folderDescriptor() < 0)
        return Status::failure(EBADF);
    auto opened = statxValues(file.descriptor(), "", AT_EMPTY_PATH);
    if (!opened)
        return Status::failure(errno);
    auto entry = statxValues(file.folderDescriptor(), file.name().c_str(), AT_SYMLINK_NOFOLLOW);
    if (!entry)
        return Status::failure(errno);
    // Another file under the same name is not the one that was copied.
    if (!entry->isSameFile(*opened))
        return Status::failure(ESTALE);
    if (::unlinkat(file.folderDescriptor(), file.name().c_str(), 0) != 0)
        return Status::failure(errno);
    return {};
}

} // namespace kestrava::FileAccess
