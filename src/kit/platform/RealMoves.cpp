// The live file system's copies, renames, moves and removals: none of them
// ever replaces a file.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/RealFileSystemParts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrava::FileAccess {

using RealParts::isPlainName;
using RealParts::writeAll;

bool RealParts::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// Copies all of `in`, from its beginning, to `out`, handing each piece to
// `written` once it is out; `afterFirstChunk` runs once after the first
// bytes are out (a test's fault point). Returns errno or 0.
int copyContents(int in, int out, const std::function<int()>& afterFirstChunk, const ChunkConsumer& written) {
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
        if (written)
            written({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)});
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

Status removeRegularFile(int folder, const std::string& path) {
    struct stat st {};
    if (::fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Status::failure(errno);
    if (S_ISDIR(st.st_mode))
        return Status::failure(EISDIR);
    if (!S_ISREG(st.st_mode))
        return Status::failure(EPERM);
    if (::unlinkat(folder, path.c_str(), 0) != 0)
        return Status::failure(errno);
    return {};
}

} // namespace

// ---------------------------------------------------------------- copies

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
    return copyDescriptorAt(in, AT_FDCWD, to, to, nullptr);
}

Status RealFileSystem::copyDescriptorAt(int in, int folder, const std::string& to, const std::string& shown,
                                        ResourceValues* copied, const ChunkConsumer& written) {
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return Status::failure(errno);
    if (!S_ISREG(st.st_mode))
        return Status::failure(S_ISDIR(st.st_mode) ? EISDIR : EPERM);
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    UniqueFd out(::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return Status::failure(errno);
    // From here on `to` is ours: any failure removes it again.
    auto fail = [&](int err) {
        out.close();
        ::unlinkat(folder, to.c_str(), 0);
        return Status::failure(err);
    };
    if (int err = copyContents(
            in, out.get(), [&] { return hook(Step::copyWrite, shown); }, written))
        return fail(err);
    // Mode, attributes and times are best effort: FAT and exFAT refuse modes
    // and attributes and round times. Set-id bits are not carried over. An
    // access ACL is set after the mode, which it then agrees with.
    (void)::fchmod(out.get(), st.st_mode & 0777);
    copyExtendedAttributes(in, out.get());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (int err = hook(Step::copySync, shown))
        return fail(err);
    if (::fsync(out.get()) != 0)
        return fail(errno);
    if (copied) {
        auto values = RealParts::statxValues(out.get(), "", AT_EMPTY_PATH);
        if (!values)
            return fail(errno);
        *copied = *values;
    }
    if (int err = out.close())
        return fail(err);
    return {};
}

Status RealFileSystem::copyOpenFile(const OpenFile& from, const std::string& to) {
    if (from.descriptor() < 0)
        return Status::failure(EBADF);
    return copyDescriptor(from.descriptor(), to);
}

Result<ResourceValues> RealFileSystem::copyOpenFileInto(const OpenFile& from, const OpenFolder& folder,
                                                        const std::string& name,
                                                        const ChunkConsumer& written) {
    if (from.descriptor() < 0 || folder.descriptor() < 0)
        return Status::failure(EBADF);
    if (!isPlainName(name))
        return Status::failure(EINVAL);
    ResourceValues copied;
    if (Status st = copyDescriptorAt(from.descriptor(), folder.descriptor(), name,
                                     Paths::join(folder.path(), name), &copied, written);
        !st)
        return st;
    return copied;
}

// ---------------------------------------------------------------- rename and move

Status RealFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to, from);
}

Status RealFileSystem::renameNoReplaceIn(const OpenFolder& folder, const std::string& from,
                                         const std::string& to) {
    if (folder.descriptor() < 0)
        return Status::failure(EBADF);
    if (!isPlainName(from) || !isPlainName(to))
        return Status::failure(EINVAL);
    return renameNoReplaceAt(folder.descriptor(), from, folder.descriptor(), to,
                             Paths::join(folder.path(), from));
}

Status RealFileSystem::renameNoReplaceAt(int fromDir, const std::string& from, int toDir,
                                         const std::string& to, const std::string& shown,
                                         const std::function<Status(MoveStep)>& before) {
    const auto told = [&](MoveStep step) { return before ? before(step) : Status(); };
    // Each step is told before the call (or the test's stand-in for it).
    if (Status st = told(MoveStep::rename); !st)
        return st;
    int err = hook(Step::renameat2, shown);
    if (err == 0) {
        if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        err = errno;
    }
    // NFS, CIFS and some FUSE file systems do not know the flag.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return Status::failure(err);

    if (Status st = told(MoveStep::link); !st)
        return st;
    err = hook(Step::link, shown);
    if (err == 0) {
        if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
            int unlinkErr = hook(Step::unlinkLinked, shown);
            if (unlinkErr == 0 && ::unlinkat(fromDir, from.c_str(), 0) == 0)
                return {};
            if (unlinkErr == 0)
                unlinkErr = errno;
            ::unlinkat(toDir, to.c_str(), 0); // back to one name
            return Status::failure(unlinkErr);
        }
        err = errno;
    }
    // FAT and exFAT have no hard links (EPERM); a folder cannot be linked either.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK)
        return Status::failure(err);

    // Claim the name first, then rename over our own placeholder.
    if (Status st = told(MoveStep::placeholder); !st)
        return st;
    UniqueFd placeholder(
        ::openat(toDir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!placeholder.valid())
        return Status::failure(errno);
    placeholder.close();
    Status st = told(MoveStep::rename);
    if (int hooked = st ? hook(Step::renameOver, shown) : 0)
        st = Status::failure(hooked);
    if (st) {
        if (::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0)
            return {};
        st = Status::failure(errno);
    }
    ::unlinkat(toDir, to.c_str(), 0);
    return st;
}

