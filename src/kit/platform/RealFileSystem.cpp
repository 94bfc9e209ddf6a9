// The live file system on POSIX and Linux system calls.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrava::FileAccess {

namespace {

// The names in an open folder (without "." and ".."), read from its start;
// the descriptor is taken over. 0 or the errno of the failed read.
int namesIn(UniqueFd folder, std::vector<std::string>& names) {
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

constexpr std::size_t kCopyChunk = 1 << 20;

// statx of `path` relative to `folder` (or of `folder` itself with AT_EMPTY_PATH).
std::optional<ResourceValues> statxValues(int folder, const char* path, int flags) {
    struct statx st {};
    if (::statx(folder, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    ResourceValues v;
    v.fileSize = static_cast<std::int64_t>(st.stx_size);
    v.modificationDate = dateFromUnixTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    v.statusChangeDate = dateFromUnixTime(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec);
    if (st.stx_mask & STATX_BTIME)
        v.creationDate = dateFromUnixTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    v.isDirectory = S_ISDIR(st.stx_mode);
    v.isRegularFile = S_ISREG(st.stx_mode);
    v.isSymbolicLink = S_ISLNK(st.stx_mode);
    v.mode = st.stx_mode & 07777;
    v.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    v.inode = st.stx_ino;
    if (S_ISBLK(st.stx_mode))
        v.blockDevice = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    return v;
}

std::optional<ResourceValues> statValues(const std::string& path, bool followLinks) {
    if (path.empty())
        return std::nullopt;
    return statxValues(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

// Writes all bytes, resuming after short writes and EINTR. Returns errno or 0.
int writeAll(int fd, const char* data, std::size_t size) {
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

// Copies all of `in`, from its beginning, to `out`; `afterFirstChunk` runs
// once after the first bytes are out (a test's fault point). Returns errno or 0.
int copyContents(int in, int out, const std::function<int()>& afterFirstChunk) {
    std::vector<char> buffer(kCopyChunk);
    bool first = true;
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        offset += n;
        if (int err = writeAll(out, buffer.data(), static_cast<std::size_t>(n)))
            return err;
        if (first) {
            first = false;
            if (int err = afterFirstChunk())
                return err;
        }
    }
}

// Desktops keep tags, comments and ratings in user.* attributes and ACLs in
// system.posix_acl_*. Best effort, as modes on FAT: a file system (or a
// namespace) that refuses an attribute still gets the photo's bytes.
void copyExtendedAttributes(int in, int out) {
    std::vector<char> names;
    for (int attempt = 0;; ++attempt) {
        ssize_t size = ::flistxattr(in, nullptr, 0);
        if (size <= 0)
            return;
        names.resize(static_cast<std::size_t>(size));
        size = ::flistxattr(in, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            break;
        }
        if (errno != ERANGE || attempt == 3) // ERANGE: the list grew meanwhile
            return;
    }
    std::vector<char> value;
    for (std::size_t pos = 0; pos < names.size();) {
        const char* name = names.data() + pos;
        std::size_t length = ::strnlen(name, names.size() - pos);
        pos += length + 1;
        if (length == 0 || pos > names.size())
            continue;
        ssize_t size = ::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(static_cast<std::size_t>(size));
        size = ::fgetxattr(in, name, value.data(), value.size());
        if (size < 0)
            continue;
        (void)::fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0);
    }
}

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
int openFolderBelow(int root, const std::string& relative, int forced, UniqueFd& folder) {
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

bool syncRefusedByFileSystem(int err) {
    return err == EINVAL || err == EROFS || err == EOPNOTSUPP || err == EBADF;
}

} // namespace

// ---------------------------------------------------------------- queries

bool RealFileSystem::exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool RealFileSystem::folderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<ResourceValues> RealFileSystem::resourceValues(const std::string& path) {
    return statValues(path, false);
}

std::optional<ResourceValues> RealFileSystem::resourceValuesFollowingLinks(const std::string& path) {
    return statValues(path, true);
}

bool RealFileSystem::isWritable(const std::string& path) {
    return !path.empty() && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

Result<std::string> RealFileSystem::resolvedPath(const std::string& path) {
    if (path.empty())
        return Status::failure(ENOENT);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return Status::failure(errno);
    std::string text(resolved);
    std::free(resolved);
    return text;
}

std::optional<VolumeSpace> RealFileSystem::volumeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0)
        return std::nullopt;
    VolumeSpace space;
    space.totalBytes = static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
    space.availableBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    space.isReadOnly = (vfs.f_flag & ST_RDONLY) != 0;
    return space;
}

Result<std::vector<std::string>> RealFileSystem::listDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Status::failure(errno);
    std::vector<std::string> names;
    if (int err = namesIn(std::move(fd), names); err != 0)
        return Status::failure(err);
    std::sort(names.begin(), names.end());
    return names;
}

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

// ---------------------------------------------------------------- folders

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

// ---------------------------------------------------------------- copy

Status RealFileSystem::copyFile(const std::string& from, const std::string& to) {
    return copyFileImpl(from, to);
}

Status RealFileSystem::copyFileImpl(const std::string& from, const std::string& to) {
    // O_NONBLOCK so that a FIFO under a photo's name cannot hang the copy.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in.valid())
        return Status::failure(errno);
    return copyDescriptor(in.get(), to);
}

Status RealFileSystem::copyDescriptor(int in, const std::string& to) {
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return Status::failure(errno);
    if (!S_ISREG(st.st_mode))
        return Status::failure(S_ISDIR(st.st_mode) ? EISDIR : EPERM);
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return Status::failure(errno);
    // From here on `to` is ours: any failure removes it again.
    auto fail = [&](int err) {
        out.close();
        ::unlink(to.c_str());
        return Status::failure(err);
    };
    if (int err = copyContents(in, out.get(), [&] { return hook(Step::copyWrite, to); }))
        return fail(err);
    // Mode, attributes and times are best effort: FAT and exFAT refuse modes
    // and attributes and round times. Set-id bits are not carried over. An
    // access ACL is set after the mode, which it then agrees with.
    (void)::fchmod(out.get(), st.st_mode & 0777);
    copyExtendedAttributes(in, out.get());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (int err = hook(Step::copySync, to))
        return fail(err);
    if (::fsync(out.get()) != 0)
        return fail(errno);
    if (int err = out.close())
        return fail(err);
    return {};
}

// ---------------------------------------------------------------- open files below a root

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
    if (int err = openFolderBelow(rootFd.get(), folderPath, hook(Step::openat2, path), folder))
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

Status RealFileSystem::copyOpenFile(const OpenFile& from, const std::string& to) {
    if (from.descriptor() < 0)
        return Status::failure(EBADF);
    return copyDescriptor(from.descriptor(), to);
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

// ---------------------------------------------------------------- rename and move

Status RealFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
    int err = hook(Step::renameat2, from);
    if (err == 0) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        err = errno;
    }
    // NFS, CIFS and some FUSE file systems do not know the flag.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return Status::failure(err);

    err = hook(Step::link, from);
    if (err == 0) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0)
                return {};
            int unlinkErr = errno;
            ::unlink(to.c_str()); // back to one name
            return Status::failure(unlinkErr);
        }
        err = errno;
    }
    // FAT and exFAT have no hard links (EPERM); a folder cannot be linked either.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK)
        return Status::failure(err);

    // Claim the name first, then rename over our own placeholder.
    UniqueFd placeholder(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!placeholder.valid())
        return Status::failure(errno);
    placeholder.close();
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    err = errno;
    ::unlink(to.c_str());
    return Status::failure(err);
}

