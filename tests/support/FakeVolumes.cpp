// Case-folding volumes and bind mounts, faked on one temporary folder.
#include "support/FakeVolumes.hpp"

#include "kit/base/Paths.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sched.h>
#include <sys/mount.h>

namespace kestrava::test {

namespace {

// The conversion goes byte by byte. The parameter is unsigned because tolower is undefined for
// negative values other than EOF.
std::string folded(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

// Translates a path into the one really on disk, first through the binds and then through the
// folding volumes. The flag says that the path was spelled differently from the disk on a volume
// that tells spellings apart. With /t/a bound to /t/m, "/t/m/x" becomes "/t/a/x".
std::pair<std::string, bool> FakeVolumes::onDisk(const std::string& path) {
    std::string p = Paths::standardized(path);
    // Each bind works on the result of the one before, so a path can pass through several of them.
    for (const auto& [folder, mountPoint] : m_binds) {
        if (Paths::isSameOrInside(p, mountPoint))
            p = folder + p.substr(mountPoint.size());
    }
    bool respelled = false;
    for (const auto& [volume, perSpelling] : m_folding) {
        if (!Paths::isInside(p, volume))
            continue;
        std::string found = volume;
        std::string_view rest = std::string_view(p).substr(volume.size() + 1);
        while (!rest.empty()) {
            // Without a further slash, find returns npos; the minimum turns that into the length
            // of the rest, so the last component is taken whole.
            const std::size_t slash = std::min(rest.find('/'), rest.size());
            const std::string name(rest.substr(0, slash));
            rest.remove_prefix(std::min(slash + 1, rest.size()));
            std::string listed = name;
            // An exact match wins over a folded one. If the folder cannot be listed or nothing
            // matches, the name stays as asked, so a missing file keeps the requested spelling.
            if (auto names = FileSystemWrapper::listDirectory(found);
                names && std::find(names->begin(), names->end(), name) == names->end()) {
                for (const std::string& candidate : *names) {
                    if (folded(candidate) == folded(name)) {
                        listed = candidate;
                        respelled = true;
                        break;
                    }
                }
            }
            found = Paths::join(found, listed);
        }
        return {found, respelled && perSpelling};
    }
    return {p, false};
}

std::optional<FileAccess::ResourceValues>
FakeVolumes::spelled(std::optional<FileAccess::ResourceValues> values, const std::string& path) {
    // Moves the inode for a differing spelling, 1234 to 1001234, so one file on disk looks like
    // two.
    if (values && onDisk(path).second)
        values->inode += 1'000'000;
    return values;
}

bool FakeVolumes::exists(const std::string& p) {
    return FileSystemWrapper::exists(onDisk(p).first);
}

bool FakeVolumes::folderExists(const std::string& p) {
    return FileSystemWrapper::folderExists(onDisk(p).first);
}

std::optional<FileAccess::ResourceValues> FakeVolumes::resourceValues(const std::string& p) {
    return spelled(FileSystemWrapper::resourceValues(onDisk(p).first), p);
}

std::optional<FileAccess::ResourceValues> FakeVolumes::resourceValuesFollowingLinks(const std::string& p) {
    return spelled(FileSystemWrapper::resourceValuesFollowingLinks(onDisk(p).first), p);
}

FileAccess::Result<std::vector<std::string>> FakeVolumes::listDirectory(const std::string& p) {
    return FileSystemWrapper::listDirectory(onDisk(p).first);
}

FileAccess::Result<std::string> FakeVolumes::resolvedPath(const std::string& p) {
    // A bind mount resolves to its own place; a spelling as it was asked for.
    const std::string disk = onDisk(p).first;
    auto resolved = FileSystemWrapper::resolvedPath(disk);
    // The two paths are equal when neither a bind nor a folding changed anything, and then the
    // real answer stands.
    if (!resolved || disk == Paths::standardized(p))
        return resolved;
    return Paths::standardized(p);
}

FileAccess::Result<FileAccess::OpenFolder> FakeVolumes::openFolder(const std::string& p) {
    return FileSystemWrapper::openFolder(onDisk(p).first);
}

// Reading below /run/udev fails as if nothing were there, so a UUID can only be found through the
// links in /dev/disk/by-uuid.
FileAccess::Result<std::string> UuidsOnlyByLink::readFile(const std::string& p) {
    if (Paths::isSameOrInside(p, "/run/udev"))
        return FileAccess::Status::failure(ENOENT);
    return FileSystemWrapper::readFile(p);
}

FileAccess::Result<std::vector<std::string>> NamedFileSystems::listDirectory(const std::string& path) {
    if (path != "/dev/disk/by-uuid")
        return UuidsOnlyByLink::listDirectory(path);
    std::vector<std::string> names;
    for (const auto& named : byUuid)
        names.push_back(named.first);
    return names;
}

std::optional<FileAccess::ResourceValues>
NamedFileSystems::resourceValuesFollowingLinks(const std::string& path) {
    // Only direct children of the UUID folder are faked. The name is looked up in byUuid and
    // yields just a device number, the counterpart of the names listed above.
    if (Paths::parent(path) != "/dev/disk/by-uuid")
        return UuidsOnlyByLink::resourceValuesFollowingLinks(path);
    auto named = byUuid.find(Paths::lastComponent(path));
    if (named == byUuid.end())
        return std::nullopt;
    FileAccess::ResourceValues node;
    node.blockDevice = named->second;
    return node;
}

bool ownMountNamespace() {
    // The static runs this once per process and keeps the answer, since the namespace stays
    // changed. Making every mount private afterwards keeps later mounts from spreading to the rest
    // of the system. Without the needed rights unshare fails and the result is false.
    static const bool own =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        // fgets returns at most 255 characters at a time, so longer lines arrive in pieces and are
        // joined here.
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            text += buffer.data();
        // A command that fails yields an empty text even if it printed something, so a caller
        // cannot tell it from one without output.
        if (::pclose(pipe) != 0)
            return {};
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace kestrava::test
