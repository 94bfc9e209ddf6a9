// Volumes on an injected mount table: which volume holds a path, names,
// flags, order and the texts of the interface.
#include "kit/sorting/VolumeInfo.hpp"

#include "kit/base/Format.hpp"
#include "kit/base/Paths.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kestrava {
namespace {

// A line holds two ids, the device, root, mount point and options, then optional fields up to a
// lone "-", then type, source and super options; "shared:1" may therefore be there or not. Octal
// escapes have exactly three digits: "\\04010" reads as a space and "10", "\\0409" as a space and
// "9". The last line has no separator and must be dropped.
const char* kMountInfo = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                         "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
                         "24 22 0:5 / /dev rw - devtmpfs udev rw,size=100k\n"
                         "25 22 0:30 / /tmp rw - tmpfs tmpfs rw\n"
                         "26 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                         "30 22 8:17 / /media/u/Backup rw,nosuid shared:5 - exfat /dev/sdb1 rw\n"
                         "31 22 8:33 / /media/u/Disk\\04010 ro,nosuid - ext4 /dev/sdc1 ro\n"
                         "32 22 8:49 / /media/u/Disk\\0409 rw - ext4 /dev/sdd1 rw\n"
                         "33 22 0:50 / /mnt/nas rw - nfs4 server:/photos rw\n"
                         "34 22 8:65 / /home/u/Zeta rw - ext4 /dev/sde1 rw\n"
                         "35 22 0:60 / /run/media/u/Stick rw - vfat /dev/sdf1 rw\n"
                         "36 22 0:61 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                         "garbage line\n";

// Answers every question of the probe from fixed data. It is returned by value, so a test can
// replace single functions without changing what other tests see.
Volumes::Probe fakeProbe() {
    Volumes::Probe probe;
    probe.mountTable = [] { return Volumes::parseMountInfo(kMountInfo); };
    probe.space = [](const std::string& path) -> std::optional<FileAccess::VolumeSpace> {
        if (path.rfind("/mnt/nas", 0) == 0)
            return std::nullopt; // a network volume that does not answer
        // Only the volume and its folder Fotos answer here. Asking for Fotos/Doppelte Bilder gives
        // nothing, so freeBytes has to climb one level before it gets its 250.
        if (path.rfind("/media/u/Backup", 0) == 0 && path != "/media/u/Backup" &&
            path != "/media/u/Backup/Fotos")
            return std::nullopt; // folders that do not exist yet
        // The free space differs by volume, 250 on Backup and 600 elsewhere, so a result shows
        // which volume was asked.
        return FileAccess::VolumeSpace{1000, path.rfind("/media/u/Backup", 0) == 0 ? 250 : 600, false};
    };
    // Labels are keyed by the source device. /dev/sda2 and /dev/sdf1 have none, which makes the
    // system volume and Stick take their names from elsewhere.
    probe.label = [](const MountEntry& e) -> std::optional<std::string> {
        static const std::map<std::string, std::string> labels = {{"/dev/sdb1", "Backup 2024"},
                                                                  {"/dev/sdc1", "Disk 10"},
                                                                  {"/dev/sdd1", "Disk 9"},
                                                                  {"/dev/sde1", "Zeta"}};
        auto it = labels.find(e.source);
        return it == labels.end() ? std::nullopt : std::optional(it->second);
    };
    // The second flag alone makes a volume "Extern", both together make it "Wechselmedium", and
    // neither leaves it "Intern", as the test of mounted() expects.
    probe.deviceFlags = [](const MountEntry& e) -> std::optional<Volumes::DeviceFlags> {
        if (e.source == "/dev/sda2" || e.source == "/dev/sde1")
            return Volumes::DeviceFlags{false, false};
        if (e.source == "/dev/sdf1")
            return Volumes::DeviceFlags{true, true};
        // This prefix also matches the sources tested above, so it has to come after them. Sources
        // such as "proc" or "server:/photos" fall through and have no device facts at all.
        if (e.source.rfind("/dev/", 0) == 0)
            return Volumes::DeviceFlags{false, true};
        return std::nullopt;
    };
    // The comparison is exact, so a path with a trailing slash counts as writable only if it is
    // normalised before the probe is asked.
    probe.isWritable = [](const std::string& path) { return path == "/media/u/Backup"; };
    return probe;
}

TEST(VolumesTest, ParsesAndUnescapesTheMountTable) {
    // Two optional fields stand before the "-", so the type cannot be read at a fixed position.
    // The mount point mixes a space (\040) followed by digits, a tab (\011) and a backslash
    // (\134).
    auto table = Volumes::parseMountInfo("31 22 8:33 /sub /media/u/Disk\\04010\\011x\\134y ro,nosuid "
                                         "shared:7 master:2 - ext4 /dev/sd\\040c1 ro,data=x\n"
                                         "broken\n");
    // The line "broken" is skipped without spoiling the one before it. The check is fatal because
    // the lines below index the first entry.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].major, 8u);
    EXPECT_EQ(table[0].minor, 33u);
    EXPECT_EQ(table[0].root, "/sub");
    EXPECT_EQ(table[0].mountPoint, "/media/u/Disk 10\tx\\y");
    EXPECT_EQ(table[0].options, "ro,nosuid");
    EXPECT_EQ(table[0].fsType, "ext4");
    EXPECT_EQ(table[0].source, "/dev/sd c1");
    EXPECT_EQ(table[0].superOptions, "ro,data=x");
    // Labels use hex escapes of exactly two digits: "\\x202024" is a space followed by "2024", and
    // "\\x2F" is a slash.
    EXPECT_EQ(Volumes::unescapeLabel("Backup\\x202024\\x2fA"), "Backup 2024/A");
    // An escape cut short after one digit stays as it is written.
    EXPECT_EQ(Volumes::unescapeLabel("plain\\x2"), "plain\\x2");
}

TEST(VolumesTest, VolumeRootIsTheLongestWholeComponentMountPoint) {
    auto table = Volumes::parseMountInfo(kMountInfo);
    // "/media/u/Back" is a mere text prefix of a mount point, and "/media/u/BackupX" merely begins
    // with one; both must fall back to "/". The ".." has to be resolved before the lookup, or the
    // path would seem to lie in Backup.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/u/Backup/Fotos/2024", "/media/u/Backup"},
        {"/media/u/Backup", "/media/u/Backup"},
        {"/media/u/Backup/", "/media/u/Backup"},
        {"/media/u/Back", "/"},
        {"/media/u/BackupX/a", "/"},
        {"/media/u/Backup/../Disk 10/x", "/media/u/Disk 10"},
        {"/home/u/Bilder", "/"},
        {"/boot/efi/EFI", "/boot/efi"},
        {"/", "/"},
    };
    for (const auto& [path, root] : cases)
        EXPECT_EQ(Volumes::volumeRoot(path, table), root) << path;
    // Even an empty table yields "/", so callers always get a root to work with.
    EXPECT_EQ(Volumes::volumeRoot("/a/b", std::vector<MountEntry>{}), "/");
}

