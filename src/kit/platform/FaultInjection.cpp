// The file system wrapper that lets tests fail any single operation.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"

namespace kestrava::FileAccess {

// Each override first asks `fault` with an operation and one or two paths, and hands the call to
// `FileSystemWrapper` only when the answer is 0. A non-zero errno ends the call before the inner
// file system sees it. Where the return type can carry an error, the macro returns that errno from
// the enclosing method; the bool and optional queries have no room for it and answer false or
// absent. Several methods share one `Operation`, so a hook matching on operation and path also
// catches the held-folder and open-file forms.
#define KESTRAVA_FAULT_STATUS(op, ...)                                                                       \
    if (int err = fault(Operation::op, __VA_ARGS__))                                                         \
        return Status::failure(err);

bool FaultInjectingFileSystem::exists(const std::string& p) {
    // The `&&` stops at a fault, so the inner file system is not asked. The errno itself is lost:
    // a caller cannot tell an injected fault from a missing entry.
    return fault(Operation::exists, p) == 0 && FileSystemWrapper::exists(p);
}
bool FaultInjectingFileSystem::folderExists(const std::string& p) {
    return fault(Operation::folderExists, p) == 0 && FileSystemWrapper::folderExists(p);
}
std::optional<ResourceValues> FaultInjectingFileSystem::resourceValues(const std::string& p) {
    // Any non-zero errno gives the same empty answer. `walk` reads its entries through this
    // method, so a fault here makes it deliver the entry without values and not descend into it.
    if (fault(Operation::resourceValues, p))
        return std::nullopt;
    return FileSystemWrapper::resourceValues(p);
}
std::optional<ResourceValues> FaultInjectingFileSystem::resourceValuesFollowingLinks(const std::string& p) {
    if (fault(Operation::resourceValuesFollowingLinks, p))
        return std::nullopt;
    return FileSystemWrapper::resourceValuesFollowingLinks(p);
}
Result<std::vector<std::string>> FaultInjectingFileSystem::listDirectory(const std::string& p) {
    // `walk` lists folders through this override. A fault on the root fails the whole walk, while
    // a fault on a folder further down, say EACCES for "/a/b", goes to the walk's `unreadable`
    // visitor and the walk carries on.
    KESTRAVA_FAULT_STATUS(listDirectory, p)
    return FileSystemWrapper::listDirectory(p);
}
Status FaultInjectingFileSystem::createDirectories(const std::string& p) {
    KESTRAVA_FAULT_STATUS(createDirectories, p)
    return FileSystemWrapper::createDirectories(p);
}
Status FaultInjectingFileSystem::createPrivateDirectory(const std::string& p) {
    KESTRAVA_FAULT_STATUS(createPrivateDirectory, p)
    return FileSystemWrapper::createPrivateDirectory(p);
}
Status FaultInjectingFileSystem::copyFile(const std::string& f, const std::string& t) {
    KESTRAVA_FAULT_STATUS(copyFile, f, t)
    return FileSystemWrapper::copyFile(f, t);
}
Result<OpenFile> FaultInjectingFileSystem::openFileBelow(const std::string& r, const std::string& p) {
    // The arguments are swapped on purpose for the hook: the file's path comes first, as in the
    // other operations, and the root second.
    KESTRAVA_FAULT_STATUS(openFileBelow, p, r)
    return FileSystemWrapper::openFileBelow(r, p);
}
Result<OpenFile> FaultInjectingFileSystem::openFile(const std::string& p) {
    // `readChunks` with a path opens its file through this method, so a fault here fails it too.
    // `readChunks` on a file that is already open does not pass through the hook.
    KESTRAVA_FAULT_STATUS(openFile, p)
    return FileSystemWrapper::openFile(p);
}
Status FaultInjectingFileSystem::copyOpenFile(const OpenFile& f, const std::string& t) {
    // The hook sees the path the file was opened by, which may no longer name that file if the
    // entry was renamed since.
    KESTRAVA_FAULT_STATUS(copyFile, f.path(), t)
    return FileSystemWrapper::copyOpenFile(f, t);
}
Status FaultInjectingFileSystem::removeOpenFile(const OpenFile& f) {
    KESTRAVA_FAULT_STATUS(removeFile, f.path())
    return FileSystemWrapper::removeOpenFile(f);
}
Status FaultInjectingFileSystem::renameNoReplace(const std::string& f, const std::string& t) {
    KESTRAVA_FAULT_STATUS(renameNoReplace, f, t)
    return FileSystemWrapper::renameNoReplace(f, t);
}
Status FaultInjectingFileSystem::moveItem(const std::string& f, const std::string& t) {
    // One report stands for the whole move. The forwarded call runs on the inner object, so any
    // copy, rename or unlink it makes there on itself does not come back through this hook.
    KESTRAVA_FAULT_STATUS(moveItem, f, t)
    return FileSystemWrapper::moveItem(f, t);
}
Status FaultInjectingFileSystem::removeFile(const std::string& p) {
    KESTRAVA_FAULT_STATUS(removeFile, p)
    return FileSystemWrapper::removeFile(p);
}
Status FaultInjectingFileSystem::removeMarkedFolder(const std::string& p, const std::string& m) {
    KESTRAVA_FAULT_STATUS(removeMarkedFolder, p, m)
    return FileSystemWrapper::removeMarkedFolder(p, m);
}
Status FaultInjectingFileSystem::syncDirectory(const std::string& p) {
    KESTRAVA_FAULT_STATUS(syncDirectory, p)
    return FileSystemWrapper::syncDirectory(p);
}
Result<OpenFolder> FaultInjectingFileSystem::openFolder(const std::string& p) {
    KESTRAVA_FAULT_STATUS(openFolder, p)
    return FileSystemWrapper::openFolder(p);
}
Result<OpenFolder> FaultInjectingFileSystem::makeFoldersBelow(const OpenFolder& r, const std::string& p) {
    // The hook is asked once for the complete path, not once for each folder made: root "/a" with
    // "b/c" is reported as "/a/b/c".
    KESTRAVA_FAULT_STATUS(createDirectories, Paths::join(r.path(), p))
    return FileSystemWrapper::makeFoldersBelow(r, p);
}
Result<ResourceValues> FaultInjectingFileSystem::copyOpenFileInto(const OpenFile& f, const OpenFolder& d,
                                                                  const std::string& n,
                                                                  const ChunkConsumer& w) {
    // A fault returns before the chunk consumer is handed any bytes, so a digest fed by it stays
    // at its starting state.
    KESTRAVA_FAULT_STATUS(copyFile, f.path(), Paths::join(d.path(), n))
    return FileSystemWrapper::copyOpenFileInto(f, d, n, w);
}
Status FaultInjectingFileSystem::renameNoReplaceIn(const OpenFolder& d, const std::string& f,
                                                   const std::string& t) {
    // Both names are joined with the folder's path, so a hook written for `renameNoReplace` can
    // compare full paths without knowing which form the caller used.
    KESTRAVA_FAULT_STATUS(renameNoReplace, Paths::join(d.path(), f), Paths::join(d.path(), t))
    return FileSystemWrapper::renameNoReplaceIn(d, f, t);
}
Status FaultInjectingFileSystem::removeFileIn(const OpenFolder& d, const std::string& n) {
    KESTRAVA_FAULT_STATUS(removeFile, Paths::join(d.path(), n))
    return FileSystemWrapper::removeFileIn(d, n);
}
Status FaultInjectingFileSystem::syncFolder(const OpenFolder& d) {
    KESTRAVA_FAULT_STATUS(syncDirectory, d.path())
    return FileSystemWrapper::syncFolder(d);
}
std::optional<ResourceValues> FaultInjectingFileSystem::resourceValuesIn(const OpenFolder& d,
                                                                         const std::string& n) {
    // This is reported under the same operation as `resourceValues`, so a hook that counts calls
    // counts both forms together.
    if (fault(Operation::resourceValues, Paths::join(d.path(), n)))
        return std::nullopt;
    return FileSystemWrapper::resourceValuesIn(d, n);
}
Result<std::string> FaultInjectingFileSystem::readFile(const std::string& p) {
    KESTRAVA_FAULT_STATUS(readFile, p)
    return FileSystemWrapper::readFile(p);
}
Status FaultInjectingFileSystem::writeFileAtomically(const std::string& p, std::string_view b) {
    // The hook is given only the path, not the bytes. A fault comes before anything is written, so
    // it cannot stand for a write that breaks off halfway.
    KESTRAVA_FAULT_STATUS(writeFileAtomically, p)
    return FileSystemWrapper::writeFileAtomically(p, b);
}
Status FaultInjectingFileSystem::appendToFile(const std::string& p, std::string_view b) {
    KESTRAVA_FAULT_STATUS(appendToFile, p)
    return FileSystemWrapper::appendToFile(p, b);
}
Status FaultInjectingFileSystem::appendToLockedFile(const FileLock& l, std::string_view b) {
    // The path serves only to tell the hook which file is meant; the append itself is forwarded
    // with the lock.
    KESTRAVA_FAULT_STATUS(appendToFile, l.path())
    return FileSystemWrapper::appendToLockedFile(l, b);
}
Result<FileLock> FaultInjectingFileSystem::lockFile(const std::string& p) {
    KESTRAVA_FAULT_STATUS(lockFile, p)
    return FileSystemWrapper::lockFile(p);
}
bool FaultInjectingFileSystem::isWritable(const std::string& p) {
    // A fault reads as "not writable", with the errno dropped as in `exists`.
    return fault(Operation::isWritable, p) == 0 && FileSystemWrapper::isWritable(p);
}
std::optional<VolumeSpace> FaultInjectingFileSystem::volumeSpace(const std::string& p) {
    if (fault(Operation::volumeSpace, p))
        return std::nullopt;
    return FileSystemWrapper::volumeSpace(p);
}
std::optional<FileSystemFacts> FaultInjectingFileSystem::fileSystemFacts(const std::string& p) {
    if (fault(Operation::fileSystemFacts, p))
        return std::nullopt;
    return FileSystemWrapper::fileSystemFacts(p);
}
std::optional<std::string> FaultInjectingFileSystem::deviceFileSystemUUID(const std::string& d) {
    // The string handed to the hook is the device's path, not that of a file on the file system it
    // carries.
    if (fault(Operation::deviceFileSystemUUID, d))
        return std::nullopt;
    return FileSystemWrapper::deviceFileSystemUUID(d);
}
Result<std::string> FaultInjectingFileSystem::resolvedPath(const std::string& p) {
    KESTRAVA_FAULT_STATUS(resolvedPath, p)
    return FileSystemWrapper::resolvedPath(p);
}

// ---------------------------------------------------------------- undo's folders and moves

Result<OpenFolder> FaultInjectingFileSystem::openFolderBelow(const OpenFolder& r, const std::string& p) {
    // An empty relative path means the held folder itself, so its own path is reported without
    // joining: root "/a" gives "/a" for "" and "/a/b" for "b".
    KESTRAVA_FAULT_STATUS(openFolder, p.empty() ? r.path() : Paths::join(r.path(), p))
    return FileSystemWrapper::openFolderBelow(r, p);
}
Result<OpenFile> FaultInjectingFileSystem::openFileIn(const OpenFolder& d, const std::string& n) {
    KESTRAVA_FAULT_STATUS(openFile, Paths::join(d.path(), n))
    return FileSystemWrapper::openFileIn(d, n);
}
Status FaultInjectingFileSystem::moveFileBetween(const OpenFolder& fd, const std::string& f,
                                                 const OpenFolder& td, const std::string& t,
                                                 const ResourceValues& e, const MoveStepObserver& o) {
    // The hook gets the two full paths but not the expected values. On a fault the observer is
    // told of no step, since the move has not begun.
    KESTRAVA_FAULT_STATUS(moveItem, Paths::join(fd.path(), f), Paths::join(td.path(), t))
    return FileSystemWrapper::moveFileBetween(fd, f, td, t, e, o);
}

#undef KESTRAVA_FAULT_STATUS

} // namespace kestrava::FileAccess
