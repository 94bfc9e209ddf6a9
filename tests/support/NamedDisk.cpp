/*
 * Answers the look-ups that identify a drive so that one fixed UUID leads to the device holding a
 * real path. The constructor takes the device number with stat; listing the folder gives the UUID,
 * and following its link gives that number. Other look-ups reach the wrapped file system, but
 * udev's data reads as missing.
 */
#include "support/NamedDisk.hpp"

#include "kit/base/Paths.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kestrava::test {

namespace {
constexpr std::string_view kFolder = "/dev/disk/by-uuid";
}

NamedDisk::NamedDisk(const std::string& onIt, FileAccess::FileSystem& inner) : FileSystemWrapper(inner) {
    struct stat st {};
    // If stat fails, the number stays 0.
    if (::stat(onIt.c_str(), &st) == 0)
        m_device = st.st_dev;
}

FileAccess::Result<std::vector<std::string>> NamedDisk::listDirectory(const std::string& path) {
    if (path != kFolder)
        return FileSystemWrapper::listDirectory(path);
    return std::vector<std::string>{kUuid};
}

std::optional<FileAccess::ResourceValues> NamedDisk::resourceValuesFollowingLinks(const std::string& path) {
    if (path != std::string(kFolder) + "/" + kUuid)
        return FileSystemWrapper::resourceValuesFollowingLinks(path);
    FileAccess::ResourceValues node;
    node.blockDevice = m_device;
    return node;
}

FileAccess::Result<std::string> NamedDisk::readFile(const std::string& path) {
    if (Paths::isSameOrInside(path, "/run/udev"))
        return FileAccess::Status::failure(ENOENT);
    return FileSystemWrapper::readFile(path);
}

} // namespace kestrava::test
