#pragma once
// The engine's only door to the file system. Every file operation of the
// engine goes through a `FileSystem`, so that no file is ever replaced by
// accident (there is no overwriting copy, rename or move here) and so that
// tests can make any single operation fail.
//
// Paths are byte strings and are used exactly as given; nothing here
// normalizes Unicode. Errors come back as values (`Status`, `Result<T>`),
// never as exceptions.
#include "kit/base/Status.hpp"
#include "kit/platform/FileAccessTypes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava::FileAccess {

/// The engine's failure vocabulary, spoken by every file system.
using kestrava::describeError;
using kestrava::Result;
using kestrava::Status;

/// Told of each folder below the root that the walk could not list, with why.
using WalkFailureVisitor = std::function<void(const std::string& folder, const Status& status)>;

/// The part file of a copy: the hidden name beside its target under which a
/// copy is written before it is renamed to its final name, "." + a fresh
/// upper-case UUID + ".kestrava-part" in `folder`.
std::string partFilePath(const std::string& folder);
/// Exactly the names `partFilePath` gives, and no other name.
bool isPartFileName(std::string_view name);

/// The steps of a move between held folders that leave a name behind if the
/// process dies right after them.
enum class MoveStep {
    partFile,    ///< a hidden part file for a copy across file systems
    placeholder, ///< an empty file claiming the target name (no hard links)
    link,        ///< a second name of the file at the target (no renameat2 flag)
    rename,      ///< the rename to the target name
};
/// Told before each step of a move with the path the step will create; a
/// failure stops the move before that step (the move fails with it, and what
/// earlier steps made is taken back).
using MoveStepObserver = std::function<Status(MoveStep step, const std::string& path)>;

/// The file operations the engine uses. `real()` is the live system;
/// `FileSystemWrapper` and `FaultInjectingFileSystem` let tests put
/// themselves between a caller and it. Every operation may run on any
/// thread; implementations hold no lock.
///
/// A durable move that never replaces, on any volume, is
/// `copyFile(source, part)`, `renameNoReplace(part, target)` (on failure
/// `removeFile(part)`), `syncDirectory(folder of target)`, `removeFile(source)`.
class FileSystem {
  public:
    /// Destroyed through the interface.
    virtual ~FileSystem() = default;

    /// Anything at the path, a dangling link included (lstat).
    virtual bool exists(const std::string& path) = 0;
    /// A folder, or a link to a folder, is at the path (stat). For source
    /// roots, the base folder and existing parent folders.
    virtual bool folderExists(const std::string& path) = 0;
    /// Values of the entry itself; links are not followed. Absent on failure.
    virtual std::optional<ResourceValues> resourceValues(const std::string& path) = 0;
    /// Values of what a link points to (for source roots). Absent on failure.
    virtual std::optional<ResourceValues> resourceValuesFollowingLinks(const std::string& path) = 0;

    /// Names in one folder, hidden ones included, "." and ".." left out,
    /// sorted by bytes. Fails when the folder cannot be read, and (EACCES)
    /// when it holds names but cannot be searched, as a folder of mode 0644:
    /// nothing in it could be looked at or opened.
    virtual Result<std::vector<std::string>> listDirectory(const std::string& path) = 0;
    /// Creates the folder and its missing parents. An existing folder (or a
    /// link to one) is no error; anything else in the way is EEXIST.
    virtual Status createDirectories(const std::string& path) = 0;
    /// As `createDirectories`, but the last folder is made with mode 0700, and
    /// an existing one must be a real folder owned by this user (its mode is
    /// then set to 0700); otherwise EPERM. For folders in shared places.
    virtual Status createPrivateDirectory(const std::string& path) = 0;

