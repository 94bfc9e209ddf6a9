// Volumes from the kernel's mount table, statvfs and /sys.
#include "kit/sorting/VolumeInfo.hpp"

#include "kit/base/Format.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrava {

// ---------------------------------------------------------------- VolumeInfo

std::string VolumeInfo::id() const {
    return Paths::standardized(url);
}

std::optional<std::int64_t> VolumeInfo::usedBytes() const {
    if (!totalBytes || !freeBytes)
        return std::nullopt;
    return std::max<std::int64_t>(*totalBytes - *freeBytes, 0);
}

double VolumeInfo::usedFraction() const {
    if (!totalBytes || *totalBytes <= 0 || !freeBytes)
        return 0.0;
    return std::min(1.0, static_cast<double>(*usedBytes()) / static_cast<double>(*totalBytes));
}

std::string VolumeInfo::kindLabel() const {
    if (isRemovable)
        return "Wechselmedium";
    return isInternal ? "Intern" : "Extern";
}

std::string VolumeInfo::freeLabel() const {
    if (!freeBytes)
        return "Speicher unbekannt";
    return Format::bytes(*freeBytes) + " frei";
}

namespace Volumes {

namespace {

constexpr std::array kPseudoTypes = {
    "autofs",     "binfmt_misc", "bpf",           "cgroup",    "cgroup2", "configfs",
    "debugfs",    "devpts",      "devtmpfs",      "efivarfs",  "fusectl", "fuse.gvfsd-fuse",
    "fuse.lxcfs", "fuse.portal", "fuse.snapfuse", "hugetlbfs", "mqueue",  "nfsd",
    "nsfs",       "overlay",     "proc",          "pstore",    "ramfs",   "rpc_pipefs",
    "securityfs", "selinuxfs",   "squashfs",      "sysfs",     "tmpfs",   "tracefs",
};
// System places whose mounts are no user's volumes.
constexpr std::array kSystemFolders = {"/boot", "/dev",  "/efi", "/proc",
                                       "/run",  "/snap", "/sys", "/var/lib/snapd"};
// Removable media mounted by the desktop live here, below /run.
constexpr std::array kMediaFolders = {"/run/media"};
constexpr std::array kNetworkTypes = {
    "9p",         "afs",         "ceph",       "cifs",      "davfs",
    "fuse.davfs", "fuse.rclone", "fuse.sshfs", "glusterfs", "fuse.glusterfs",
    "ncpfs",      "nfs",         "nfs4",       "smb3",      "smbfs",
};

template <class Array> bool contains(const Array& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <class Array> bool isBelowAny(const Array& folders, std::string_view path) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](std::string_view folder) { return Paths::isSameOrInside(path, folder); });
}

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

bool hasOption(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        if (options.substr(0, comma) == wanted)
            return true;
        if (comma == std::string_view::npos)
            break;
        options.remove_prefix(comma + 1);
    }
    return false;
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
std::optional<dev_t> blockDevice(const MountEntry& e) {
    struct stat st {};
    if (e.source.rfind("/dev/", 0) == 0 && ::stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return st.st_rdev;
    if (e.major == 0)
        return std::nullopt;
    return makedev(e.major, e.minor);
}

std::optional<std::string> readSmallFile(const std::string& path) {
    auto bytes = FileAccess::real().readFile(path);
    if (!bytes)
        return std::nullopt;
    return Text::trim(*bytes);
}

std::optional<std::string> systemLabel(const MountEntry& e) {
    auto device = blockDevice(e);
    if (!device)
        return std::nullopt;
    const std::string folder = "/dev/disk/by-label";
    auto names = FileAccess::real().listDirectory(folder);
    if (!names)
        return std::nullopt;
    for (const auto& name : *names) {
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == *device)
            return unescapeLabel(name);
    }
    return std::nullopt;
}

std::optional<DeviceFlags> systemDeviceFlags(const MountEntry& e) {
    auto device = blockDevice(e);
    if (!device)
        return std::nullopt;
    std::string link =
        "/sys/dev/block/" + std::to_string(major(*device)) + ":" + std::to_string(minor(*device));
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved))
        return std::nullopt;
    std::string sysPath = resolved;
    // A partition has no "removable" of its own; its disk is the parent folder.
    auto removable = readSmallFile(sysPath + "/removable");
    if (!removable)
        removable = readSmallFile(Paths::parent(sysPath) + "/removable");
    DeviceFlags flags;
    flags.isRemovable = removable && *removable == "1";
    flags.isUSB = sysPath.find("/usb") != std::string::npos;
    return flags;
}

