// A run from a btrfs subvolume mounted at its source root, on a drive that
// /dev/disk does not name: undone while a snapshot of the subvolume is
// mounted there instead, nothing goes into the snapshot; with the subvolume
// back, every photo goes home.
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/FakeVolumes.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrava;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

// Device and inode together name one folder, which is the form destinationIdentity in the plan
// takes. A failed stat is reported without stopping the test, and the zeroed struct then yields
// the pair 0, 0.
FileAccess::FileID identityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// A loop device of its own: the tests of this project use loop40 to loop49.
constexpr const char* kLoop = "/dev/loop41";

// Owns the attached loop device: ok turns true only once the image is formatted and attached, and
// only then does the destructor detach it.
struct LoopImage {
    bool ok = false;
    explicit LoopImage(const std::string& image) {
        std::ofstream(image).close();
        // 256 << 20 is 268435456 bytes, or 256 MiB; resizing extends the empty file without
        // writing that much data.
        fs::resize_file(image, 256 << 20);
        // Block major 7 is the loop driver, and minor 41 has to match the number in kLoop.
        if (!fs::exists(kLoop) && std::system((std::string("mknod ") + kLoop + " b 7 41").c_str()) != 0)
            return;
        ok = std::system(("mkfs.btrfs -q '" + image + "' >/dev/null 2>&1").c_str()) == 0 &&
             std::system((std::string("losetup ") + kLoop + " '" + image + "' 2>/dev/null").c_str()) == 0;
    }
    ~LoopImage() {
        if (ok)
            (void)std::system((std::string("losetup -d ") + kLoop).c_str());
    }
};

// Mounts the loop device for the length of a scope. The options pick the subvolume; with null, a
// fresh btrfs shows its top level, where all subvolumes appear as folders.
struct Mount {
    std::string at;
    bool ok;
    Mount(const std::string& point, const char* options) : at(point) {
        ok = ::mount(kLoop, at.c_str(), "btrfs", 0, options) == 0;
    }
    ~Mount() {
        if (ok)
            ::umount2(at.c_str(), MNT_DETACH);
    }
};

} // namespace

TEST(UndoBtrfsSnapshot, NothingGoesIntoASnapshotMountedAtTheSourceRoot) {
    if (::geteuid() != 0 || !test::ownMountNamespace() ||
        std::system("command -v mkfs.btrfs btrfs losetup >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no loop devices and btrfs tools here";
    TempDir dir;
    LoopImage image(dir / "btrfs.img");
    if (!image.ok)
        GTEST_SKIP() << "no btrfs on a loop device here";
    const std::string top = dir / "Laufwerk";
    const std::string card = dir / "Karte";
    const std::string duplicates = top + "/Doppelte Bilder";
    fs::create_directories(top);
    fs::create_directories(card);
    // Declared after the image and the temporary folder, so it is unmounted before the device is
    // detached and the folder deleted.
    Mount topLevel(top, nullptr);
    ASSERT_TRUE(topLevel.ok);
    ASSERT_EQ(std::system(("btrfs -q subvolume create '" + top + "/fotos' >/dev/null").c_str()), 0);
    writeFile(top + "/fotos/DCIM/a.jpg", "photo a");
    writeFile(top + "/fotos/DCIM/b.jpg", "photo b");
    // Taken before the run, so the snapshot keeps both photos when fotos is emptied. btrfs keeps
    // inode numbers in a snapshot, so these alone cannot tell the two apart.
    ASSERT_EQ(std::system(
                  ("btrfs -q subvolume snapshot '" + top + "/fotos' '" + top + "/snap' >/dev/null").c_str()),
              0);
    fs::create_directories(duplicates);

    const RunStore store(dir / "runs");
    FileExecutor::JournaledRun run;
    {
        // The inner scope unmounts fotos after the run, freeing the same path for the snapshot.
        Mount fotos(card, "subvol=fotos");
        ASSERT_TRUE(fotos.ok);
        SortPlan plan;
        plan.destinationRoot = duplicates;
        plan.sourceRoots = {card};
        plan.destinationIdentity = identityOf(duplicates);
        test::addQuarantineItem(plan, "DCIM/a.jpg");
        test::addQuarantineItem(plan, "DCIM/b.jpg");
        run = FileExecutor::executeJournaled(plan, store);
        ASSERT_TRUE(run.saved.ok());
        ASSERT_EQ(run.record.entries.size(), 2u);
        ASSERT_TRUE(run.record.sourceFileSystems.count(card));
        EXPECT_TRUE(tree(card).empty());
    }
    // Read through the top-level mount, which stays up whatever is mounted at card.
    const Tree inSnapshot = tree(top + "/snap");
    {
        Mount snapshot(card, "subvol=snap");
        ASSERT_TRUE(snapshot.ok);
        const UndoOutcome out = store.undo(run.record);
        const std::string line = ": Am Ort des Quellordners liegt ein anderer Ordner: " + card;
        // Undo works backwards: b.jpg was added to the plan last and is reported first.
        EXPECT_EQ(out.failed, (std::vector<std::string>{duplicates + "/DCIM/b.jpg" + line,
                                                        duplicates + "/DCIM/a.jpg" + line}));
        EXPECT_EQ(out.restored + out.removed, 0);
        EXPECT_EQ(tree(top + "/snap"), inSnapshot);
        // Both photos must still lie here, or the second undo would have nothing to bring home.
        EXPECT_EQ(tree(duplicates), (Tree{{"DCIM/a.jpg", "photo a"}, {"DCIM/b.jpg", "photo b"}}));
    }
    Mount back(card, "subvol=fotos");
    ASSERT_TRUE(back.ok);
    // The same record is undone again: the refused attempt must not have used it up.
    const UndoOutcome done = store.undo(run.record);
    EXPECT_TRUE(done.isClean()) << done.failed.front();
    EXPECT_EQ(done.restored, 2);
    EXPECT_EQ(tree(card), (Tree{{"DCIM/a.jpg", "photo a"}, {"DCIM/b.jpg", "photo b"}}));
}
