#pragma once
// Mounted volumes: which are there, which one holds a path, how much room it
// has and whether a folder may be written. Read from the kernel's mount table
// (/proc/self/mountinfo), statvfs and the block devices in /sys; everything
// the system is asked goes through a `Volumes::Probe`, so tests can feed in
// their own mount table.
#include "kit/platform/FileAccess.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

/// One mounted volume.
struct VolumeInfo {
    std::string url;  ///< root folder (the mount point)
    std::string name; ///< label, else "Systemlaufwerk" at "/", else the folder name
    std::optional<std::int64_t> totalBytes;
    std::optional<std::int64_t> freeBytes; ///< bytes an unprivileged user may still write
    bool isInternal = false;
    bool isRemovable = false;
    bool isReadOnly = false;
    bool isLocal = true;
    bool operator==(const VolumeInfo&) const = default;

    /// Standardized path of `url`; the identity of the volume.
    std::string id() const;
    /// total − free, at least 0, when both are known.
    std::optional<std::int64_t> usedBytes() const;
    /// used / total in 0…1 when total > 0 and free is known; else 0.
    double usedFraction() const;
    /// "Wechselmedium", "Intern" or "Extern".
    std::string kindLabel() const;
    /// "Speicher unbekannt", or the free bytes + " frei".
    std::string freeLabel() const;
};

/// One line of /proc/self/mountinfo, texts unescaped.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root; ///< folder of the file system mounted here ("/" unless a bind mount)
    std::string mountPoint;
    std::string options; ///< per-mount options ("rw,nosuid,…")
    std::string fsType;
    std::string source; ///< e.g. "/dev/sdb1", "server:/export"
    std::string superOptions;
    bool operator==(const MountEntry&) const = default;
};

namespace Volumes {

/// What a block device says about itself.
struct DeviceFlags {
    bool isRemovable = false;
    bool isUSB = false;
};

/// Where the volume questions are answered from. `systemProbe()` reads the
/// live system; a test copies it and replaces what it needs.
struct Probe {
    std::function<std::vector<MountEntry>()> mountTable;
    std::function<std::optional<FileAccess::VolumeSpace>(const std::string& path)> space;
    /// The file-system label of a mounted device, absent when it has none.
    std::function<std::optional<std::string>(const MountEntry&)> label;
    /// Absent when the volume is not on a known block device.
    std::function<std::optional<DeviceFlags>(const MountEntry&)> deviceFlags;
    std::function<bool(const std::string& path)> isWritable;
};
const Probe& systemProbe();

/// Lines that cannot be read are left out; "\040"-style escapes are undone.
std::vector<MountEntry> parseMountInfo(std::string_view text);
/// Pseudo and system file systems (proc, tmpfs, overlay, snaps, /boot …);
/// "/" is never hidden.
bool isHidden(const MountEntry& entry);
/// Undoes udev's "\x20" escapes in /dev/disk/by-label names.
std::string unescapeLabel(std::string_view name);

/// The visible volumes, deduplicated by id: internal ones first, then by the
/// localized standard comparison of their names; equal ones keep table order.
std::vector<VolumeInfo> mounted(const Probe& probe = systemProbe());
/// The volume holding the path; absent when its root gives no capacities.
std::optional<VolumeInfo> info(const std::string& path, const Probe& probe = systemProbe());
/// The longest mount point that is the standardized path or a whole-component
/// prefix of it; "/" when the table names none.
std::string volumeRoot(const std::string& path, const Probe& probe = systemProbe());
std::string volumeRoot(const std::string& path, const std::vector<MountEntry>& table);
/// Free bytes where the path would be written: statvfs of the path's nearest
/// existing folder, so a link to another disk measures that disk. Absent
/// when nothing can be measured.
std::optional<std::int64_t> freeBytes(const std::string& path, const Probe& probe = systemProbe());
/// This process may write at the standardized path; a missing path is not writable.
bool isWritable(const std::string& path, const Probe& probe = systemProbe());

} // namespace Volumes
} // namespace kestrava