    /// Copies the regular file `from` to `to`, which must be free (O_EXCL;
    /// EEXIST otherwise, a dangling link counts as taken). Keeps mode,
    /// extended attributes (tags, comments, ratings, ACLs) and modification
    /// time where the file system allows them, syncs the copy.
    /// On failure nothing is left at `to`; `from` is never changed.
    virtual Status copyFile(const std::string& from, const std::string& to) = 0;
    /// Opens the regular file at `path` for reading without following any link
    /// below `root`; `root` itself may be a link to a folder. Both are taken as
    /// standardized path texts, and `path` must lie below `root` (EINVAL
    /// otherwise). ELOOP when a link is on the way or is the entry itself,
    /// EISDIR for a folder and EPERM for any other non-regular entry.
    virtual Result<OpenFile> openFileBelow(const std::string& root, const std::string& path) = 0;
    /// Opens the regular file at `path` for reading, links followed, for the
    /// readers of file contents (digests, image decoders). Only a regular file
    /// is ever opened, never a device or a FIFO: a folder gives EISDIR, any
    /// other entry EPERM. The open file has no folder, so `removeOpenFile`
    /// refuses it (EBADF).
    virtual Result<OpenFile> openFile(const std::string& path) = 0;
    /// `copyFile` with an open file as the source, read from its beginning.
    virtual Status copyOpenFile(const OpenFile& from, const std::string& to) = 0;
    /// Unlinks the entry the file was opened by, through its open folder, if
    /// that entry still is the open file; ESTALE and nothing removed when it
    /// has been replaced, ENOENT when it is gone.
    virtual Status removeOpenFile(const OpenFile& file) = 0;
    /// Renames within one file system and never replaces: EEXIST when
    /// anything is at `to`, EXDEV across file systems. On failure both
    /// names are as they were.
    virtual Status renameNoReplace(const std::string& from, const std::string& to) = 0;
    /// `renameNoReplace`, and across file systems: copy to a hidden part file
    /// beside `to`, sync, rename it to `to` without replacing, unlink `from`.
    /// If only the final unlink fails, the file is in both places and that
    /// error is returned.
    virtual Status moveItem(const std::string& from, const std::string& to) = 0;
    /// Unlinks one regular file (links not followed). A folder gives EISDIR,
    /// any other kind of entry EPERM; nothing is ever removed recursively.
    virtual Status removeFile(const std::string& path) = 0;
    /// The one recursive removal, for folders the program made itself: removes
    /// the folder with everything in it only when the folder itself (not a
    /// link to one) holds a regular file named `marker`, which its maker put
    /// there; EPERM and nothing removed otherwise (ENOTDIR for a link or a
    /// file in the folder's place). Works through descriptors
    /// from that folder down, so no link is followed (links inside are removed
    /// as links) and no other file system mounted inside is entered (EXDEV).
    /// On a failure part of the contents may be gone.
    virtual Status removeMarkedFolder(const std::string& path, const std::string& marker) = 0;
    /// fsync of a folder, so renames in it are durable. A file system that
    /// refuses to sync folders is no failure.
    virtual Status syncDirectory(const std::string& path) = 0;

    /// Opens the folder at `path` (a link to a folder is followed) and holds
    /// it; ENOTDIR for anything else.
    virtual Result<OpenFolder> openFolder(const std::string& path) = 0;
    /// Opens the folder `relative` below the held `root`, making the missing
    /// folders on the way. No link below `root` is followed (ELOOP) and ".."
    /// is refused (EINVAL); an empty `relative` opens `root` again. The
    /// result's path is `root`'s path joined with `relative`.
    virtual Result<OpenFolder> makeFoldersBelow(const OpenFolder& root, const std::string& relative) = 0;
    /// `copyOpenFile` to the free name `name` in the held folder. Gives the
    /// copy's values, read through its own descriptor (its device is the one
    /// it was written on). `written`, when given, is handed every piece of
    /// the bytes in order as they are written, so that a digest of the copy
    /// needs no second read; after a failure it may have seen part of them.
    virtual Result<ResourceValues> copyOpenFileInto(const OpenFile& from, const OpenFolder& folder,
                                                    const std::string& name,
                                                    const ChunkConsumer& written = {}) = 0;
    /// `renameNoReplace` of the name `from` to the name `to` in the held folder.
    virtual Status renameNoReplaceIn(const OpenFolder& folder, const std::string& from,
                                     const std::string& to) = 0;
    /// `removeFile` of a name in the held folder.
    virtual Status removeFileIn(const OpenFolder& folder, const std::string& name) = 0;
    /// `syncDirectory` of the held folder.
    virtual Status syncFolder(const OpenFolder& folder) = 0;
    /// `resourceValues` of the entry `name` in the held folder (links not
    /// followed). On an overlay, folders and files report different devices:
    /// the folder's own values say which file system holds what is in it.
    virtual std::optional<ResourceValues> resourceValuesIn(const OpenFolder& folder,
                                                           const std::string& name) = 0;
    /// Opens the existing folder `relative` below the held `root` and makes
    /// nothing: no link below `root` is followed (ELOOP) and ".." is refused
    /// (EINVAL); ENOENT when a folder on the way is missing. An empty
    /// `relative` opens `root` again. The result's path is `root`'s path
    /// joined with `relative`.
    virtual Result<OpenFolder> openFolderBelow(const OpenFolder& root, const std::string& relative) = 0;
    /// Opens the regular file `name` in the held folder for reading, as
    /// `openFileBelow` does: a link there is ELOOP, a folder EISDIR, any other
    /// entry EPERM. The open file keeps the folder, so `removeOpenFile`
    /// removes the entry only while it still is that file.
    virtual Result<OpenFile> openFileIn(const OpenFolder& folder, const std::string& name) = 0;
    /// Moves the regular file `from` of the held `fromFolder` to the free name
    /// `to` in the held `toFolder`, never replacing, and only while `from` is
    /// the file `expected` names (device and inode; ESTALE and nothing moved
    /// otherwise). Within one file system it is a rename, after which a file
    /// other than `expected` found at `to` (put at `from` in between) is
    /// renamed back (ESTALE). Across file systems (EXDEV) it is a copy to a
    /// hidden part file in `toFolder`, renamed to `to` without replacing, the
    /// folder synced, and then `from` removed while it still is the file that
    /// was copied; if only that removal fails, the file is in both places and
    /// that error is returned. `observe`, when given, is told of each step
    /// before it is taken.
    virtual Status moveFileBetween(const OpenFolder& fromFolder, const std::string& from,
                                   const OpenFolder& toFolder, const std::string& to,
                                   const ResourceValues& expected, const MoveStepObserver& observe) = 0;
    /// `moveFileBetween` without an observer.
    Status moveFileBetween(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                           const std::string& to, const ResourceValues& expected) {
        return moveFileBetween(fromFolder, from, toFolder, to, expected, {});
    }