Status RealFileSystem::moveItem(const std::string& from, const std::string& to) {
    Status st = renameNoReplace(from, to);
    if (st.code() != EXDEV)
        return st;
    return moveAcrossFileSystems(from, to);
}

Status RealFileSystem::moveAcrossFileSystems(const std::string& from, const std::string& to) {
    // Check early so that no copy is made for a taken name.
    if (exists(to))
        return Status::failure(EEXIST);
    std::string part = partFilePath(Paths::parent(to));
    if (Status st = copyFileImpl(from, part); !st)
        return st;
    if (Status st = renameNoReplace(part, to); !st) {
        ::unlink(part.c_str());
        return st;
    }
    if (Status st = syncDirectory(Paths::parent(to)); !st)
        return st; // the copy is in place; the source stays too
    if (::unlink(from.c_str()) != 0)
        return Status::failure(errno);
    (void)syncDirectory(Paths::parent(from));
    return {};
}

Status RealFileSystem::removeFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return Status::failure(errno);
    if (S_ISDIR(st.st_mode))
        return Status::failure(EISDIR);
    if (!S_ISREG(st.st_mode))
        return Status::failure(EPERM);
    if (::unlink(path.c_str()) != 0)
        return Status::failure(errno);
    return {};
}

namespace {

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

// ---------------------------------------------------------------- whole files

Status RealFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes) {
    // The temporary name keeps the target's name in front, so it never ends
    // in the target's extension.
    std::string temp = Paths::join(Paths::parent(path), "." + Paths::lastComponent(path) + ".XXXXXX");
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

FileSystem& real() {
    static RealFileSystem instance;
    return instance;
}

} // namespace kestrava::FileAccess