TEST(VolumesTest, InfoNamesFlagsAndFreeSpace) {
    auto probe = fakeProbe();
    auto backup = Volumes::info("/media/u/Backup/Fotos", probe);
    ASSERT_TRUE(backup);
    // The result describes the volume and not the folder asked for: its url is the mount point
    // above Fotos.
    EXPECT_EQ(*backup, (VolumeInfo{"/media/u/Backup", "Backup 2024", 1000, 250, false, false, false, true}));
    EXPECT_EQ(backup->kindLabel(), "Extern");

    // /home/u/Zeta is a mount of its own, but Bilder lies beside it and so belongs to "/". That
    // source has no label, and the system volume still gets its fixed name.
    auto system = Volumes::info("/home/u/Bilder", probe);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->name, "Systemlaufwerk");
    EXPECT_TRUE(system->isInternal);

    // The table mounts this volume with "ro", and its mount point is found only once the escaped
    // space has been decoded.
    auto disk10 = Volumes::info("/media/u/Disk 10", probe);
    ASSERT_TRUE(disk10);
    EXPECT_TRUE(disk10->isReadOnly);

    // The mount is in the table, but its space is unknown, and that alone leaves info without a
    // result.
    EXPECT_FALSE(Volumes::info("/mnt/nas/x", probe));

    // Without a label: the folder name; without device facts: internal only at "/".
    probe.label = [](const MountEntry&) { return std::optional<std::string>(); };
    probe.deviceFlags = [](const MountEntry&) { return std::optional<Volumes::DeviceFlags>(); };
    EXPECT_EQ(Volumes::info("/media/u/Backup", probe)->name, "Backup");
    EXPECT_FALSE(Volumes::info("/media/u/Backup", probe)->isInternal);
    EXPECT_EQ(Volumes::info("/", probe)->name, "Systemlaufwerk");
    EXPECT_TRUE(Volumes::info("/", probe)->isInternal);

    // Free space where a not yet existing folder would be written, never above its volume.
    EXPECT_EQ(Volumes::freeBytes("/media/u/Backup/Fotos/Doppelte Bilder", probe), 250);
    EXPECT_EQ(Volumes::freeBytes("/home/u", probe), 600);
    // Climbing beyond /mnt/nas would reach "/" and report its 600 bytes for a folder that would
    // never be written there.
    EXPECT_EQ(Volumes::freeBytes("/mnt/nas/Doppelte Bilder", probe), std::nullopt);

    EXPECT_TRUE(Volumes::isWritable("/media/u/Backup/", probe));
    EXPECT_FALSE(Volumes::isWritable("/media/u", probe));
}