    /// The whole content of a regular file.
    virtual Result<std::string> readFile(const std::string& path) = 0;
    /// Writes a temporary file beside `path`, syncs it, renames it onto
    /// `path` (replacing an older file: the only replacing operation here)
    /// and syncs the folder. A failure leaves the old file untouched and no
    /// temporary file behind.
    virtual Status writeFileAtomically(const std::string& path, std::string_view bytes) = 0;
    /// Appends to a file (created with mode 0600 when missing) and syncs it.
    virtual Status appendToFile(const std::string& path, std::string_view bytes) = 0;
    /// Appends to the file a lock holds, through its descriptor (never by
    /// path, so never to another file put there meanwhile), and syncs it.
    virtual Status appendToLockedFile(const FileLock& lock, std::string_view bytes) = 0;
    /// Takes an exclusive flock on the file (created with mode 0600 when
    /// missing) without waiting: EWOULDBLOCK when another holder has it.
    /// The lock holds the file that is at the path once the lock is taken: a
    /// file unlinked or replaced in between is let go and the path tried again.
    virtual Result<FileLock> lockFile(const std::string& path) = 0;

    /// This process may write there (effective ids); a missing path is not.
    virtual bool isWritable(const std::string& path) = 0;
    /// statvfs of the path (which must exist).
    virtual std::optional<VolumeSpace> volumeSpace(const std::string& path) = 0;
    /// statfs of the path (which must exist) and, on btrfs, the subvolume
    /// that holds it. Absent when the path cannot be reached.
    virtual std::optional<FileSystemFacts> fileSystemFacts(const std::string& path) = 0;
    /// The UUID the superblock on the block device node `device` carries,
    /// read from the device itself (libblkid); absent when it is no block
    /// device, cannot be opened or names none.
    virtual std::optional<std::string> deviceFileSystemUUID(const std::string& device) = 0;
    /// The absolute path with every link, "." and ".." resolved (realpath);
    /// fails when any part of it is missing.
    virtual Result<std::string> resolvedPath(const std::string& path) = 0;

    /// Reads the file that `openFile` opens from start to end and hands its
    /// bytes to `consume` in order, in pieces of at most 1 MiB; nothing is
    /// kept. Fails as `openFile` does, or with the errno of a read that
    /// fails (some pieces may have been handed on by then). Built on
    /// `openFile`, so a wrapper can fail it.
    Status readChunks(const std::string& path, const ChunkConsumer& consume);
    /// `readChunks` of a file already open, from its beginning.
    Status readChunks(const OpenFile& file, const ChunkConsumer& consume);

    /// Walks every entry below `root` depth first, the entries of each
    /// folder in byte order of their names. Hidden entries (names beginning
    /// with ".") are neither delivered nor entered; links are not followed
    /// and never entered; a folder that cannot be read is passed over (and
    /// told to `unreadable`, when given) and the walk goes on. `root` itself
    /// may be a link to a folder. Fails only when `root` cannot be listed
    /// (nothing is delivered then). Built on `listDirectory` and
    /// `resourceValues`, so a wrapper can fail any folder.
    Status walk(const std::string& root, const WalkVisitor& visit, const WalkFailureVisitor& unreadable = {});
};

