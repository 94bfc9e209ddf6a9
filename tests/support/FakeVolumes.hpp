#pragma once
// Volumes as the tests need them on one temporary folder: folders whose names
// fold letter case, as FAT, exFAT and NTFS compare them, a folder shown at
// a second place, as a bind mount shows it, and a system where only the links
// in /dev/disk/by-uuid name file systems.
#include "kit/platform/FileAccess.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrava::test {

// The real file system, with the places given changed as described; the
// look-ups by path see them (lstat, stat, listing, realpath, opening a folder).
class FakeVolumes : public FileAccess::FileSystemWrapper {
  public:
    FakeVolumes() : FileSystemWrapper(FileAccess::real()) {}

    // Below `volume`, a name spelled in another letter case leads to the entry
    // the folder lists. With `nodePerSpelling` such a spelling reports an inode
    // of its own, as FUSE drivers (exfat-fuse) do.
    void foldCase(std::string volume, bool nodePerSpelling = false) {
        m_folding.emplace_back(std::move(volume), nodePerSpelling);
    }
    // `mountPoint` shows `folder`: same entries, same identities, and its
    // own path when resolved.
    void bind(std::string folder, std::string mountPoint) {
        m_binds.emplace_back(std::move(folder), std::move(mountPoint));
    }

    bool exists(const std::string& p) override;
    bool folderExists(const std::string& p) override;
    std::optional<FileAccess::ResourceValues> resourceValues(const std::string& p) override;
    std::optional<FileAccess::ResourceValues> resourceValuesFollowingLinks(const std::string& p) override;
    FileAccess::Result<std::vector<std::string>> listDirectory(const std::string& p) override;
    FileAccess::Result<std::string> resolvedPath(const std::string& p) override;
    FileAccess::Result<FileAccess::OpenFolder> openFolder(const std::string& p) override;

  private:
    // The path on the real disk, and whether a name on it was spelled in another case.
    std::pair<std::string, bool> onDisk(const std::string& path);
    std::optional<FileAccess::ResourceValues> spelled(std::optional<FileAccess::ResourceValues> values,
                                                      const std::string& path);

    std::vector<std::pair<std::string, bool>> m_folding;
    std::vector<std::pair<std::string, std::string>> m_binds;
};

// The real file system where nothing but /dev/disk/by-uuid tells a file
// system's UUID, so a test that fakes that folder decides alone: udev's
// database, the devices' superblocks and statfs cannot be read, as in a
// container without them.
class UuidsOnlyByLink : public FileAccess::FileSystemWrapper {
  public:
    UuidsOnlyByLink() : FileSystemWrapper(FileAccess::real()) {}

    FileAccess::Result<std::string> readFile(const std::string& p) override;
    std::optional<FileAccess::FileSystemFacts> fileSystemFacts(const std::string&) override { return {}; }
    std::optional<std::string> deviceFileSystemUUID(const std::string&) override { return {}; }
};

// The real disk, with /dev/disk/by-uuid as the test names it: each UUID
// leads to the block device with the given number; nothing else names one.
struct NamedFileSystems : UuidsOnlyByLink {
    std::map<std::string, std::uint64_t> byUuid;

    FileAccess::Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    std::optional<FileAccess::ResourceValues> resourceValuesFollowingLinks(const std::string& path) override;
};

/// A private mount namespace for the process, so that what the tests mount
/// goes with it; false where the system permits none.
bool ownMountNamespace();

/// What a shell command prints, without its last line breaks; empty when it
/// fails.
std::string commandOutput(const std::string& command);

} // namespace kestrava::test