TEST(VolumesTest, MountedListsVisibleVolumesInternalFirstThenByName) {
    auto probe = fakeProbe();
    std::vector<std::string> names;
    for (const auto& v : Volumes::mounted(probe))
        names.push_back(v.name + " (" + v.kindLabel() + ")");
    // Zeta comes before Backup because internal volumes go first, and Disk 9 before Disk 10
    // because digits compare as numbers. Stick has no label and shows its folder name. The mounts
    // at /proc, /dev, /tmp, /boot/efi and the gvfs folder are left out, as is the network volume
    // that reports no space.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Systemlaufwerk (Intern)", "Zeta (Intern)", "Backup 2024 (Extern)",
                                        "Disk 9 (Extern)", "Disk 10 (Extern)", "Stick (Wechselmedium)"}));
}

TEST(VolumesTest, DerivedValuesAndTexts) {
    struct Case {
        std::optional<std::int64_t> total, free;
        std::optional<std::int64_t> used;
        double fraction;
    };
    // Used is total minus free, 1000 - 250 = 750, and the fraction 750 / 1000 = 0.75. A total of 0
    // must not be divided by, one missing value leaves used unknown, and free space above the
    // total gives 0 instead of 100 - 300 = -200.
    const Case cases[] = {
        {1000, 250, 750, 0.75},
        {0, 0, 0, 0.0},
        {std::nullopt, 5, std::nullopt, 0.0},
        {1000, std::nullopt, std::nullopt, 0.0},
        {100, 300, 0, 0.0},
    };
    for (const auto& c : cases) {
        VolumeInfo v{"/x", "x", c.total, c.free, false, false, false, true};
        EXPECT_EQ(v.usedBytes(), c.used);
        EXPECT_DOUBLE_EQ(v.usedFraction(), c.fraction);
    }
    // Both flags are set, and removable wins over internal for the label; once it is cleared
    // further down, the same volume reads "Intern". The id drops the trailing slash of the url.
    VolumeInfo v{"/media/u/Backup/", "B", 1000, std::nullopt, true, true, false, true};
    EXPECT_EQ(v.id(), "/media/u/Backup");
    EXPECT_EQ(v.kindLabel(), "Wechselmedium");
    EXPECT_EQ(v.freeLabel(), "Speicher unbekannt");
    v.freeBytes = 1'500'000'000;
    // The expected text goes through the same formatter, so the test does not depend on how bytes
    // are written out.
    EXPECT_EQ(v.freeLabel(), Format::bytes(1'500'000'000) + " frei");
    v.isRemovable = false;
    EXPECT_EQ(v.kindLabel(), "Intern");
}

// The system's files as the probe reads them: a mount table, labels, device
// nodes and the block devices below /sys.
struct FakeSystem : FileAccess::FileSystemWrapper {
    FakeSystem() : FileSystemWrapper(FileAccess::real()) {}

    FileAccess::Result<std::string> readFile(const std::string& path) override {
        // The removable files lie in the folders of the disks sdb and sdc, while the mounts name
        // the partitions sdb1 and sdc1. The third mount carries the device 0:45, which no other
        // table here knows.
        static const std::map<std::string, std::string> files = {
            {"/proc/self/mountinfo", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                     "30 22 8:17 / /media/u/Backup rw - exfat /dev/sdb1 rw\n"
                                     "31 22 0:45 / /srv/daten rw - btrfs /dev/sdc1 rw\n"},
            {"/sys/devices/pci0/usb2/2-1/block/sdb/removable", "1\n"},
            {"/sys/devices/pci0/ata1/block/sdc/removable", "0\n"},
        };
        auto it = files.find(path);
        return it == files.end() ? FileAccess::Result<std::string>(FileAccess::Status::failure(ENOENT))
                                 : it->second;
    }
    FileAccess::Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        if (path != "/dev/disk/by-label")
            return FileAccess::Status::failure(ENOENT);
        // The first name is still escaped and must be decoded for display, but used as it stands
        // to look up its node.
        return std::vector<std::string>{"Backup\\x202024", "Daten", "Fremd"};
    }
    std::optional<FileAccess::ResourceValues> resourceValuesFollowingLinks(const std::string& path) override {
        // A label belongs to a volume when both nodes have the same device number: /dev/sdb1 and
        // the Backup label share 8:17. Fremd has 8:49, which matches no mount, and /dev/sda2 has
        // no node at all.
        static const std::map<std::string, std::uint64_t> nodes = {
            {"/dev/sdb1", makedev(8, 17)},
            {"/dev/sdc1", makedev(8, 33)},
            {"/dev/disk/by-label/Backup\\x202024", makedev(8, 17)},
            {"/dev/disk/by-label/Daten", makedev(8, 33)},
            {"/dev/disk/by-label/Fremd", makedev(8, 49)},
        };
        auto it = nodes.find(path);
        if (it == nodes.end())
            return std::nullopt;
        FileAccess::ResourceValues values;
        values.blockDevice = it->second;
        return values;
    }
    FileAccess::Result<std::string> resolvedPath(const std::string& path) override {
        // Only the numbers of the two nodes resolve. A lookup with 0:45 from the mount table would
        // end in ENOENT.
        if (path == "/sys/dev/block/8:17")
            return std::string("/sys/devices/pci0/usb2/2-1/block/sdb/sdb1");
        if (path == "/sys/dev/block/8:33")
            return std::string("/sys/devices/pci0/ata1/block/sdc/sdc1");
        return FileAccess::Status::failure(ENOENT);
    }
    std::optional<FileAccess::VolumeSpace> volumeSpace(const std::string& path) override {
        return FileAccess::VolumeSpace{1000, path.rfind("/media/u/Backup", 0) == 0 ? 250 : 600, false};
    }
    bool isWritable(const std::string& path) override { return path == "/srv/daten"; }
};

TEST(VolumesTest, TheProbeAsksItsFileSystem) {
    FakeSystem system;
    const Volumes::Probe probe = Volumes::fileSystemProbe(system);
    // The probe reads and parses the mount table through the given file system, whose table has
    // three lines.
    EXPECT_EQ(probe.mountTable().size(), 3u);

    // Label and flags through the source's device node; a partition's disk
    // tells whether it is removable.
    EXPECT_EQ(Volumes::info("/media/u/Backup/Fotos", probe),
              (VolumeInfo{"/media/u/Backup", "Backup 2024", 1000, 250, false, true, false, true}));
    // btrfs names an anonymous device in the table; the node names the disk.
    EXPECT_EQ(Volumes::info("/srv/daten", probe),
              (VolumeInfo{"/srv/daten", "Daten", 1000, 600, true, false, false, true}));
    // No node, no label: the system volume keeps its name and counts as internal.
    EXPECT_EQ(Volumes::info("/home", probe),
              (VolumeInfo{"/", "Systemlaufwerk", 1000, 600, true, false, false, true}));
    EXPECT_TRUE(Volumes::isWritable("/srv/daten/", probe));
    EXPECT_FALSE(Volumes::isWritable("/media/u/Backup", probe));
}

TEST(VolumesTest, LiveSystemAnswers) {
    // The live probe must find the volume of a real folder: the mount that
    // holds it (the same device), not merely some folder above it.
    test::TempDir dir;
    // Two levels are missing below the temporary folder, so the answer can only come from climbing
    // more than once.
    EXPECT_TRUE(Volumes::freeBytes(dir / "not yet/there").has_value());
    EXPECT_TRUE(Volumes::isWritable(dir.str()));
    // Unlike freeBytes, isWritable does not climb: a folder that does not exist is not writable.
    EXPECT_FALSE(Volumes::isWritable(dir / "missing"));
    auto v = Volumes::info(dir.str());
    ASSERT_TRUE(v);
    // The url is a standardized mount point, so the folder is brought into the same form before
    // the two are compared.
    EXPECT_TRUE(Paths::isSameOrInside(Paths::standardized(dir.str()), v->url));
    struct stat folder {
    }, volume{};
    ASSERT_EQ(::stat(dir.str().c_str(), &folder), 0);
    ASSERT_EQ(::stat(v->url.c_str(), &volume), 0);
    EXPECT_EQ(volume.st_dev, folder.st_dev) << v->url;
    // Every Linux system mounts the process file system at /proc, below "/";
    // a table that cannot be read, or a lookup that stops at "/", misses it.
    EXPECT_EQ(Volumes::volumeRoot("/proc/self"), "/proc");
    // "/" is a volume, and it is never hidden.
    EXPECT_TRUE(Volumes::info("/").has_value());
    auto volumes = Volumes::mounted();
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(),
                            [](const VolumeInfo& volume) { return volume.url == "/"; }));
}

} // namespace
} // namespace kestrava