/// The live file system. Stateless: `real()` gives one shared instance.
class RealFileSystem : public FileSystem {
  public:
    /// Points inside the real operations where a test may make them fail.
    enum class Step {
        copyWrite,    ///< after the first bytes of a copy are written
        copySync,     ///< before a copy is synced
        renameat2,    ///< instead of renameat2 (EINVAL/ENOSYS lead to the link fallback)
        openat2,      ///< instead of openat2 (ENOSYS leads to the walk one folder at a time)
        link,         ///< instead of link (EPERM leads to the placeholder fallback)
        unlinkLinked, ///< after a link is made, before its old name is unlinked
        renameOver,   ///< after a placeholder is made, before the rename over it
        atomicWrite,  ///< after half of an atomic write's bytes are written
        atomicSync,   ///< before the temporary file is synced
        atomicRename, ///< before the temporary file is renamed into place
        lock,         ///< after a lock file is opened, before it is locked
        search,       ///< instead of the look into a folder being listed (EACCES: not searchable)
    };
    /// Called at each step with the file it acts on (the source of a rename,
    /// the target of a copy or write); a non-zero errno makes the step fail.
    using StepHook = std::function<int(Step, const std::string& path)>;

    /// No step fails.
    RealFileSystem() = default;
    /// `hook` may fail any step.
    explicit RealFileSystem(StepHook hook) : m_hook(std::move(hook)) {}

    /// Anything at the path (lstat).
    bool exists(const std::string& path) override;
    /// A folder or a link to one (stat).
    bool folderExists(const std::string& path) override;
    /// The entry's own values.
    std::optional<ResourceValues> resourceValues(const std::string& path) override;
    /// The values of a link's target.
    std::optional<ResourceValues> resourceValuesFollowingLinks(const std::string& path) override;
    /// Sorted names of one folder.
    Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    /// The folder and its missing parents.
    Status createDirectories(const std::string& path) override;
    /// A folder of mode 0700 owned by this user.
    Status createPrivateDirectory(const std::string& path) override;
    /// A synced copy to a free name.
    Status copyFile(const std::string& from, const std::string& to) override;
    /// A regular file below the root, no link followed.
    Result<OpenFile> openFileBelow(const std::string& root, const std::string& path) override;
    /// A regular file, links followed.
    Result<OpenFile> openFile(const std::string& path) override;
    /// A synced copy of an open file.
    Status copyOpenFile(const OpenFile& from, const std::string& to) override;
    /// Unlinks the entry still holding the open file.
    Status removeOpenFile(const OpenFile& file) override;
    /// A rename that never replaces.
    Status renameNoReplace(const std::string& from, const std::string& to) override;
    /// A move that never replaces, on any volume.
    Status moveItem(const std::string& from, const std::string& to) override;
    /// Unlinks one regular file.
    Status removeFile(const std::string& path) override;
    /// Removes a folder that holds its maker's marker.
    Status removeMarkedFolder(const std::string& path, const std::string& marker) override;
    /// Fsync of a folder.
    Status syncDirectory(const std::string& path) override;
    /// A folder held open, links to it followed.
    Result<OpenFolder> openFolder(const std::string& path) override;
    /// Folders made and opened below a held one, no link followed.
    Result<OpenFolder> makeFoldersBelow(const OpenFolder& root, const std::string& relative) override;
    /// A synced copy of an open file into a held folder.
    Result<ResourceValues> copyOpenFileInto(const OpenFile& from, const OpenFolder& folder,
                                            const std::string& name,
                                            const ChunkConsumer& written = {}) override;
    /// A rename that never replaces, within a held folder.
    Status renameNoReplaceIn(const OpenFolder& folder, const std::string& from,
                             const std::string& to) override;
    /// Unlinks one regular file in a held folder.
    Status removeFileIn(const OpenFolder& folder, const std::string& name) override;
    /// Fsync of a held folder.
    Status syncFolder(const OpenFolder& folder) override;
    /// The values of an entry in a held folder.
    std::optional<ResourceValues> resourceValuesIn(const OpenFolder& folder,
                                                   const std::string& name) override;
    /// An existing folder below a held one, no link followed.
    Result<OpenFolder> openFolderBelow(const OpenFolder& root, const std::string& relative) override;
    /// A regular file in a held folder, no link followed.
    Result<OpenFile> openFileIn(const OpenFolder& folder, const std::string& name) override;
    /// A move of one known file between held folders that never replaces.
    Status moveFileBetween(const OpenFolder& fromFolder, const std::string& from, const OpenFolder& toFolder,
                           const std::string& to, const ResourceValues& expected,
                           const MoveStepObserver& observe) override;
    using FileSystem::moveFileBetween;
    /// A regular file's whole content.
    Result<std::string> readFile(const std::string& path) override;
    /// Replaces a file through a synced temporary one.
    Status writeFileAtomically(const std::string& path, std::string_view bytes) override;
    /// A synced append.
    Status appendToFile(const std::string& path, std::string_view bytes) override;
    /// A synced append through the lock's descriptor.
    Status appendToLockedFile(const FileLock& lock, std::string_view bytes) override;
    /// An exclusive flock, without waiting.
    Result<FileLock> lockFile(const std::string& path) override;
    /// Writable by this process.
    bool isWritable(const std::string& path) override;
    /// Statvfs of the path.
    std::optional<VolumeSpace> volumeSpace(const std::string& path) override;
    /// Statfs of the path and its btrfs subvolume.
    std::optional<FileSystemFacts> fileSystemFacts(const std::string& path) override;
    /// The UUID libblkid reads on a block device.
    std::optional<std::string> deviceFileSystemUUID(const std::string& device) override;
    /// Realpath of the path.
    Result<std::string> resolvedPath(const std::string& path) override;

