// The live file system on POSIX and Linux system calls: what it tells about
// an entry and its volume. Folders, moves, open files and whole files have
// files of their own.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/RealFileSystemParts.hpp"

#include <blkid/blkid.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrava::FileAccess {

namespace RealParts {

// All values come from one statx call, so they describe the entry at a single moment. On failure
// errno is left as statx set it: isExpectedFile and copyDescriptorAt read it right after an empty
// result, so nothing may overwrite it on that path.
std::optional<ResourceValues> statxValues(int folder, const char* path, int flags) {
    struct statx st {};
    if (::statx(folder, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    ResourceValues v;
    v.fileSize = static_cast<std::int64_t>(st.stx_size);
    v.modificationDate = dateFromUnixTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    v.statusChangeDate = dateFromUnixTime(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec);
    // Not every file system records a birth time. The kernel then leaves the bit out of the mask,
    // and taking the zeroed field anyway would date the file to 1970.
    if (st.stx_mask & STATX_BTIME)
        v.creationDate = dateFromUnixTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    v.isDirectory = S_ISDIR(st.stx_mode);
    v.isRegularFile = S_ISREG(st.stx_mode);
    v.isSymbolicLink = S_ISLNK(st.stx_mode);
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    v.mode = st.stx_mode & 07777;
    v.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    v.inode = st.stx_ino;
    // Set for block devices alone, which lets deviceFileSystemUUID use its presence as the test
    // for one.
    if (S_ISBLK(st.stx_mode))
        v.blockDevice = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    return v;
}

std::optional<ResourceValues> statValues(const std::string& path, bool followLinks) {
    // No system call is made here, so errno tells nothing about an empty path.
    if (path.empty())
        return std::nullopt;
    return statxValues(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

} // namespace RealParts

using RealParts::statValues;

// lstat looks at the name itself, so a dangling link counts as existing and its name as taken. A
// failed look, such as a parent that may not be searched, also gives false.
bool RealFileSystem::exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Unlike exists, this follows links: createDirectories accepts a link to a folder as the folder.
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
    // AT_EACCESS checks with the effective ids, as open does; the default would be the real ones.
    return !path.empty() && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

Result<std::string> RealFileSystem::resolvedPath(const std::string& path) {
    if (path.empty())
        return Status::failure(ENOENT);
    // Given a null buffer, realpath allocates the result, which must go back through free. Every
    // component has to exist, otherwise this fails.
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
    // f_blocks counts units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000 bytes. Both
    // factors are widened first so that the product is computed in 64 bits.
    space.totalBytes = static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
    // f_bavail leaves out the blocks reserved for root, which f_bfree would include.
    space.availableBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    space.isReadOnly = (vfs.f_flag & ST_RDONLY) != 0;
    return space;
}

namespace {

// The subvolume holding a folder: BTRFS_IOC_INO_LOOKUP with tree id 0 and
// the first free object id gives the tree id of the subvolume the descriptor
// lies in, unprivileged. A snapshot is a subvolume of its own, so it differs
// from its origin.
std::optional<std::uint64_t> btrfsSubvolume(const std::string& path) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // errno must still be the one from the open above. For /a/b/c.jpg the second try opens /a/b.
    if (!folder.valid() && errno == ENOTDIR) // a file lies in its folder's subvolume
        folder = UniqueFd(::open(Paths::parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return std::nullopt;
    btrfs_ioctl_ino_lookup_args args{};
    args.treeid = 0;
    args.objectid = BTRFS_FIRST_FREE_OBJECTID;
    if (::ioctl(folder.get(), BTRFS_IOC_INO_LOOKUP, &args) != 0)
        return std::nullopt;
    return args.treeid;
}

} // namespace

std::optional<FileSystemFacts> RealFileSystem::fileSystemFacts(const std::string& path) {
    struct statfs sfs {};
    if (path.empty() || ::statfs(path.c_str(), &sfs) != 0)
        return std::nullopt;
    FileSystemFacts facts;
    facts.type = static_cast<std::int64_t>(sfs.f_type);
    facts.id = {static_cast<std::uint32_t>(sfs.f_fsid.__val[0]),
                static_cast<std::uint32_t>(sfs.f_fsid.__val[1])};
    // The magic number has its top bit set, so a signed f_type could be sign-extended and never
    // match; comparing as 32 bits avoids that. A failed lookup leaves only the subvolume empty.
    if (static_cast<std::uint32_t>(sfs.f_type) == BTRFS_SUPER_MAGIC)
        facts.subvolume = btrfsSubvolume(path);
    return facts;
}

std::optional<std::string> RealFileSystem::deviceFileSystemUUID(const std::string& device) {
    // Only a block device: opening anything else (a tape, /dev/fuse) may act.
    auto node = statValues(device, true);
    if (!node || !node->blockDevice)
        return std::nullopt;
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe)
        return std::nullopt;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    std::optional<std::string> uuid;
    const char* value = nullptr;
    // Zero means one unambiguous result; nothing found, conflicting signatures and errors are all
    // nonzero. The value points into the probe's memory, so it is copied before the probe is
    // freed.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 &&
        value && *value)
        uuid = value;
    blkid_free_probe(probe);
    return uuid;
}

FileSystem& real() {
    // Built on the first call, which the language makes thread-safe, and shared by every caller
    // afterwards.
    static RealFileSystem instance;
    return instance;
}

} // namespace kestrava::FileAccess
