// The UUID of a file system, read wherever the system tells it: each way on
// a system of its own that names nothing else, btrfs subvolumes below a
// mount, and a real btrfs volume with a subvolume and its snapshot.
#include "kit/platform/VolumeProbe.hpp"

#include "support/FakeVolumes.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrava {
namespace {

// File system type numbers as statfs reports them. A test puts one first in FileSystemFacts, and
// the type decides whether the id words after it may serve as an id.
constexpr std::int64_t kExt4 = 0xEF53;
constexpr std::int64_t kBtrfs = 0x9123683E;
constexpr std::int64_t kXfs = 0x58465342;
constexpr std::int64_t kTmpfs = 0x01021994;

// A system that tells exactly what a test gives it: the mount table and the
// files below /run and /sys, /dev/disk/by-uuid (missing while empty), device
// nodes and the paths on the drives, statfs, and the superblocks that
// libblkid reads.
struct Drives : FileAccess::FileSystemWrapper {
    // The third field is the device number a lookup matches. For /srv it is 0:45, while its source
    // /dev/sdc1 is block device 8:33, so the btrfs disk can only be found through the source name.
    std::string mountInfo = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                            "30 22 8:17 / /data rw - ext4 /dev/sdb1 rw\n"
                            "40 22 0:45 /@ /srv rw - btrfs /dev/sdc1 rw,subvol=/@\n"
                            "50 22 8:49 / /card rw - exfat /dev/sdd1 rw\n";
    std::map<std::string, std::string> files;
    // UUID to the block device its link leads to. The keys serve as the directory's file names.
    std::map<std::string, std::uint64_t> byUuid;
    // Device nodes carry a block device number and other paths the device they lie on. A path
    // missing here does not exist for resolvedPath or resourceValuesFollowingLinks.
    std::map<std::string, FileAccess::ResourceValues> nodes = {
        {"/dev/sdb1", node(makedev(8, 17))},
        {"/dev/sdc1", node(makedev(8, 33))},
        {"/data/a.jpg", onDrive(makedev(8, 17))},
        {"/srv", onDrive(makedev(0, 45))},
        // btrfs subvolumes below the mount, each with an anonymous device
        // number that the table never shows
        {"/srv/fotos", onDrive(makedev(0, 52))},
        {"/srv/snap", onDrive(makedev(0, 53))},
    };
    std::map<std::string, FileAccess::FileSystemFacts> facts;
    std::map<std::string, std::string> superblocks;

    Drives() : FileSystemWrapper(FileAccess::real()) {}

    // Fills only blockDevice, the number a node stands for, and leaves device at its default.
    static FileAccess::ResourceValues node(std::uint64_t block) {
        FileAccess::ResourceValues values;
        values.blockDevice = block;
        return values;
    }
    // Inode 2 and the directory flag are the same for every path, /data/a.jpg included; the cases
    // differ only by device.
    static FileAccess::ResourceValues onDrive(std::uint64_t device) {
        FileAccess::ResourceValues values;
        values.device = device;
        values.inode = 2;
        values.isDirectory = true;
        return values;
    }

