#pragma once
// What the system tells about mounted volumes: the kernel's mount table
// (/proc/self/mountinfo), statvfs, the file-system labels in
// /dev/disk/by-label and the block devices in /sys, read through a
// `FileAccess::FileSystem` and gathered in a `Volumes::Probe` that tests can
// replace piece by piece.
#include "kit/platform/FileAccess.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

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
/// live system; a test copies it and replaces what it needs, or reads
/// through a file system of its own with `fileSystemProbe`.
struct Probe {
    std::function<std::vector<MountEntry>()> mountTable;
    std::function<std::optional<FileAccess::VolumeSpace>(const std::string& path)> space;
    /// The file-system label of a mounted device, absent when it has none.
    std::function<std::optional<std::string>(const MountEntry&)> label;
    /// Absent when the volume is not on a known block device.
    std::function<std::optional<DeviceFlags>(const MountEntry&)> deviceFlags;
    std::function<bool(const std::string& path)> isWritable;
};
/// Answers every question by reading through `fileSystem`, which must
/// outlive the probe: /proc/self/mountinfo, statvfs, the device nodes in
/// /dev/disk/by-label, and the flags below /sys/dev/block.
Probe fileSystemProbe(FileAccess::FileSystem& fileSystem);
/// `fileSystemProbe` of the live file system.
const Probe& systemProbe();

/// Lines that cannot be read are left out; "\040"-style escapes are undone.
std::vector<MountEntry> parseMountInfo(std::string_view text);

/// Undoes udev's "\x20" escapes in /dev/disk/by-label names.
std::string unescapeLabel(std::string_view name);

} // namespace Volumes
} // namespace kestrava