  private:
    int hook(Step step, const std::string& path) const { return m_hook ? m_hook(step, path) : 0; }
    Status copyFileImpl(const std::string& from, const std::string& to);
    Status copyDescriptor(int in, const std::string& to);
    // The copy and the rename, relative to an open folder (AT_FDCWD for a
    // path); `shown` is the path handed to the step hook.
    Status copyDescriptorAt(int in, int folder, const std::string& name, const std::string& shown,
                            ResourceValues* copied, const ChunkConsumer& written = {});
    // `before` is told of each step that makes the target's name.
    Status renameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                             const std::string& shown, const std::function<Status(MoveStep)>& before = {});
    Status moveFileAcrossFileSystems(const OpenFolder& fromFolder, const std::string& from,
                                     const OpenFolder& toFolder, const std::string& to,
                                     const ResourceValues& expected, const MoveStepObserver& observe);
    Status moveAcrossFileSystems(const std::string& from, const std::string& to);
    StepHook m_hook;
};

/// The shared live file system.
FileSystem& real();

/// Forwards every operation to another file system. Derive from it and
/// override what a test should change.
class FileSystemWrapper : public FileSystem {
  public:
    /// Forwards to `inner`, which must outlive it.
    explicit FileSystemWrapper(FileSystem& inner) : m_inner(inner) {}

