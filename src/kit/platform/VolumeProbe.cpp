// The system's answers about volumes: the mount table, labels and block
// device flags read from /proc, /dev and /sys through a file system.
#include "kit/platform/VolumeProbe.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <charconv>
#include <sys/sysmacros.h>
#include <sys/types.h>

namespace kestrava {
namespace Volumes {

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash as "\ooo".
std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            out +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        std::size_t space = line.find(' ');
        if (space != 0)
            fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            break;
        line.remove_prefix(space + 1);
    }
    return fields;
}

std::optional<MountEntry> parseLine(std::string_view line) {
    auto fields = splitFields(line);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 10 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4)
        return std::nullopt;
    MountEntry e;
    std::string_view device = fields[2];
    std::size_t colon = device.find(':');
    if (colon == std::string_view::npos ||
        std::from_chars(device.data(), device.data() + colon, e.major).ec != std::errc() ||
        std::from_chars(device.data() + colon + 1, device.data() + device.size(), e.minor).ec != std::errc())
        return std::nullopt;
    e.root = unescapeOctal(fields[3]);
    e.mountPoint = unescapeOctal(fields[4]);
    e.options = std::string(fields[5]);
    e.fsType = unescapeOctal(dash[1]);
    e.source = unescapeOctal(dash[2]);
    e.superOptions = std::string(dash[3]);
    if (e.mountPoint.empty() || e.mountPoint.front() != '/')
        return std::nullopt;
    return e;
}

// The block device behind a mount: the source's device node when it is one
// (btrfs reports an anonymous device number in the table), else the table's.
std::optional<dev_t> blockDevice(FileAccess::FileSystem& fs, const MountEntry& e) {
    if (e.source.rfind("/dev/", 0) == 0) {
        if (auto node = fs.resourceValuesFollowingLinks(e.source); node && node->blockDevice)
            return static_cast<dev_t>(*node->blockDevice);
    }
    if (e.major == 0)
        return std::nullopt;
    return makedev(e.major, e.minor);
}

std::optional<std::string> readSmallFile(FileAccess::FileSystem& fs, const std::string& path) {
    auto bytes = fs.readFile(path);
    if (!bytes)
        return std::nullopt;
    return Text::trim(*bytes);
}

std::optional<std::string> label(FileAccess::FileSystem& fs, const MountEntry& e) {
    auto device = blockDevice(fs, e);
    if (!device)
        return std::nullopt;
    const std::string folder = "/dev/disk/by-label";
    auto names = fs.listDirectory(folder);
    if (!names)
        return std::nullopt;
    for (const auto& name : *names) {
        auto node = fs.resourceValuesFollowingLinks(folder + "/" + name);
        if (node && node->blockDevice == static_cast<std::uint64_t>(*device))
            return unescapeLabel(name);
    }
    return std::nullopt;
}

std::optional<DeviceFlags> deviceFlags(FileAccess::FileSystem& fs, const MountEntry& e) {
    auto device = blockDevice(fs, e);
    if (!device)
        return std::nullopt;
    auto sysPath = fs.resolvedPath("/sys/dev/block/" + std::to_string(major(*device)) + ":" +
                                   std::to_string(minor(*device)));
    if (!sysPath)
        return std::nullopt;
    // A partition has no "removable" of its own; its disk is the parent folder.
    auto removable = readSmallFile(fs, *sysPath + "/removable");
    if (!removable)
        removable = readSmallFile(fs, Paths::parent(*sysPath) + "/removable");
    DeviceFlags flags;
    flags.isRemovable = removable && *removable == "1";
    flags.isUSB = sysPath->find("/usb") != std::string::npos;
    return flags;
}

std::vector<MountEntry> mountTable(FileAccess::FileSystem& fs) {
    auto text = fs.readFile("/proc/self/mountinfo");
    return text ? parseMountInfo(*text) : std::vector<MountEntry>{};
}

// The name of the link in /dev/disk/by-uuid that leads to the block device.
std::optional<std::string> uuidOfBlockDevice(FileAccess::FileSystem& fs, std::uint64_t device) {
    const std::string folder = "/dev/disk/by-uuid";
    auto names = fs.listDirectory(folder);
    if (!names)
        return std::nullopt;
    for (const auto& name : *names) {
        auto node = fs.resourceValuesFollowingLinks(folder + "/" + name);
        if (node && node->blockDevice == device)
            return unescapeLabel(name);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> fileSystemUUID(FileAccess::FileSystem& fs, std::uint64_t device) {
    if (auto uuid = uuidOfBlockDevice(fs, device))
        return uuid;
    // btrfs and FUSE drives give their files a device number of their own;
    // the mount with that number names the block device as its source.
    for (const MountEntry& entry : mountTable(fs)) {
        if (makedev(entry.major, entry.minor) != device)
            continue;
        auto block = blockDevice(fs, entry);
        if (block && *block != device)
            return uuidOfBlockDevice(fs, *block);
    }
    return std::nullopt;
}

std::optional<std::string> fileSystemUUIDAt(FileAccess::FileSystem& fs, const std::string& path) {
    auto values = fs.resourceValuesFollowingLinks(path);
    if (!values)
        return std::nullopt;
    return fileSystemUUID(fs, values->device);
}

bool keepsInodeNumbers(FileAccess::FileSystem& fs, std::uint64_t device) {
    for (const MountEntry& entry : mountTable(fs)) {
        if (makedev(entry.major, entry.minor) != device)
            continue;
        const std::string& type = entry.fsType;
        return !(type == "vfat" || type == "msdos" || type == "exfat" || type.rfind("fuse", 0) == 0);
    }
    return true;
}

Probe fileSystemProbe(FileAccess::FileSystem& fileSystem) {
    FileAccess::FileSystem* fs = &fileSystem;
    return Probe{
        [fs] { return mountTable(*fs); },
        [fs](const std::string& path) { return fs->volumeSpace(path); },
        [fs](const MountEntry& e) { return label(*fs, e); },
        [fs](const MountEntry& e) { return deviceFlags(*fs, e); },
        [fs](const std::string& path) { return fs->isWritable(path); },
    };
}

const Probe& systemProbe() {
    static const Probe probe = fileSystemProbe(FileAccess::real());
    return probe;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        if (auto e = parseLine(text.substr(0, newline)))
            entries.push_back(std::move(*e));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return entries;
}

std::string unescapeLabel(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned value = 0;
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16).ptr == name.data() + i + 4) {
            out += static_cast<char>(value);
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

} // namespace Volumes
} // namespace kestrava
