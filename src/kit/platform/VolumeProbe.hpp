#pragma once
// What the system tells about mounted volumes: the kernel's mount table
// (/proc/self/mountinfo), statvfs and statfs, the file-system labels and
// UUIDs in /dev/disk, udev's database and the block devices in /sys, read through a
// `FileAccess::FileSystem` and gathered in a `Volumes::Probe` that tests can
// replace piece by piece.
#include "kit/platform/FileAccess.hpp"

#include <cstdint>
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

/// The UUID of the file system with the device number `device` (an
/// st_dev), read wherever the system tells it: the link in /dev/disk/by-uuid
/// to its block device, udev's database in /run/udev/data, the superblock on
/// the block device (libblkid, where it can be read), a mount source naming
/// the UUID ("UUID=…", /dev/disk/by-uuid/…), and last, for ext2/3/4 and
/// btrfs, whose statfs id the kernel derives from their UUID, "fsid:" and
/// that id in hex (never equal to a UUID another way reads). The block device
/// is the mount's with that number in the mount table or, where the table
/// shows none (btrfs subvolumes), the mount holding `pathOnIt`. On btrfs
/// ":subvol=" and the id of the subvolume holding `pathOnIt` follow, so a
/// snapshot or another subvolume is never taken for this one; without it no
/// UUID is given. `pathOnIt` is a path on that file system, statted to be
/// sure (absent when it lies elsewhere); empty, only the device number
/// speaks. Read through `fileSystem`. Absent when the system names none
/// (tmpfs, overlay, a network share) or nothing can be read.
std::optional<std::string> fileSystemUUID(FileAccess::FileSystem& fileSystem, std::uint64_t device,
                                          const std::string& pathOnIt);
/// `fileSystemUUID` of the file system that holds `path` (links followed);
/// absent when nothing is there.
std::optional<std::string> fileSystemUUIDAt(FileAccess::FileSystem& fileSystem, const std::string& path);

/// Whether the file system with the device number `device` gives its files
/// the same inode numbers at every mount: not FAT, exFAT and FUSE drives,
/// which number them anew; any other, and one the mount table does not name
/// (btrfs subvolumes, whose device numbers it never shows).
bool keepsInodeNumbers(FileAccess::FileSystem& fileSystem, std::uint64_t device);

/// Lines that cannot be read are left out; "\040"-style escapes are undone.
std::vector<MountEntry> parseMountInfo(std::string_view text);

/// Undoes udev's "\x20" escapes in /dev/disk/by-label names.
std::string unescapeLabel(std::string_view name);

} // namespace Volumes
} // namespace kestrava