    /// Forwarded: anything at the path (lstat).
    bool exists(const std::string& p) override { return m_inner.exists(p); }
    /// Forwarded: a folder or a link to one (stat).
    bool folderExists(const std::string& p) override { return m_inner.folderExists(p); }
    /// Forwarded: the entry's own values.
    std::optional<ResourceValues> resourceValues(const std::string& p) override {
        return m_inner.resourceValues(p);
    }
    /// Forwarded: the values of a link's target.
    std::optional<ResourceValues> resourceValuesFollowingLinks(const std::string& p) override {
        return m_inner.resourceValuesFollowingLinks(p);
    }
    /// Forwarded: sorted names of one folder.
    Result<std::vector<std::string>> listDirectory(const std::string& p) override {
        return m_inner.listDirectory(p);
    }
    /// Forwarded: the folder and its missing parents.
    Status createDirectories(const std::string& p) override { return m_inner.createDirectories(p); }
    /// Forwarded: a folder of mode 0700 owned by this user.
    Status createPrivateDirectory(const std::string& p) override { return m_inner.createPrivateDirectory(p); }
    /// Forwarded: a synced copy to a free name.
    Status copyFile(const std::string& f, const std::string& t) override { return m_inner.copyFile(f, t); }
    /// Forwarded: a regular file below the root, no link followed.
    Result<OpenFile> openFileBelow(const std::string& r, const std::string& p) override {
        return m_inner.openFileBelow(r, p);
    }
    /// Forwarded: a regular file, links followed.
    Result<OpenFile> openFile(const std::string& p) override { return m_inner.openFile(p); }
    /// Forwarded: a synced copy of an open file.
    Status copyOpenFile(const OpenFile& f, const std::string& t) override {
        return m_inner.copyOpenFile(f, t);
    }
    /// Forwarded: unlinks the entry if it still is the open file.
    Status removeOpenFile(const OpenFile& f) override { return m_inner.removeOpenFile(f); }
    /// Forwarded: a rename that never replaces.
    Status renameNoReplace(const std::string& f, const std::string& t) override {
        return m_inner.renameNoReplace(f, t);
    }
    /// Forwarded: a move that never replaces, on any volume.
    Status moveItem(const std::string& f, const std::string& t) override { return m_inner.moveItem(f, t); }
    /// Forwarded: unlinks one regular file.
    Status removeFile(const std::string& p) override { return m_inner.removeFile(p); }
    /// Forwarded: removes a folder that holds its maker's marker.
    Status removeMarkedFolder(const std::string& p, const std::string& m) override {
        return m_inner.removeMarkedFolder(p, m);
    }
    /// Forwarded: fsync of a folder.
    Status syncDirectory(const std::string& p) override { return m_inner.syncDirectory(p); }
    /// Forwarded: a folder held open.
    Result<OpenFolder> openFolder(const std::string& p) override { return m_inner.openFolder(p); }
    /// Forwarded: folders made and opened below a held one.
    Result<OpenFolder> makeFoldersBelow(const OpenFolder& r, const std::string& p) override {
        return m_inner.makeFoldersBelow(r, p);
    }
    /// Forwarded: a synced copy of an open file into a held folder.
    Result<ResourceValues> copyOpenFileInto(const OpenFile& f, const OpenFolder& d, const std::string& n,
                                            const ChunkConsumer& w = {}) override {
        return m_inner.copyOpenFileInto(f, d, n, w);
    }
    /// Forwarded: a rename that never replaces, within a held folder.
    Status renameNoReplaceIn(const OpenFolder& d, const std::string& f, const std::string& t) override {
        return m_inner.renameNoReplaceIn(d, f, t);
    }
    /// Forwarded: unlinks one regular file in a held folder.
    Status removeFileIn(const OpenFolder& d, const std::string& n) override {
        return m_inner.removeFileIn(d, n);
    }
    /// Forwarded: fsync of a held folder.
    Status syncFolder(const OpenFolder& d) override { return m_inner.syncFolder(d); }
    /// Forwarded: the values of an entry in a held folder.
    std::optional<ResourceValues> resourceValuesIn(const OpenFolder& d, const std::string& n) override {
        return m_inner.resourceValuesIn(d, n);
    }
    /// Forwarded: an existing folder below a held one, no link followed.
    Result<OpenFolder> openFolderBelow(const OpenFolder& r, const std::string& p) override {
        return m_inner.openFolderBelow(r, p);
    }
    /// Forwarded: a regular file in a held folder, no link followed.
    Result<OpenFile> openFileIn(const OpenFolder& d, const std::string& n) override {
        return m_inner.openFileIn(d, n);
    }
    /// Forwarded: a move of one known file between held folders.
    Status moveFileBetween(const OpenFolder& fd, const std::string& f, const OpenFolder& td,
                           const std::string& t, const ResourceValues& e,
                           const MoveStepObserver& o) override {
        return m_inner.moveFileBetween(fd, f, td, t, e, o);
    }
    using FileSystem::moveFileBetween;
    /// Forwarded: a regular file's whole content.
    Result<std::string> readFile(const std::string& p) override { return m_inner.readFile(p); }
    /// Forwarded: replaces a file through a synced temporary one.
    Status writeFileAtomically(const std::string& p, std::string_view b) override {
        return m_inner.writeFileAtomically(p, b);
    }
    /// Forwarded: a synced append.
    Status appendToFile(const std::string& p, std::string_view b) override {
        return m_inner.appendToFile(p, b);
    }
    /// Forwarded: a synced append through the lock's descriptor.
    Status appendToLockedFile(const FileLock& l, std::string_view b) override {
        return m_inner.appendToLockedFile(l, b);
    }
    /// Forwarded: an exclusive flock, without waiting.
    Result<FileLock> lockFile(const std::string& p) override { return m_inner.lockFile(p); }
    /// Forwarded: writable by this process.
    bool isWritable(const std::string& p) override { return m_inner.isWritable(p); }
    /// Forwarded: statvfs of the path.
    std::optional<VolumeSpace> volumeSpace(const std::string& p) override { return m_inner.volumeSpace(p); }
    /// Forwarded: statfs of the path and its btrfs subvolume.
    std::optional<FileSystemFacts> fileSystemFacts(const std::string& p) override {
        return m_inner.fileSystemFacts(p);
    }
    /// Forwarded: the UUID read on a block device.
    std::optional<std::string> deviceFileSystemUUID(const std::string& d) override {
        return m_inner.deviceFileSystemUUID(d);
    }
    /// Forwarded: realpath of the path.
    Result<std::string> resolvedPath(const std::string& p) override { return m_inner.resolvedPath(p); }

