// The system's answers about volumes: the mount table, labels and block
// device flags read from /proc, /dev and /sys through a file system.
#include "kit/platform/VolumeProbe.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <array>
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

std::optional<std::string> readSmallFile(FileAccess::FileSystem& fs, const std::string& path);

// The block device behind a mount: the source's device node when it is one
// (btrfs reports an anonymous device number in the table), its number in
// /sys where a sandbox has no such node, else the table's.
std::optional<dev_t> blockDevice(FileAccess::FileSystem& fs, const MountEntry& e) {
    if (e.source.rfind("/dev/", 0) == 0) {
        if (auto node = fs.resourceValuesFollowingLinks(e.source); node && node->blockDevice)
            return static_cast<dev_t>(*node->blockDevice);
        if (auto numbers = readSmallFile(fs, "/sys/class/block/" + Paths::lastComponent(e.source) + "/dev")) {
            unsigned major = 0, minor = 0;
            const char* end = numbers->data() + numbers->size();
            auto first = std::from_chars(numbers->data(), end, major);
            if (first.ec == std::errc() && first.ptr != end && *first.ptr == ':' &&
                std::from_chars(first.ptr + 1, end, minor).ptr == end)
                return makedev(major, minor);
        }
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

// What udev noted when it probed the block device, where /dev/disk is not
// shown but /run/udev is.
std::optional<std::string> uuidInUdevData(FileAccess::FileSystem& fs, dev_t device) {
    auto data =
        fs.readFile("/run/udev/data/b" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    if (!data)
        return std::nullopt;
    constexpr std::string_view key = "E:ID_FS_UUID=";
    std::string_view rest = *data;
    while (!rest.empty()) {
        const std::size_t newline = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, newline);
        if (line.rfind(key, 0) == 0 && line.size() > key.size())
            return std::string(line.substr(key.size()));
        rest.remove_prefix(std::min(newline + 1, rest.size()));
    }
    return std::nullopt;
}

// A mount made by the UUID itself: "UUID=…" or a link in /dev/disk/by-uuid.
std::optional<std::string> uuidInSource(std::string_view source) {
    for (std::string_view prefix : {std::string_view("UUID="), std::string_view("/dev/disk/by-uuid/")}) {
        if (source.rfind(prefix, 0) == 0 && source.size() > prefix.size() &&
            source.find('/', prefix.size()) == std::string_view::npos)
            return unescapeLabel(source.substr(prefix.size()));
    }
    return std::nullopt;
}

constexpr std::int64_t kBtrfsMagic = 0x9123683E;
constexpr std::int64_t kExtMagic = 0xEF53;
constexpr std::string_view kFsidPrefix = "fsid:";

// ext2/3/4 fill f_fsid from the two halves of their UUID xor-ed, btrfs the
// same and the subvolume's id mixed in. Others do not derive it from a UUID
// (xfs and tmpfs take the device number, FUSE leaves it 0).
bool fsidComesFromUUID(std::int64_t type) {
    return type == kExtMagic || type == kBtrfsMagic;
}

std::string hex32(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return out;
}

// The subvolume btrfs mixed into f_fsid, got back with the UUID the id was
// made from: val[0] ^= id >> 32, val[1] ^= (u32)id on top of the UUID's
// big-endian words 0^2 and 1^3.
std::optional<std::uint64_t> subvolumeFromFsid(std::string_view uuid,
                                               const std::array<std::uint32_t, 2>& id) {
    std::array<std::uint32_t, 4> words{};
    std::size_t digits = 0;
    for (char c : uuid) {
        if (c == '-')
            continue;
        unsigned value = 0;
        if (std::from_chars(&c, &c + 1, value, 16).ec != std::errc() || digits == 32)
            return std::nullopt;
        words[digits / 8] = (words[digits / 8] << 4) | value;
        ++digits;
    }
    if (digits != 32)
        return std::nullopt;
    const std::uint64_t high = id[0] ^ words[0] ^ words[2];
    const std::uint64_t low = id[1] ^ words[1] ^ words[3];
    return (high << 32) | low;
}

// The mount with the file's device number; where the table shows none (btrfs
// gives each subvolume an anonymous number of its own), the mount the path
// lies in: the longest mount point holding it, the later of two at one place.
std::optional<MountEntry> mountOf(FileAccess::FileSystem& fs, std::uint64_t device, const std::string& path) {
    const std::vector<MountEntry> table = mountTable(fs);
    for (const MountEntry& entry : table) {
        if (makedev(entry.major, entry.minor) == device)
            return entry;
    }
    if (path.empty())
        return std::nullopt;
    auto resolved = fs.resolvedPath(path);
    if (!resolved)
        return std::nullopt;
    const MountEntry* found = nullptr;
    for (const MountEntry& entry : table) {
        if (Paths::isSameOrInside(*resolved, entry.mountPoint) &&
            (!found || entry.mountPoint.size() >= found->mountPoint.size()))
            found = &entry;
    }
    return found ? std::optional(*found) : std::nullopt;
}

// The UUID of the file system, asked of every place that can tell it, the
// most common first.
std::optional<std::string> uuidOf(FileAccess::FileSystem& fs, std::uint64_t device,
                                  const std::optional<MountEntry>& entry,
                                  const std::optional<FileAccess::FileSystemFacts>& facts) {
    if (auto uuid = uuidOfBlockDevice(fs, device))
        return uuid;
    if (entry) {
        const auto block = blockDevice(fs, *entry);
        if (block && *block != device) {
            if (auto uuid = uuidOfBlockDevice(fs, *block))
                return uuid;
        }
        if (block) {
            if (auto uuid = uuidInUdevData(fs, *block))
                return uuid;
        }
        if (entry->source.rfind("/dev/", 0) == 0) {
            if (auto uuid = fs.deviceFileSystemUUID(entry->source))
                return uuid;
        }
        if (auto uuid = uuidInSource(entry->source))
            return uuid;
    }
    // Prefixed, so it never equals a UUID that another way reads.
    if (facts && fsidComesFromUUID(facts->type) && (facts->id[0] || facts->id[1]))
        return std::string(kFsidPrefix) + hex32(facts->id[0]) + hex32(facts->id[1]);
    return std::nullopt;
}

} // namespace

std::optional<std::string> fileSystemUUID(FileAccess::FileSystem& fs, std::uint64_t device,
                                          const std::string& pathOnIt) {
    std::optional<FileAccess::FileSystemFacts> facts;
    if (!pathOnIt.empty()) {
        // Another file system at the path now tells nothing of this one.
        auto values = fs.resourceValuesFollowingLinks(pathOnIt);
        if (!values || values->device != device)
            return std::nullopt;
        facts = fs.fileSystemFacts(pathOnIt);
    }
    const auto entry = mountOf(fs, device, pathOnIt);
    auto uuid = uuidOf(fs, device, entry, facts);
    const bool btrfs = facts ? facts->type == kBtrfsMagic : entry && entry->fsType == "btrfs";
    if (!uuid || !btrfs)
        return uuid;
    // Subvolumes and snapshots share the UUID but are other folder trees.
    std::optional<std::uint64_t> subvolume = facts ? facts->subvolume : std::nullopt;
    if (!subvolume && facts && uuid->rfind(kFsidPrefix, 0) != 0)
        subvolume = subvolumeFromFsid(*uuid, facts->id);
    if (subvolume)
        return *uuid + ":subvol=" + std::to_string(*subvolume);
    if (facts && uuid->rfind(kFsidPrefix, 0) == 0)
        return uuid; // f_fsid has the subvolume mixed in already
    return std::nullopt;
}

std::optional<std::string> fileSystemUUIDAt(FileAccess::FileSystem& fs, const std::string& path) {
    auto values = fs.resourceValuesFollowingLinks(path);
    if (!values)
        return std::nullopt;
    return fileSystemUUID(fs, values->device, path);
}

bool keepsInodeNumbers(FileAccess::FileSystem& fs, std::uint64_t device) {
    // btrfs files carry device numbers the table does not show; btrfs keeps
    // its inode numbers, as any file system the table does not name here.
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
