#pragma once
// Mounted volumes: which are there, which one holds a path, how much room it
// has and whether a folder may be written. Everything the system is asked goes
// through a `Volumes::Probe`, so tests can feed in their own mount table.
#include "kit/platform/VolumeProbe.hpp"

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

namespace Volumes {

/// Pseudo and system file systems (proc, tmpfs, overlay, snaps, /boot …);
/// "/" is never hidden.
bool isHidden(const MountEntry& entry);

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