  protected:
    /// The file system operations are forwarded to.
    FileSystem& inner() { return m_inner; }

  private:
    FileSystem& m_inner;
};

/// The operations a `FaultInjectingFileSystem` reports to its hook.
enum class Operation {
    exists,                       ///< `exists`
    folderExists,                 ///< `folderExists`
    resourceValues,               ///< `resourceValues`
    resourceValuesFollowingLinks, ///< `resourceValuesFollowingLinks`
    listDirectory,                ///< `listDirectory`
    createDirectories,            ///< `createDirectories`
    createPrivateDirectory,       ///< `createPrivateDirectory`
    copyFile,                     ///< `copyFile`
    renameNoReplace,              ///< `renameNoReplace`
    moveItem,                     ///< `moveItem`
    removeFile,                   ///< `removeFile`
    syncDirectory,                ///< `syncDirectory`
    readFile,                     ///< `readFile`
    writeFileAtomically,          ///< `writeFileAtomically`
    appendToFile,                 ///< `appendToFile`
    lockFile,                     ///< `lockFile`
    isWritable,                   ///< `isWritable`
    volumeSpace,                  ///< `volumeSpace`
    openFileBelow,                ///< `second` is the root
    removeMarkedFolder,           ///< `second` is the marker's name
    openFile,                     ///< also for `readChunks`
    resolvedPath,                 ///< `resolvedPath`
    openFolder,                   ///< `openFolder`
    fileSystemFacts,              ///< `fileSystemFacts`
    deviceFileSystemUUID,         ///< `deviceFileSystemUUID`, with the device's path
};

/// Calls a hook before every operation, then forwards it (an append to a
/// locked file is reported as `appendToFile` with the lock's path). A hook that
/// returns a non-zero errno makes that operation fail with it, untouched:
/// queries then answer false / absent. The hook may also count operations
/// and end the process (`_exit`) to simulate a crash after the k-th one.
/// `second` is the target path of copy, rename and move, else empty.
/// `copyOpenFile` and `removeOpenFile` are reported as `copyFile` and
/// `removeFile` with the path the file was opened by. The operations in a held
/// folder are reported as their path forms, with the folder's path joined with
/// the names: `makeFoldersBelow` as `createDirectories`, `copyOpenFileInto` as
/// `copyFile`, `renameNoReplaceIn` as `renameNoReplace`, `removeFileIn` as
/// `removeFile`, `syncFolder` as `syncDirectory`, `resourceValuesIn` as
/// `resourceValues`, `openFolderBelow` as `openFolder`, `openFileIn` as
/// `openFile` and `moveFileBetween` as `moveItem`.
class FaultInjectingFileSystem : public FileSystemWrapper {
  public:
    /// Returns the errno an operation fails with, or 0 to let it run.
    using Hook = std::function<int(Operation, const std::string& path, const std::string& second)>;
    /// Forwards to `inner` (which must outlive it) after asking `hook`.
    FaultInjectingFileSystem(FileSystem& inner, Hook hook)
        : FileSystemWrapper(inner), m_hook(std::move(hook)) {}

