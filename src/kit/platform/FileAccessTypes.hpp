#pragma once
// The values and handles the file-access layer hands out: identities and
// resource values of entries, open files and folders, locks, volume space
// and the pieces of a folder walk.
#include "kit/base/Date.hpp"
#include "kit/base/Hash.hpp"
#include "kit/platform/UniqueFd.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace kestrava::FileAccess {

/// The identity of a file (st_dev, st_ino): two names of one file, or one
/// folder reached through a link or a bind mount, share it.
struct FileID {
    std::uint64_t device = 0; ///< st_dev
    std::uint64_t inode = 0;  ///< st_ino
    /// Ordered by device, then inode.
    friend auto operator<=>(const FileID&, const FileID&) = default;
};

/// For hash maps keyed by identity.
struct FileIDHash {
    /// Mixes inode and device.
    std::size_t operator()(const FileID& id) const noexcept {
        std::size_t seed = std::hash<std::uint64_t>{}(id.inode);
        hashCombine(seed, std::hash<std::uint64_t>{}(id.device));
        return seed;
    }
};

/// What the file system tells about one entry. A failed request gives no
/// values at all (an absent optional), never a half-filled record.
struct ResourceValues {
    std::int64_t fileSize = 0;            ///< bytes (for a link: the link text's length)
    std::optional<Date> modificationDate; ///< absent when the date type cannot hold it
    std::optional<Date> creationDate;     ///< birth time; many file systems keep none
    /// Last change of the entry's contents or metadata (ctime): a rename, a
    /// new mode or new times set it to the moment of the change.
    std::optional<Date> statusChangeDate;
    bool isDirectory = false;    ///< a folder
    bool isRegularFile = false;  ///< a regular file
    bool isSymbolicLink = false; ///< only ever true when links are not followed
    std::uint32_t mode = 0;      ///< permission bits (07777)
    /// Identity of the entry (st_dev, st_ino), see `FileID`. Inode 0 when unknown.
    std::uint64_t device = 0;
    std::uint64_t inode = 0; ///< 0 when unknown
    /// For a block device node only: the device it stands for (st_rdev).
    std::optional<std::uint64_t> blockDevice;
    /// Compares every value.
    bool operator==(const ResourceValues&) const = default;

    /// The entry's identity; absent when the file system gives none.
    std::optional<FileID> fileID() const {
        if (inode == 0)
            return std::nullopt;
        return FileID{device, inode};
    }
    /// Whether both describe the same file (device and inode). The one test
    /// of file identity: two entries of unknown identity are never the same.
    bool isSameFile(const ResourceValues& other) const {
        auto mine = fileID();
        return mine && mine == other.fileID();
    }
};

/// A regular file opened for reading together with its folder, so that the
/// entry that was read is the entry that is removed, wherever the folder has
/// been moved or linked meanwhile. Made by `FileSystem::openFileBelow`, or
/// without a folder (descriptor -1) by `FileSystem::openFile`.
/// Move-only; closes both descriptors when it goes away.
class OpenFile {
  public:
    /// Holds nothing.
    OpenFile() = default;
    /// Takes over both descriptors.
    OpenFile(UniqueFd folder, UniqueFd file, std::string name, std::string path, ResourceValues values)
        : m_folder(std::move(folder)), m_file(std::move(file)), m_name(std::move(name)),
          m_path(std::move(path)), m_values(values) {}

    /// The path it was opened by.
    const std::string& path() const { return m_path; }
    /// The open file's values at the time it was opened.
    const ResourceValues& values() const { return m_values; }
    /// Descriptor of the folder holding the entry (O_PATH), and the entry's name in it.
    int folderDescriptor() const { return m_folder.get(); }
    const std::string& name() const { return m_name; }
    /// Descriptor of the file, open for reading.
    int descriptor() const { return m_file.get(); }

  private:
    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name;
    std::string m_path;
    ResourceValues m_values;
};

/// A folder held open by its descriptor, so that what is written into it
/// lands in this folder, wherever it has been renamed or whatever has been
/// put at its path meanwhile. Made by `FileSystem::openFolder` and
/// `FileSystem::makeFoldersBelow`. Move-only; closes the descriptor when it
/// goes away.
class OpenFolder {
  public:
    /// Holds nothing.
    OpenFolder() = default;
    /// Takes over the descriptor.
    OpenFolder(UniqueFd folder, std::string path, ResourceValues values)
        : m_folder(std::move(folder)), m_path(std::move(path)), m_values(values) {}

    /// The path it was opened by.
    const std::string& path() const { return m_path; }
    /// The folder's values at the time it was opened (its identity).
    const ResourceValues& values() const { return m_values; }
    /// Descriptor of the folder (O_PATH).
    int descriptor() const { return m_folder.get(); }

  private:
    UniqueFd m_folder;
    std::string m_path;
    ResourceValues m_values;
};

/// Free and total bytes of the volume holding a path.
struct VolumeSpace {
    std::int64_t totalBytes = 0;     ///< f_blocks * f_frsize
    std::int64_t availableBytes = 0; ///< what an unprivileged user may still use
    bool isReadOnly = false;         ///< mounted read-only
};

/// What statfs tells about the file system holding a path, and on btrfs the
/// subvolume holding it.
struct FileSystemFacts {
    std::int64_t type = 0;             ///< f_type, the magic number of the file system's kind
    std::array<std::uint32_t, 2> id{}; ///< f_fsid as the kernel fills it in
    /// btrfs: the tree id of the subvolume (or snapshot) holding the path.
    std::optional<std::uint64_t> subvolume;
    /// Compares every value.
    bool operator==(const FileSystemFacts&) const = default;
};

/// What a folder walk's visitor wants after seeing an entry.
enum class WalkStep {
    enter,           ///< go on; a folder entry's contents will be walked
    skipDescendants, ///< go on, but do not walk into this folder
    stop,            ///< end the whole walk now (cancellation)
};

/// One entry delivered by the walk.
struct WalkEntry {
    std::string path;                     ///< folder path + "/" + name, bytes as on disk
    std::string name;                     ///< the entry's name in its folder
    int depth = 0;                        ///< 0 for entries directly in the root
    std::optional<ResourceValues> values; ///< links not followed; absent when unreadable
};
/// Sees each entry of a walk and says how it goes on.
using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;

/// Takes the pieces of a file that `FileSystem::readChunks` reads; they are
/// valid only during the call.
using ChunkConsumer = std::function<void(std::span<const std::uint8_t>)>;

/// Holds an exclusive advisory lock (flock) until it is destroyed or moved
/// from, on an open descriptor of the locked file. Move-only.
class FileLock {
  public:
    /// Holds no lock.
    FileLock() = default;
    /// Takes over the descriptor of a file already locked.
    explicit FileLock(UniqueFd fd, std::string path = {}) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    /// Whether a lock is held.
    bool isHeld() const { return m_fd.valid(); }
    /// The locked file's descriptor (-1 when nothing is held).
    int descriptor() const { return m_fd.get(); }
    /// The path the file was locked at.
    const std::string& path() const { return m_path; }

  private:
    UniqueFd m_fd; // closing the last descriptor releases the flock
    std::string m_path;
};

} // namespace kestrava::FileAccess