std::vector<MountEntry> systemMountTable() {
    auto text = FileAccess::real().readFile("/proc/self/mountinfo");
    return text ? parseMountInfo(*text) : std::vector<MountEntry>{};
}

// The entry mounted last at a mount point is the one in view.
const MountEntry* entryAt(const std::vector<MountEntry>& table, const std::string& mountPoint) {
    const MountEntry* found = nullptr;
    for (const auto& e : table) {
        if (e.mountPoint == mountPoint)
            found = &e;
    }
    return found;
}

std::optional<VolumeInfo> describe(const std::string& root, const MountEntry* entry, const Probe& probe) {
    auto space = probe.space(root);
    if (!space)
        return std::nullopt;
    VolumeInfo v;
    v.url = root;
    std::optional<std::string> label = entry ? probe.label(*entry) : std::nullopt;
    if (label && !label->empty())
        v.name = *label;
    else
        v.name = root == "/" ? "Systemlaufwerk" : Paths::lastComponent(root);
    v.totalBytes = space->totalBytes;
    v.freeBytes = space->availableBytes;
    auto flags = entry ? probe.deviceFlags(*entry) : std::nullopt;
    v.isRemovable = flags && flags->isRemovable;
    v.isInternal = flags ? !flags->isRemovable && !flags->isUSB : root == "/";
    v.isReadOnly = space->isReadOnly || (entry && hasOption(entry->options, "ro"));
    v.isLocal = !entry || !contains(kNetworkTypes, entry->fsType);
    return v;
}

} // namespace

const Probe& systemProbe() {
    static const Probe probe{
        systemMountTable,
        [](const std::string& path) { return FileAccess::real().volumeSpace(path); },
        systemLabel,
        systemDeviceFlags,
        [](const std::string& path) { return FileAccess::real().isWritable(path); },
    };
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

bool isHidden(const MountEntry& e) {
    if (e.mountPoint == "/")
        return false;
    if (contains(kPseudoTypes, e.fsType))
        return true;
    return isBelowAny(kSystemFolders, e.mountPoint) && !isBelowAny(kMediaFolders, e.mountPoint);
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

std::string volumeRoot(const std::string& path, const std::vector<MountEntry>& table) {
    std::string standardized = Paths::standardized(path);
    std::string best = "/";
    for (const auto& e : table) {
        if (e.mountPoint.size() > best.size() && Paths::isSameOrInside(standardized, e.mountPoint))
            best = e.mountPoint;
    }
    return best;
}

std::string volumeRoot(const std::string& path, const Probe& probe) {
    return volumeRoot(path, probe.mountTable());
}

std::optional<VolumeInfo> info(const std::string& path, const Probe& probe) {
    auto table = probe.mountTable();
    std::string root = volumeRoot(path, table);
    return describe(root, entryAt(table, root), probe);
}

std::vector<VolumeInfo> mounted(const Probe& probe) {
    auto table = probe.mountTable();
    std::vector<VolumeInfo> volumes;
    std::set<std::string> seen;
    for (const auto& e : table) {
        if (isHidden(e) || !seen.insert(e.mountPoint).second)
            continue;
        if (auto v = describe(e.mountPoint, entryAt(table, e.mountPoint), probe))
            volumes.push_back(std::move(*v));
    }
    std::stable_sort(volumes.begin(), volumes.end(), [](const VolumeInfo& a, const VolumeInfo& b) {
        if (a.isInternal != b.isInternal)
            return a.isInternal;
        return Text::localizedStandardCompare(a.name, b.name) < 0;
    });
    return volumes;
}

std::optional<std::int64_t> freeBytes(const std::string& path, const Probe& probe) {
    // The folder to be written may not exist yet: measure the nearest folder
    // that does, but never above the volume's root.
    std::string current = Paths::standardized(path);
    std::string root = volumeRoot(current, probe);
    for (;;) {
        if (auto space = probe.space(current))
            return space->availableBytes;
        if (current == root || current == "/")
            return std::nullopt;
        current = Paths::parent(current);
    }
}

bool isWritable(const std::string& path, const Probe& probe) {
    return probe.isWritable(Paths::standardized(path));
}

} // namespace Volumes
} // namespace kestrava
