#pragma once
// The real file system with /dev/disk/by-uuid naming the file system a test's
// temporary folder lies on, as udev names a drive: a run records it, and
// undo finds the drive proven the run's.
#include "kit/platform/FileAccess.hpp"

#include <cstdint>
#include <string>

namespace kestrava::test {

class NamedDisk : public FileAccess::FileSystemWrapper {
  public:
    static constexpr const char* kUuid = "7E57-D15C";

    /// Names the file system that holds `onIt`.
    explicit NamedDisk(const std::string& onIt, FileAccess::FileSystem& inner = FileAccess::real());

    FileAccess::Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    std::optional<FileAccess::ResourceValues> resourceValuesFollowingLinks(const std::string& path) override;
    // Only the link names the drive: no udev data, no probe, no file-system id.
    FileAccess::Result<std::string> readFile(const std::string& path) override;
    std::optional<FileAccess::FileSystemFacts> fileSystemFacts(const std::string&) override { return {}; }
    std::optional<std::string> deviceFileSystemUUID(const std::string&) override { return {}; }

  private:
    std::uint64_t m_device = 0;
};

} // namespace kestrava::test
