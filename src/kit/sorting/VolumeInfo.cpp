// Volumes from what the probe reads: which are shown, their names, kinds and
// capacities, and the volume that holds a path.
#include "kit/sorting/VolumeInfo.hpp"

#include "kit/base/Format.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace kestrava {

// ---------------------------------------------------------------- VolumeInfo

std::string VolumeInfo::id() const {
    return Paths::standardized(url);
}

std::optional<std::int64_t> VolumeInfo::usedBytes() const {
    if (!totalBytes || !freeBytes)
        return std::nullopt;
    // A free count above the total, say 120 of 100 bytes, gives 0 here instead of -20.
    return std::max<std::int64_t>(*totalBytes - *freeBytes, 0);
}

double VolumeInfo::usedFraction() const {
    // This check also covers the dereference of `usedBytes()` below, which is empty unless both
    // counts are known, and it keeps the division away from a zero total.
    if (!totalBytes || *totalBytes <= 0 || !freeBytes)
        return 0.0;
    // With 200 bytes in total and 50 free this is 150 / 200 = 0.75. `usedBytes()` already stops at
    // 0, so only the upper end needs a cap, which a negative free count would pass.
    return std::min(1.0, static_cast<double>(*usedBytes()) / static_cast<double>(*totalBytes));
}

std::string VolumeInfo::kindLabel() const {
    // Removable is tested first, so it wins even if `isInternal` is set as well.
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

// `value` is a string_view, so the literals in the lists are compared by content, not by pointer.
// Only a full match counts.
template <class Array> bool contains(const Array& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <class Array> bool isBelowAny(const Array& folders, std::string_view path) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](std::string_view folder) { return Paths::isSameOrInside(path, folder); });
}

// Compares whole comma-separated options: looking for "ro" in "rw,errors=remount-ro" tests "rw",
// then "errors=remount-ro", and returns false, where a plain substring search would wrongly match.
bool hasOption(std::string_view options, std::string_view wanted) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        // For the last option `comma` is npos, and `substr` then takes all that is left.
        if (options.substr(0, comma) == wanted)
            return true;
        if (comma == std::string_view::npos)
            break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// The entry mounted last at a mount point is the one in view.
const MountEntry* entryAt(const std::vector<MountEntry>& table, const std::string& mountPoint) {
    // The loop runs to the end on purpose, since a later match must replace an earlier one. The
    // result points into `table` and is valid only as long as that vector lives unchanged; it is
    // null when no entry matches.
    const MountEntry* found = nullptr;
    for (const auto& e : table) {
        if (e.mountPoint == mountPoint)
            found = &e;
    }
    return found;
}

// `entry` may be null. Label and device flags are then not asked for, and the volume counts as
// local.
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
    // Without device flags only "/" counts as internal. A USB disk that is not flagged removable
    // is neither internal nor removable, so its label reads "Extern".
    v.isInternal = flags ? !flags->isRemovable && !flags->isUSB : root == "/";
    v.isReadOnly = space->isReadOnly || (entry && hasOption(entry->options, "ro"));
    v.isLocal = !entry || !contains(kNetworkTypes, entry->fsType);
    return v;
}

} // namespace

bool isHidden(const MountEntry& e) {
    // Has to come before the type check: a root file system of type "overlay" would otherwise be
    // hidden.
    if (e.mountPoint == "/")
        return false;
    if (contains(kPseudoTypes, e.fsType))
        return true;
    // "/run/media/anna/stick" lies below "/run" but stays visible through the media exception,
    // while "/run/other" is hidden.
    return isBelowAny(kSystemFolders, e.mountPoint) && !isBelowAny(kMediaFolders, e.mountPoint);
}

std::string volumeRoot(const std::string& path, const std::vector<MountEntry>& table) {
    std::string standardized = Paths::standardized(path);
    std::string best = "/";
    for (const auto& e : table) {
        // For "/home/a/x" and mounts at "/" and "/home" the result is "/home", in whatever order
        // the table lists them.
        if (e.mountPoint.size() > best.size() && Paths::isSameOrInside(standardized, e.mountPoint))
            best = e.mountPoint;
    }
    return best;
}

std::string volumeRoot(const std::string& path, const Probe& probe) {
    return volumeRoot(path, probe.mountTable());
}

std::optional<VolumeInfo> info(const std::string& path, const Probe& probe) {
    // The table is read once and kept in a local, so the root and its entry come from the same
    // state and the entry pointer stays valid during `describe`.
    auto table = probe.mountTable();
    std::string root = volumeRoot(path, table);
    return describe(root, entryAt(table, root), probe);
}

std::vector<VolumeInfo> mounted(const Probe& probe) {
    auto table = probe.mountTable();
    std::vector<VolumeInfo> volumes;
    std::set<std::string> seen;
    for (const auto& e : table) {
        // Hidden entries are dropped before `seen` is touched, so they don't block a visible entry
        // at the same mount point.
        if (isHidden(e) || !seen.insert(e.mountPoint).second)
            continue;
        // Describes the last entry at this mount point, which need not be `e`; volumes without
        // capacities are left out.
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
        // With the root at "/mnt/disk", "/mnt/disk/new/sub" is tried first, then "/mnt/disk/new",
        // then "/mnt/disk"; if that fails too, the answer is empty rather than the free space of
        // the drive above it.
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