// ---------------------------------------------------------------- moves between held folders

namespace {

// The regular file `name` in `folder` is the file `expected` names: 0, else
// why not (ESTALE for another file).
int isExpectedFile(int folder, const std::string& name, const ResourceValues& expected) {
    auto values = RealParts::statxValues(folder, name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!values)
        return errno;
    if (!values->isRegularFile)
        return values->isDirectory ? EISDIR : EPERM;
    return values->isSameFile(expected) ? 0 : ESTALE;
}

} // namespace

Status RealFileSystem::moveFileBetween(const OpenFolder& fromFolder, const std::string& from,
                                       const OpenFolder& toFolder, const std::string& to,
                                       const ResourceValues& expected, const MoveStepObserver& observe) {
    if (fromFolder.descriptor() < 0 || toFolder.descriptor() < 0)
        return Status::failure(EBADF);
    if (!isPlainName(from) || !isPlainName(to))
        return Status::failure(EINVAL);
    if (int err = isExpectedFile(fromFolder.descriptor(), from, expected))
        return Status::failure(err);
    const std::string target = Paths::join(toFolder.path(), to);
    Status st = renameNoReplaceAt(fromFolder.descriptor(), from, toFolder.descriptor(), to,
                                  Paths::join(fromFolder.path(), from),
                                  [&](MoveStep step) { return observe ? observe(step, target) : Status(); });
    if (st.code() == EXDEV)
        return moveFileAcrossFileSystems(fromFolder, from, toFolder, to, expected, observe);
    if (!st)
        return st;
    // A rename takes whatever carries the name at that moment: a file put
    // there since the look goes back where it was.
    if (isExpectedFile(toFolder.descriptor(), to, expected) != 0) {
        (void)renameNoReplaceAt(toFolder.descriptor(), to, fromFolder.descriptor(), from,
                                Paths::join(toFolder.path(), to));
        return Status::failure(ESTALE);
    }
    return {};
}

Status RealFileSystem::moveFileAcrossFileSystems(const OpenFolder& fromFolder, const std::string& from,
                                                 const OpenFolder& toFolder, const std::string& to,
                                                 const ResourceValues& expected,
                                                 const MoveStepObserver& observe) {
    UniqueFd in(::openat(fromFolder.descriptor(), from.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid())
        return Status::failure(errno);
    auto opened = RealParts::statxValues(in.get(), "", AT_EMPTY_PATH);
    if (!opened)
        return Status::failure(errno);
    if (!opened->isRegularFile || !opened->isSameFile(expected))
        return Status::failure(ESTALE);
    // Check early so that no copy is made for a taken name.
    if (RealParts::statxValues(toFolder.descriptor(), to.c_str(), AT_SYMLINK_NOFOLLOW))
        return Status::failure(EEXIST);
    const std::string part = Paths::lastComponent(partFilePath(toFolder.path()));
    const std::string shownPart = Paths::join(toFolder.path(), part);
    const std::string target = Paths::join(toFolder.path(), to);
    const auto told = [&](MoveStep step, const std::string& path) {
        return observe ? observe(step, path) : Status();
    };
    if (Status st = told(MoveStep::partFile, shownPart); !st)
        return st;
    if (Status st = copyDescriptorAt(in.get(), toFolder.descriptor(), part, shownPart, nullptr); !st)
        return st;
    if (Status st = renameNoReplaceAt(toFolder.descriptor(), part, toFolder.descriptor(), to, shownPart,
                                      [&](MoveStep step) { return told(step, target); });
        !st) {
        ::unlinkat(toFolder.descriptor(), part.c_str(), 0);
        return st;
    }
    if (Status st = syncFolder(toFolder); !st)
        return st; // the copy is in place; the file stays where it was too
    // Removed only while its name still holds the file that was copied.
    if (int err = isExpectedFile(fromFolder.descriptor(), from, *opened))
        return Status::failure(err);
    if (::unlinkat(fromFolder.descriptor(), from.c_str(), 0) != 0)
        return Status::failure(errno);
    (void)syncFolder(fromFolder);
    return {};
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
    return removeRegularFile(AT_FDCWD, path);
}

Status RealFileSystem::removeFileIn(const OpenFolder& folder, const std::string& name) {
    if (folder.descriptor() < 0)
        return Status::failure(EBADF);
    if (!isPlainName(name))
        return Status::failure(EINVAL);
    return removeRegularFile(folder.descriptor(), name);
}

} // namespace kestrava::FileAccess