    // A path that was not given fails with ENOENT and is not passed on to the real system, so the
    // host's own /run and /sys cannot slip an answer into a case.
    FileAccess::Result<std::string> readFile(const std::string& path) override {
        if (path == "/proc/self/mountinfo")
            return mountInfo;
        auto it = files.find(path);
        if (it == files.end())
            return FileAccess::Status::failure(ENOENT);
        return it->second;
    }
    // An empty byUuid acts as a missing directory, not as an empty one, which is how a system
    // without udev's links looks.
    FileAccess::Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        if (path != "/dev/disk/by-uuid" || byUuid.empty())
            return FileAccess::Status::failure(ENOENT);
        std::vector<std::string> names;
        for (const auto& named : byUuid)
            names.push_back(named.first);
        return names;
    }
    // Behaves as if the link were followed: the result is the node of the disk, not the link. The
    // prefix is 18 characters long, so substr(18) leaves the bare UUID.
    std::optional<FileAccess::ResourceValues> resourceValuesFollowingLinks(const std::string& path) override {
        if (path.rfind("/dev/disk/by-uuid/", 0) == 0) {
            auto named = byUuid.find(path.substr(18));
            return named == byUuid.end() ? std::nullopt : std::optional(node(named->second));
        }
        auto it = nodes.find(path);
        return it == nodes.end() ? std::nullopt : std::optional(it->second);
    }
    // There are no links among these paths, so a known path resolves to itself.
    FileAccess::Result<std::string> resolvedPath(const std::string& path) override {
        if (!nodes.contains(path))
            return FileAccess::Status::failure(ENOENT);
        return path;
    }
    std::optional<FileAccess::FileSystemFacts> fileSystemFacts(const std::string& path) override {
        auto it = facts.find(path);
        return it == facts.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> deviceFileSystemUUID(const std::string& device) override {
        auto it = superblocks.find(device);
        return it == superblocks.end() ? std::nullopt : std::optional(it->second);
    }
};

const std::string kBtrfsUuid = "c0ffee00-1234-4321-abcd-0123456789ab";

// Names block device 8:33, the node of /dev/sdc1, and so the UUID of whatever is mounted from it.
// The subvolume is not set here; without facts for the path the lookup has to give no id.
void btrfsNamedByLink(Drives& d) {
    d.byUuid = {{kBtrfsUuid, makedev(8, 33)}};
}

// Each case changes a fresh Drives in one way and states the id expected for one path. Since the
// rest of the system stays silent, a passing case shows that this way alone is enough.
TEST(VolumeUuid, EachWayTheSystemTellsIt) {
    struct Case {
        const char* way;
        std::function<void(Drives&)> system;
        const char* path;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"nothing tells it", [](Drives&) {}, "/data/a.jpg", std::nullopt},
        {"udev's database, without /dev/disk",
         [](Drives& d) {
             // The file is found by block device number, b8:17 for /data. The ID_FS_UUID_SUB line
             // comes first, so a match on the key's beginning without its equals sign would
             // wrongly give 1.
             d.files["/run/udev/data/b8:17"] = "S:disk/by-id/ata-x-part1\nE:ID_FS_UUID_SUB=1\n"
                                               "E:ID_FS_UUID=2a2a-0001\nE:ID_FS_TYPE=ext4\n";
         },
         "/data/a.jpg", "2a2a-0001"},
        {"the superblock on the device, read by libblkid",
         [](Drives& d) { d.superblocks["/dev/sdb1"] = "3b3b-0002"; }, "/data/a.jpg", "3b3b-0002"},
        {"a mount source UUID=",
         [](Drives& d) {
             d.mountInfo =
                 "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n30 22 8:17 / /data rw - ext4 UUID=4c4c-0003 rw\n";
         },
         "/data/a.jpg", "4c4c-0003"},
        {"a mount source in /dev/disk/by-uuid that the sandbox does not show",
         [](Drives& d) {
             // byUuid stays empty, so neither listing nor following the link works; the UUID has
             // to be cut from the source's text.
             d.mountInfo = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                           "30 22 8:17 / /data rw - ext4 /dev/disk/by-uuid/5d5d-0004 rw\n";
         },
         "/data/a.jpg", "5d5d-0004"},
        {"statfs's id, derived from the UUID on ext4",
         [](Drives& d) {
             // Both words are written as eight hex digits, so 0xff00 is padded to 0000ff00. The
             // fsid: prefix tells this id from a real UUID.
             d.facts["/data/a.jpg"] = {kExt4, {0x1234abcd, 0xff00}, std::nullopt};
         },
         "/data/a.jpg", "fsid:1234abcd0000ff00"},
        {"no statfs id on xfs, which takes the device number",
         [](Drives& d) {
             // The words are the same as in the ext4 case, so only the type can make the lookup
             // turn them down.
             d.facts["/data/a.jpg"] = {kXfs, {0x1234abcd, 0xff00}, std::nullopt};
         },
         "/data/a.jpg", std::nullopt},
        {"no statfs id on tmpfs",
         [](Drives& d) {
             d.facts["/data/a.jpg"] = {kTmpfs, {0x1234abcd, 0xff00}, std::nullopt};
         },
         "/data/a.jpg", std::nullopt},
        {"btrfs at its mount point: the subvolume follows the UUID",
         [](Drives& d) {
             btrfsNamedByLink(d);
             d.facts["/srv"] = {kBtrfs, {1, 2}, 256};
         },
         "/srv", kBtrfsUuid + ":subvol=256"},
        {"a btrfs subvolume below the mount: an anonymous device, the mount found by path",
         [](Drives& d) {
             // /srv/fotos is on device 0:52, which no mount line has. The lookup must fall back to
             // the mount that holds the path, /srv, and go on from its source to 8:33.
             btrfsNamedByLink(d);
             d.facts["/srv/fotos"] = {kBtrfs, {1, 2}, 257};
         },
         "/srv/fotos", kBtrfsUuid + ":subvol=257"},
        {"its snapshot: the same UUID, another subvolume",
         [](Drives& d) {
             btrfsNamedByLink(d);
             d.facts["/srv/snap"] = {kBtrfs, {1, 2}, 258};
         },
         "/srv/snap", kBtrfsUuid + ":subvol=258"},
        {"the subvolume from statfs's id where the ioctl is refused",
         [](Drives& d) {
             // words 1^3 and 2^4 of the UUID, with subvolume 257 mixed into the second
             d.byUuid = {{"00000001-0000-0002-0000-000300000004", makedev(8, 33)}};
             // The UUID's four words are 1, 2, 3 and 4, which fold to 1^3 = 2 and 2^4 = 6. statfs
             // then gives 2 and 6^257 = 263, and 263^6 brings back 257.
             d.facts["/srv/fotos"] = {kBtrfs, {1 ^ 3, (2 ^ 4) ^ 257}, std::nullopt};
         },
         "/srv/fotos", "00000001-0000-0002-0000-000300000004:subvol=257"},
        {"btrfs in a sandbox: no device node, /sys numbers the disk, udev names it",
         [](Drives& d) {
             // With the node gone, the way leads from the source name sdc1 to its number 8:33 in
             // /sys, and from there to udev's file b8:33.
             d.nodes.erase("/dev/sdc1");
             d.files["/sys/class/block/sdc1/dev"] = "8:33\n";
             d.files["/run/udev/data/b8:33"] = "E:ID_FS_UUID=" + kBtrfsUuid + "\n";
             d.facts["/srv/fotos"] = {kBtrfs, {1, 2}, 257};
         },
         "/srv/fotos", kBtrfsUuid + ":subvol=257"},
        {"btrfs whose subvolume cannot be told gives no id", [](Drives& d) { btrfsNamedByLink(d); }, "/srv",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Drives drives;
        c.system(drives);
        EXPECT_EQ(Volumes::fileSystemUUIDAt(drives, c.path), c.id);
        // Asking with the path's own device number must give the same answer as asking by path
        // alone. at() throws if a case uses a path that is not in nodes.
        const std::uint64_t device = drives.nodes.at(c.path).device;
        EXPECT_EQ(Volumes::fileSystemUUID(drives, device, c.path), c.id);
    }
}

TEST(VolumeUuid, APathOnAnotherDriveTellsNothingAndBtrfsKeepsItsInodeNumbers) {
    Drives drives;
    btrfsNamedByLink(drives);
    drives.facts["/srv/fotos"] = {kBtrfs, {1, 2}, 257};
    drives.superblocks["/dev/sdb1"] = "3b3b-0002";
    EXPECT_EQ(Volumes::fileSystemUUID(drives, makedev(0, 52), "/srv/fotos"), kBtrfsUuid + ":subvol=257");
    // The path is on 8:17, not 0:52. Although the superblock of /dev/sdb1 has a UUID, it must not
    // be given for a device the path is not on.
    EXPECT_EQ(Volumes::fileSystemUUID(drives, makedev(0, 52), "/data/a.jpg"), std::nullopt);
    EXPECT_EQ(Volumes::fileSystemUUID(drives, makedev(8, 17), "/srv/fotos"), std::nullopt);
    EXPECT_EQ(Volumes::fileSystemUUID(drives, makedev(0, 52), "/srv/missing"), std::nullopt);

    // No path is given here and 0:52 is in no mount line, yet the answer must be yes, as for the
    // listed btrfs and ext4 numbers. The exfat card at 8:49 is the one that must be refused.
    EXPECT_TRUE(Volumes::keepsInodeNumbers(drives, makedev(0, 52)));
    EXPECT_TRUE(Volumes::keepsInodeNumbers(drives, makedev(0, 45)));
    EXPECT_TRUE(Volumes::keepsInodeNumbers(drives, makedev(8, 17)));
    EXPECT_FALSE(Volumes::keepsInodeNumbers(drives, makedev(8, 49)));
}

// ---------------------------------------------------------------- a real btrfs volume

// The live system with the btrfs subvolume ioctl refused, as a filter may.
struct WithoutSubvolumeLookup : FileAccess::FileSystemWrapper {
    WithoutSubvolumeLookup() : FileSystemWrapper(FileAccess::real()) {}
    // Drops only the subvolume and keeps the type and id words, so the lookup has to work the
    // subvolume out of statfs's id.
    std::optional<FileAccess::FileSystemFacts> fileSystemFacts(const std::string& path) override {
        auto facts = FileSystemWrapper::fileSystemFacts(path);
        if (facts)
            facts->subvolume.reset();
        return facts;
    }
};

// A btrfs image on a loop device, mounted in the test's own mount namespace.
struct BtrfsDisk {
    // Empty after construction means that a step failed and nothing is mounted; the test skips on
    // that.
    std::string loop;
    std::string at;
    BtrfsDisk(const std::string& image, std::string point) : at(std::move(point)) {
        std::ofstream(image).close();
        // 256 << 20 is 256 MiB. The file is only extended, not written, so it takes up little real
        // space until mkfs and the mount use it.
        std::filesystem::resize_file(image, 256 << 20);
        if (std::system(("mkfs.btrfs -q '" + image + "' >/dev/null 2>&1").c_str()) != 0)
            return;
        loop = test::commandOutput("losetup -f --show '" + image + "' 2>/dev/null");
        // A failed mount gives the loop device back at once, and detach clears the name, so a name
        // that is left stands for a mounted disk.
        if (!loop.empty() && !mount())
            detach();
    }
    // The mount has to go first, as it keeps the loop device in use. After a failed setup the
    // unmount finds nothing and its result is ignored, and detach does nothing for an empty name.
    ~BtrfsDisk() {
        unmount();
        detach();
    }
    bool mount() { return ::mount(loop.c_str(), at.c_str(), "btrfs", 0, nullptr) == 0; }
    void unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    void detach() {
        if (!loop.empty())
            (void)std::system(("losetup -d '" + loop + "' 2>/dev/null").c_str());
        loop.clear();
    }
};

// On failure the test is marked as failed and 0 is returned from the zeroed struct. ASSERT_EQ
// cannot be used here, as it returns no value.
std::uint64_t deviceOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

TEST(VolumeUuid, ARealBtrfsSubvolumeAndItsSnapshot) {
    // The checks run from left to right, so the mount namespace is only asked for as root, and the
    // tools are only looked up once both hold.
    if (::geteuid() != 0 || !test::ownMountNamespace() ||
        std::system("command -v mkfs.btrfs btrfs losetup >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no loop devices and btrfs tools here";
    test::TempDir dir;
    const std::string disk = dir / "disk";
    std::filesystem::create_directories(disk);
    // Declared after dir, so it is destroyed first: the disk is unmounted before the temporary
    // folder is removed.
    BtrfsDisk btrfs(dir / "btrfs.img", disk);
    if (btrfs.loop.empty())
        GTEST_SKIP() << "btrfs cannot be mounted here";
    const std::string fotos = disk + "/fotos";
    const std::string snap = disk + "/snap";
    ASSERT_EQ(std::system(("btrfs -q subvolume create '" + fotos + "' >/dev/null").c_str()), 0);
    std::ofstream(fotos + "/a.jpg") << "photo a";
    // Taken after a.jpg is written, so the snapshot holds that file too, and it is looked up there
    // below.
    ASSERT_EQ(std::system(("btrfs -q subvolume snapshot '" + fotos + "' '" + snap + "' >/dev/null").c_str()),
              0);
    // The subvolumes' files carry device numbers the mount table never shows.
    ASSERT_NE(deviceOf(fotos), deviceOf(disk));
    // If the numbers were equal, the lookups below would not show that subvolumes are told apart.
    ASSERT_NE(deviceOf(snap), deviceOf(fotos));

    FileAccess::FileSystem& fs = FileAccess::real();
    const auto top = Volumes::fileSystemUUIDAt(fs, disk);
    const auto inFotos = Volumes::fileSystemUUIDAt(fs, fotos);
    const auto inSnap = Volumes::fileSystemUUIDAt(fs, snap);
    ASSERT_TRUE(top && inFotos && inSnap);
    // The top level of a btrfs volume has the fixed subvolume id 5. Those created later count from
    // 256, so on this new volume fotos is 256 and its snapshot 257.
    EXPECT_TRUE(top->ends_with(":subvol=5")) << *top;
    const std::string uuid = top->substr(0, top->find(":subvol="));
    EXPECT_EQ(*inFotos, uuid + ":subvol=256");
    EXPECT_EQ(*inSnap, uuid + ":subvol=257");
    EXPECT_EQ(Volumes::fileSystemUUIDAt(fs, fotos + "/a.jpg"), inFotos);
    EXPECT_EQ(Volumes::fileSystemUUID(fs, deviceOf(snap), snap + "/a.jpg"), inSnap);
    EXPECT_TRUE(Volumes::keepsInodeNumbers(fs, deviceOf(fotos)));

    // The kernel mixes the subvolume into statfs's id, so it is told there too.
    WithoutSubvolumeLookup filtered;
    EXPECT_EQ(Volumes::fileSystemUUIDAt(filtered, fotos), inFotos);
    EXPECT_EQ(Volumes::fileSystemUUIDAt(filtered, snap), inSnap);

    // Mounted again, every subvolume keeps its id.
    btrfs.unmount();
    // The loop device is still attached, so the same volume comes back. Without the mount the
    // lookups below would look for the subvolumes in the bare folder. The kernel may give out
    // other anonymous device numbers now, but the ids must not change.
    ASSERT_TRUE(btrfs.mount());
    EXPECT_EQ(Volumes::fileSystemUUIDAt(fs, fotos), inFotos);
    EXPECT_EQ(Volumes::fileSystemUUIDAt(fs, snap), inSnap);
}

} // namespace
} // namespace kestrava