    /// Failed by the hook, else forwarded: anything at the path (lstat).
    bool exists(const std::string& p) override;
    /// Failed by the hook, else forwarded: a folder or a link to one (stat).
    bool folderExists(const std::string& p) override;
    /// Failed by the hook, else forwarded: the entry's own values.
    std::optional<ResourceValues> resourceValues(const std::string& p) override;
    /// Failed by the hook, else forwarded: the values of a link's target.
    std::optional<ResourceValues> resourceValuesFollowingLinks(const std::string& p) override;
    /// Failed by the hook, else forwarded: sorted names of one folder.
    Result<std::vector<std::string>> listDirectory(const std::string& p) override;
    /// Failed by the hook, else forwarded: the folder and its missing parents.
    Status createDirectories(const std::string& p) override;
    /// Failed by the hook, else forwarded: a folder of mode 0700 owned by this user.
    Status createPrivateDirectory(const std::string& p) override;
    /// Failed by the hook, else forwarded: a synced copy to a free name.
    Status copyFile(const std::string& f, const std::string& t) override;
    /// Failed by the hook, else forwarded: a regular file below the root, no link followed.
    Result<OpenFile> openFileBelow(const std::string& r, const std::string& p) override;
    /// Failed by the hook, else forwarded: a regular file, links followed.
    Result<OpenFile> openFile(const std::string& p) override;
    /// Failed by the hook, else forwarded: a synced copy of an open file.
    Status copyOpenFile(const OpenFile& f, const std::string& t) override;
    /// Failed by the hook, else forwarded: unlinks the entry if it still is the open file.
    Status removeOpenFile(const OpenFile& f) override;
    /// Failed by the hook, else forwarded: a rename that never replaces.
    Status renameNoReplace(const std::string& f, const std::string& t) override;
    /// Failed by the hook, else forwarded: a move that never replaces, on any volume.
    Status moveItem(const std::string& f, const std::string& t) override;
    /// Failed by the hook, else forwarded: unlinks one regular file.
    Status removeFile(const std::string& p) override;
    /// Failed by the hook, else forwarded: removes a folder that holds its maker's marker.
    Status removeMarkedFolder(const std::string& p, const std::string& m) override;
    /// Failed by the hook, else forwarded: fsync of a folder.
    Status syncDirectory(const std::string& p) override;
    /// Failed by the hook, else forwarded: a folder held open.
    Result<OpenFolder> openFolder(const std::string& p) override;
    /// Failed by the hook, else forwarded: folders made and opened below a held one.
    Result<OpenFolder> makeFoldersBelow(const OpenFolder& r, const std::string& p) override;
    /// Failed by the hook, else forwarded: a synced copy of an open file into a held folder.
    Result<ResourceValues> copyOpenFileInto(const OpenFile& f, const OpenFolder& d, const std::string& n,
                                            const ChunkConsumer& w = {}) override;
    /// Failed by the hook, else forwarded: a rename that never replaces, within a held folder.
    Status renameNoReplaceIn(const OpenFolder& d, const std::string& f, const std::string& t) override;
    /// Failed by the hook, else forwarded: unlinks one regular file in a held folder.
    Status removeFileIn(const OpenFolder& d, const std::string& n) override;
    /// Failed by the hook, else forwarded: fsync of a held folder.
    Status syncFolder(const OpenFolder& d) override;
    /// Failed by the hook, else forwarded: the values of an entry in a held folder.
    std::optional<ResourceValues> resourceValuesIn(const OpenFolder& d, const std::string& n) override;
    /// Failed by the hook, else forwarded: an existing folder below a held one.
    Result<OpenFolder> openFolderBelow(const OpenFolder& r, const std::string& p) override;
    /// Failed by the hook, else forwarded: a regular file in a held folder.
    Result<OpenFile> openFileIn(const OpenFolder& d, const std::string& n) override;
    /// Failed by the hook, else forwarded: a move of one known file between held folders.
    Status moveFileBetween(const OpenFolder& fd, const std::string& f, const OpenFolder& td,
                           const std::string& t, const ResourceValues& e, const MoveStepObserver& o) override;
    using FileSystem::moveFileBetween;
    /// Failed by the hook, else forwarded: a regular file's whole content.
    Result<std::string> readFile(const std::string& p) override;
    /// Failed by the hook, else forwarded: replaces a file through a synced temporary one.
    Status writeFileAtomically(const std::string& p, std::string_view b) override;
    /// Failed by the hook, else forwarded: a synced append.
    Status appendToFile(const std::string& p, std::string_view b) override;
    /// Failed by the hook, else forwarded: a synced append through the lock's descriptor.
    Status appendToLockedFile(const FileLock& l, std::string_view b) override;
    /// Failed by the hook, else forwarded: an exclusive flock, without waiting.
    Result<FileLock> lockFile(const std::string& p) override;
    /// Failed by the hook, else forwarded: writable by this process.
    bool isWritable(const std::string& p) override;
    /// Failed by the hook, else forwarded: statvfs of the path.
    std::optional<VolumeSpace> volumeSpace(const std::string& p) override;
    /// Failed by the hook, else forwarded: statfs of the path and its btrfs subvolume.
    std::optional<FileSystemFacts> fileSystemFacts(const std::string& p) override;
    /// Failed by the hook, else forwarded: the UUID read on a block device.
    std::optional<std::string> deviceFileSystemUUID(const std::string& d) override;
    /// Failed by the hook, else forwarded: realpath of the path.
    Result<std::string> resolvedPath(const std::string& p) override;

  private:
    int fault(Operation op, const std::string& p, const std::string& second = {}) const {
        return m_hook ? m_hook(op, p, second) : 0;
    }
    Hook m_hook;
};

/// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
/// $HOME/.local/share (the home folder from the password database when HOME
/// is unset). Absent when no home folder is known. Nothing is created.
std::optional<std::string> dataHome();
/// $TMPDIR when it is an absolute path, else "/tmp". Shared by all users:
/// create folders in it with `createPrivateDirectory`.
std::string temporaryDirectory();

} // namespace kestrava::FileAccess
