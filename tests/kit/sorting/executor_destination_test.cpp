// The executor and the duplicates folder of its run: a folder that is never
// made, files written only into the folder that was checked, and names that
// fit it, on temporary folders.
#include "kit/sorting/FileOps.hpp"

#include "kit/sorting/JournaledExecution.hpp"

#include "kit/base/NumberedName.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

// Scans as the planner sees them: every image with its size and time on disk.
PlanRequest requestFor(const std::vector<std::string>& paths, const std::string& root,
                       const std::string& destination) {
    // Each image's id is its index in `request.images`, so the cluster's member list and the
    // images stay in step. The size and date are read from disk without a check, so every path
    // must name an existing file.
    PlanRequest request;
    std::vector<std::int64_t> members;
    for (const std::string& path : paths) {
        const auto values = FileAccess::real().resourceValues(path);
        const auto id = static_cast<std::int64_t>(request.images.size());
        request.images.push_back(test::scannedImage(
            {.id = id,
             .url = path,
             .sourceRoot = root,
             .metadata = {.fileSize = values->fileSize, .modificationDate = values->modificationDate}}));
        members.push_back(id);
    }
    // All paths go into one cluster whatever their bytes, so the planner sees them as copies of a
    // single photo: three paths give two moves, as the tests below expect.
    request.clusters = {DuplicateCluster(0, members, 0, 1.0, true, true, false)};
    request.destination = destination;
    request.runID = "run-1";
    request.destinationIsWritable = true;
    return request;
}

// The expected failure text is this prefix with the destination root appended, and the tests
// compare it byte for byte. A change to the executor's wording has to be made here too.
const std::string kGone =
    "Der Zielordner ist nicht mehr da (etwa ein getrenntes Laufwerk), der Lauf wurde angehalten: ";

// Three photos, the last two with a sidecar, planned into the duplicates
// folder; the run is logged in "runs".
struct Scene {
    // Members are initialised in the order they are declared: `fotos` needs `home`, and `root`
    // needs `fotos`. `runs` lies beside `fotos`, not in it, so the run log never shows up in a
    // comparison of `tree(fotos)`.
    TempDir home;
    std::string fotos = home / "Fotos";
    std::string root = fotos + "/Doppelte Bilder";
    std::string runs = home / "runs";
    SortPlan plan;
    std::map<std::string, std::string> before;

    Scene() {
        fs::create_directories(root);
        plan.destinationRoot = root;
        plan.sourceRoots = {fotos};
        for (const char* name : {"a", "b", "c"}) {
            PlanItem item;
            item.id = item.imageID = static_cast<std::int64_t>(plan.items.size());
            item.source = fotos + "/" + name + ".jpg";
            item.destination = root + "/" + name + ".jpg";
            item.action = PlanAction::quarantine;
            // "photo a" is 7 bytes long, as are the other two, so the planned size matches what is
            // on disk.
            item.fileSize = 7;
            writeFile(item.source, std::string("photo ") + name);
            // The ids are 0, 1 and 2, so a.jpg has no sidecar while b and c each have one. That
            // makes five files in all, the number the entries and failures add up to below.
            if (item.id > 0) {
                item.sidecars = {{fotos + "/" + name + ".xmp", root + "/" + name + ".xmp"}};
                writeFile(item.sidecars[0].source, std::string("xmp ") + name);
            }
            plan.items.push_back(item);
        }
        // Taken after all files are written, so it can serve both as the untouched state and as
        // the state undo must bring back.
        before = tree(fotos);
    }

    // Runs the plan; `afterFirstFile` acts once the first photo is placed.
    FileExecutor::JournaledRun run(FileAccess::FileSystem& files,
                                   const std::function<void()>& afterFirstFile) {
        const FileExecutor::ProgressCallback progress = [&](const ExecutionProgress& p) {
            // Most hooks passed in rename the root and have no guard of their own. They rely on
            // this condition matching once in a run, since a second rename of the same folder
            // would throw.
            if (p.completed == 1 && p.currentName == "a.jpg")
                afterFirstFile();
        };
        // The run store is the only way `files` gets into this call, so a test that wants faked
        // devices or faults has to hand them over here.
        return FileExecutor::executeJournaled(plan, RunStore(runs, files), progress);
    }

    // The run stopped after a.jpg: the rest failed with the line, untouched,
    // and the record holds a.jpg and can be undone.
    void expectStoppedAfterTheFirstFile(const FileExecutor::JournaledRun& run) const {
        // A failed ASSERT leaves only this helper, not the test that called it. It still keeps the
        // lines below from reading `entries[0]` when there is none.
        ASSERT_TRUE(run.saved.ok()) << run.saved.message();
        ASSERT_EQ(run.outcome.entries.size(), 1u);
        EXPECT_EQ(run.outcome.entries[0].destinationPath, root + "/a.jpg");
        const std::string line = kGone + root;
        // The order counts: each photo is followed by its sidecar, and the sidecar repeats the
        // photo's line behind "Begleitdatei: ". One entry and four failures account for the five
        // files.
        EXPECT_EQ(run.outcome.failures,
                  (std::vector<ExecutionFailure>{{fotos + "/b.jpg", line},
                                                 {fotos + "/b.xmp", "Begleitdatei: " + line},
                                                 {fotos + "/c.jpg", line},
                                                 {fotos + "/c.xmp", "Begleitdatei: " + line}}));
        // A stop because the folder is gone must not look like a run that was cancelled.
        EXPECT_FALSE(run.outcome.cancelled);
        for (const char* name : {"b.jpg", "b.xmp", "c.jpg", "c.xmp"})
            EXPECT_EQ(readFile(fotos + "/" + name), before.at(name)) << name;
        // Read back through a fresh store without the test's file system, so this checks what
        // really reached the disk and not what the run returned.
        const std::vector<RunRecord> history = RunStore(runs).loadAll();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].entries, run.outcome.entries);
        EXPECT_EQ(history[0].failures.size(), 4u);
        EXPECT_TRUE(history[0].undoable());
    }

    // Every file failed with the line, each source untouched, and the
    // record names no file.
    void expectNothingMoved(const FileExecutor::JournaledRun& run) const {
        ASSERT_TRUE(run.saved.ok()) << run.saved.message();
        EXPECT_TRUE(run.outcome.entries.empty());
        const std::string line = kGone + root;
        // Here a.jpg fails as well, so there are five lines; a.jpg has no sidecar line because it
        // was planned without one.
        EXPECT_EQ(run.outcome.failures,
                  (std::vector<ExecutionFailure>{{fotos + "/a.jpg", line},
                                                 {fotos + "/b.jpg", line},
                                                 {fotos + "/b.xmp", "Begleitdatei: " + line},
                                                 {fotos + "/c.jpg", line},
                                                 {fotos + "/c.xmp", "Begleitdatei: " + line}}));
        // This looks only at the files that were there before. Stray copies in a destination would
        // go unnoticed, which is why the callers look into the folders themselves.
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(readFile(fotos + "/" + name), bytes) << name;
        const std::vector<RunRecord> history = RunStore(runs).loadAll();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_TRUE(history[0].entries.empty());
        EXPECT_EQ(history[0].failures.size(), 5u);
    }

    // Whether /dev/shm is a writable second file system, for a folder that
    // stands for another drive.
    bool secondFileSystem() const {
        struct stat shm {
        }, here{};
        // The device numbers are compared only after both stat calls succeeded. They must differ,
        // because a folder on the same device could not stand for another drive.
        return ::stat("/dev/shm", &shm) == 0 && ::stat(home.str().c_str(), &here) == 0 &&
               shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0;
    }

    // With the folder back in its place, undo restores every photo.
    void expectUndoRestoresAll() const {
        // Needs exactly the state after a stop at a.jpg: one logged run with one entry, hence one
        // photo restored. The record holds paths, so the caller must first put the folder back
        // where it was.
        const UndoOutcome undone = RunStore(runs).undo(RunStore(runs).loadAll().at(0));
        EXPECT_TRUE(undone.isClean()) << undone.failed.front();
        EXPECT_EQ(undone.restored, 1);
        EXPECT_EQ(tree(fotos), before);
    }
};

// Reports another device for one folder once it is switched on, as a drive
// mounted in its place would.
class DeviceSwap : public FileAccess::FileSystemWrapper {
  public:
    // The folder is compared with standardized paths, so it must be given in that form itself or
    // it never matches.
    DeviceSwap(std::string folder) : FileSystemWrapper(FileAccess::real()), m_folder(std::move(folder)) {}
    // Read anew at each lookup, so a hook can switch it on in the middle of a run.
    bool swapped = false;

    std::optional<FileAccess::ResourceValues> resourceValuesFollowingLinks(const std::string& p) override {
        auto values = inner().resourceValuesFollowingLinks(p);
        // Only the reported number changes; the folder and its files stay real. That lets a test
        // expect a.jpg in the root after the stop and undo it without putting anything back.
        if (values && swapped && Paths::standardized(p) == m_folder)
            values->device += 1;
        return values;
    }

  private:
    std::string m_folder;
};

// Reports files, not folders, on another device, as an overlay whose layers
// lie on other file systems does: its folders carry the overlay's device,
// its files the device of their layer.
class OverlayDevices : public FileAccess::FileSystemWrapper {
  public:
    OverlayDevices() : FileSystemWrapper(FileAccess::real()) {}

    FileAccess::Result<FileAccess::ResourceValues>
    copyOpenFileInto(const FileAccess::OpenFile& from, const FileAccess::OpenFolder& folder,
                     const std::string& name, const FileAccess::ChunkConsumer& written = {}) override {
        auto copied = inner().copyOpenFileInto(from, folder, name, written);
        // A failed copy is passed on as it is, since it has no values to alter.
        if (copied)
            copied->device += kLayer;
        return copied;
    }
    std::optional<FileAccess::ResourceValues> resourceValuesIn(const FileAccess::OpenFolder& folder,
                                                               const std::string& name) override {
        auto values = inner().resourceValuesIn(folder, name);
        // Folders keep their real device, so a file differs from the folder it lies in even though
        // nothing was swapped. An executor that compared a file's device with its folder's would
        // wrongly stop here.
        if (values && !values->isDirectory)
            values->device += kLayer;
        return values;
    }

  private:
    // Both overrides add the same amount, so a file has one device whether it is reported by the
    // copy or by a later lookup.
    static constexpr std::uint64_t kLayer = 1000;
};

// Another drive mounted on a folder inside the root: that folder and the
// files written in it lie on another device.
class MountedInside : public FileAccess::FileSystemWrapper {
  public:
    explicit MountedInside(std::string folder)
        : FileSystemWrapper(FileAccess::real()), m_folder(std::move(folder)) {}

    FileAccess::Result<FileAccess::OpenFolder> makeFoldersBelow(const FileAccess::OpenFolder& root,
                                                                const std::string& relative) override {
        auto made = inner().makeFoldersBelow(root, relative);
        // Folders outside the mount, and errors, go through unchanged; only the mounted folder and
        // what lies below it get the other device.
        if (!made || !mounted(made->path()))
            return made;
        FileAccess::ResourceValues values = made->values();
        values.device += 1;
        // The altered values need a new OpenFolder. It gets a duplicate of the descriptor because
        // `made` still holds the first one and ends with this method.
        return FileAccess::OpenFolder(UniqueFd(::dup(made->descriptor())), made->path(), values);
    }
    FileAccess::Result<FileAccess::ResourceValues>
    copyOpenFileInto(const FileAccess::OpenFile& from, const FileAccess::OpenFolder& folder,
                     const std::string& name, const FileAccess::ChunkConsumer& written = {}) override {
        auto copied = inner().copyOpenFileInto(from, folder, name, written);
        // The file gets the same shift as its folder, so the two agree with each other and differ
        // only from the root. This is the opposite of OverlayDevices, where file and folder
        // disagree.
        if (copied && mounted(folder.path()))
            copied->device += 1;
        return copied;
    }
    std::optional<FileAccess::ResourceValues> resourceValuesIn(const FileAccess::OpenFolder& folder,
                                                               const std::string& name) override {
        auto values = inner().resourceValuesIn(folder, name);
        if (values && mounted(folder.path()))
            values->device += 1;
        return values;
    }

  private:
    bool mounted(const std::string& path) const {
        // With the mount at root/2024, that folder and root/2024/a.jpg count as mounted, while the
        // root itself does not.
        return Paths::isSameOrInside(Paths::standardized(path), m_folder);
    }
    std::string m_folder;
};

// Runs `body` in a child process with mounts of its own, which go away with
// it. Gives what `body` found wrong (empty when nothing), or nothing when this
// system lets the test mount nothing (no privilege, no user namespaces).
std::optional<std::string> withOwnMounts(const std::function<std::optional<std::string>()>& body) {
    // The exit status by which the child says that it could not mount. It must differ from 0,
    // which means that `body` ran and its text is in the pipe.
    constexpr int kNoMounts = 77;
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    // Read before the fork, because inside a new user namespace these calls give a placeholder id
    // until the maps below are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The new namespaces must not touch the test process itself. A forked child also has a single
    // thread, which the kernel demands for a new user namespace.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // With privilege a mount namespace alone is enough. Without it, a user namespace is added,
        // in which the child may mount.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(kNoMounts);
            // The order matters: an unprivileged process may write gid_map only after setgroups is
            // denied. Each stream is a temporary that is flushed and closed at the end of its
            // line. For uid 1000 the map reads "0 1000 1": id 0 inside is 1000 outside, for one
            // id.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Makes every mount private first, so that what `body` mounts does not spread back to the
        // system's own mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoMounts);
        // Runs on the child's copy of memory, so only the returned text gets back. The child
        // leaves by _exit, which skips destructors, so the parent's temporary folders are not
        // removed under it.
        const std::optional<std::string> said = body();
        if (!said)
            ::_exit(kNoMounts);
        (void)!::write(pipe[1], said->data(), said->size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    // Read to the end before waiting: a child with more text than the pipe holds would block in
    // its write while the parent waited for it. The loop ends because the parent has closed its
    // own write end.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    // A child killed by a signal counts as a failure, not as a skip; the text that arrived before
    // is kept.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the child process died: " + said;
    if (WEXITSTATUS(status) == kNoMounts)
        return std::nullopt;
    return said;
}

} // namespace

TEST(ExecutorDestination, OnRealMounts) {
    TempDir home;
    // An overlay as a live system has: photos on the disk below, the
    // duplicates folder and a new photo on a memory file system above.
    const std::string disk = home / "unten", memory = home / "oben", fotos = home / "Fotos";
    // Written before the overlay is mounted, so both copies lie in its lower layer; g.jpg, written
    // after the mount, lands in the upper one.
    writeFile(disk + "/Kamera/g.jpg", "PHOTO");
    writeFile(disk + "/Handy/g.jpg", "PHOTO");
    fs::create_directories(memory);
    fs::create_directories(fotos);
    // A folder on the disk whose duplicates folder has a drive mounted inside.
    const std::string bilder = home / "Bilder", root = bilder + "/Doppelte Bilder", drive = root + "/2024";
    writeFile(bilder + "/a.jpg", "A");
    fs::create_directories(drive);

    const auto said = withOwnMounts([&]() -> std::optional<std::string> {
        const std::string layers =
            "lowerdir=" + disk + ",upperdir=" + memory + "/upper,workdir=" + memory + "/work";
        // Each step needs the one before: upper and work must be made in the memory file system
        // after it is mounted, or it would hide them, and an overlay wants both on one file
        // system. Any failure here skips the test.
        if (::mount("tmpfs", memory.c_str(), "tmpfs", 0, nullptr) != 0 ||
            !fs::create_directory(memory + "/upper") || !fs::create_directory(memory + "/work") ||
            ::mount("overlay", fotos.c_str(), "overlay", 0, layers.c_str()) != 0 ||
            ::mount("tmpfs", drive.c_str(), "tmpfs", 0, nullptr) != 0)
            return std::nullopt;
        std::string wrong;
        writeFile(fotos + "/g.jpg", "PHOTO");
        const std::string duplicates = fotos + "/Doppelte Bilder";
        fs::create_directory(duplicates);
        const SortPlan plan = Planner::makePlan(requestFor(
            {fotos + "/g.jpg", fotos + "/Handy/g.jpg", fotos + "/Kamera/g.jpg"}, fotos, duplicates));
        const ExecutionOutcome onOverlay = FileExecutor::execute(plan);
        // Problems are gathered as text because a gtest failure noted in the child would never
        // reach the parent's result.
        for (const ExecutionFailure& failure : onOverlay.failures)
            wrong += "overlay: " + failure.message + "\n";
        if (tree(duplicates) !=
                std::map<std::string, std::string>{{"g.jpg", "PHOTO"}, {"g (2).jpg", "PHOTO"}} ||
            fs::exists(fotos + "/Handy/g.jpg") || fs::exists(fotos + "/Kamera/g.jpg"))
            wrong += "overlay: the photos are not where they belong\n";

        SortPlan into;
        // The root stays the folder on the disk while the item's destination lies in the drive
        // mounted below it; the run has to notice that difference.
        into.destinationRoot = root;
        into.sourceRoots = {bilder};
        PlanItem item;
        item.source = bilder + "/a.jpg";
        item.destination = drive + "/a.jpg";
        item.action = PlanAction::quarantine;
        item.fileSize = 1;
        into.items = {item};
        const ExecutionOutcome onDrive = FileExecutor::execute(into);
        // The message names the root, not the mounted folder inside it.
        if (onDrive.failures != std::vector<ExecutionFailure>{{item.source, kGone + root}} ||
            !onDrive.entries.empty())
            wrong += "drive: the run went on\n";
        if (readFile(item.source) != "A" || !tree(drive).empty())
            wrong += "drive: the photo is not where it was\n";
        return wrong;
    });
    // Nothing at all means that mounting failed and the test is skipped; an empty text means that
    // it ran and found nothing wrong.
    if (!said)
        GTEST_SKIP() << "this system lets the test mount nothing";
    EXPECT_EQ(*said, "");
}

TEST(ExecutorDestination, OverlayWithFilesOnTheDevicesOfItsLayers) {
    Scene scene;
    OverlayDevices files;
    // The hook does nothing: the devices disagree from the start, and the run must still finish
    // with all five files placed.
    const auto run = scene.run(files, [] {});

    ASSERT_TRUE(run.saved.ok()) << run.saved.message();
    EXPECT_TRUE(run.outcome.failures.empty()) << run.outcome.failures.front().message;
    EXPECT_EQ(run.outcome.entries.size(), 5u);
    EXPECT_EQ(tree(scene.root), (std::map<std::string, std::string>{{"a.jpg", "photo a"},
                                                                    {"b.jpg", "photo b"},
                                                                    {"b.xmp", "xmp b"},
                                                                    {"c.jpg", "photo c"},
                                                                    {"c.xmp", "xmp c"}}));
    EXPECT_FALSE(fs::exists(scene.fotos + "/a.jpg"));
}

TEST(ExecutorDestination, FolderInsideTheRootOnAnotherFileSystem) {
    Scene scene;
    const std::string mounted = scene.root + "/2024";
    for (PlanItem& item : scene.plan.items) {
        // Turns root/a.jpg into root/2024/a.jpg while `destinationRoot` stays as it was. The test
        // does not make 2024, so the folder has to come from the run.
        item.destination = mounted + "/" + Paths::lastComponent(item.destination);
        for (SidecarMove& move : item.sidecars)
            move.destination = mounted + "/" + Paths::lastComponent(move.destination);
    }
    MountedInside files(mounted);
    const auto run = scene.run(files, [] {});

    // The copy is taken back, its source stays, and the run stops.
    scene.expectNothingMoved(run);
    EXPECT_TRUE(tree(scene.root).empty()) << tree(scene.root).begin()->first;
}

TEST(ExecutorDestination, RootRenamedAwayDuringTheRunIsNeverMadeAgain) {
    Scene scene;
    // A rename on the same file system keeps the folder itself, so a descriptor opened earlier
    // still leads to it although its path is gone.
    const std::string renamed = scene.fotos + "/Umbenannt";
    const auto run = scene.run(FileAccess::real(), [&] { fs::rename(scene.root, renamed); });

    scene.expectStoppedAfterTheFirstFile(run);
    EXPECT_FALSE(fs::exists(scene.root));
    EXPECT_EQ(tree(renamed), (std::map<std::string, std::string>{{"a.jpg", "photo a"}}));

    fs::rename(renamed, scene.root);
    scene.expectUndoRestoresAll();
}

TEST(ExecutorDestination, RootReplacedByAFolderOnAnotherFileSystem) {
    Scene scene;
    if (!scene.secondFileSystem())
        GTEST_SKIP() << "no second file system to write in at /dev/shm";
    TempDir elsewhere("/dev/shm");
    const std::string moved = scene.fotos + "/Weggeräumt";
    // The folder's path now leads to another file system, as an unplugged
    // drive's mount point would lead to the system disk.
    const auto run = scene.run(FileAccess::real(), [&] {
        fs::rename(scene.root, moved);
        fs::create_directory_symlink(elsewhere.path(), scene.root);
    });

    scene.expectStoppedAfterTheFirstFile(run);
    EXPECT_TRUE(tree(elsewhere.str()).empty());

    // Removes only the link, not the folder it leads to. It has to go first, since a folder cannot
    // be renamed onto a link.
    fs::remove(scene.root);
    fs::rename(moved, scene.root);
    scene.expectUndoRestoresAll();
}

TEST(ExecutorDestination, RootReportedOnAnotherDevice) {
    Scene scene;
    DeviceSwap files(scene.root);
    const auto run = scene.run(files, [&] { files.swapped = true; });

    scene.expectStoppedAfterTheFirstFile(run);
    EXPECT_EQ(tree(scene.root), (std::map<std::string, std::string>{{"a.jpg", "photo a"}}));
    scene.expectUndoRestoresAll();
}

TEST(ExecutorDestination, RootMissingAtTheStartIsNeverMade) {
    Scene scene;
    fs::remove(scene.root);
    std::vector<std::string> made;
    FileAccess::FaultInjectingFileSystem files(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string& path, const std::string&) {
            // Only folders inside `fotos` are noted, because the run log's own folder lies outside
            // and may be made. Returning 0 lets every operation through, so this hook only
            // watches.
            if (op == FileAccess::Operation::createDirectories && Paths::isInside(path, scene.fotos))
                made.push_back(path);
            return 0;
        });
    const auto run = scene.run(files, [] {});

    scene.expectNothingMoved(run);
    EXPECT_TRUE(made.empty()) << made.front();
    EXPECT_FALSE(fs::exists(scene.root));
}

TEST(ExecutorDestination, DriveUnpluggedBetweenPlanningAndExecution) {
    // What the unplugged drive leaves at the folder's path: nothing, an empty
    // mount point on the system disk, or a folder on another file system.
    enum Left { nothing, emptyFolder, otherFileSystem };
    for (Left left : {nothing, emptyFolder, otherFileSystem}) {
        SCOPED_TRACE(left);
        Scene scene;
        std::optional<TempDir> elsewhere;
        if (left == otherFileSystem) {
            // Leaves out this one case; the other two need no second file system.
            if (!scene.secondFileSystem())
                continue;
            elsewhere.emplace("/dev/shm");
        }
        // Planned as the application plans, which notes the folder it checked.
        std::vector<std::string> photos;
        for (const PlanItem& item : scene.plan.items)
            photos.push_back(item.source);
        SortPlan planned = Planner::makePlan(requestFor(photos, scene.fotos, scene.root));
        ASSERT_TRUE(planned.canExecute());
        struct stat folder {};
        ASSERT_EQ(::stat(scene.root.c_str(), &folder), 0);
        EXPECT_EQ(planned.destinationIdentity, (FileAccess::FileID{folder.st_dev, folder.st_ino}));
        // Only the identity is taken over, so the scene's own items with their sidecars are run,
        // and the five expected lines still hold.
        scene.plan.destinationIdentity = planned.destinationIdentity;

        const std::string unplugged = scene.home / "Laufwerk";
        // After planning and before the run, so the path that was checked no longer leads to the
        // same folder. An empty folder put in its place has the same path and device, and only its
        // inode tells it from the old one.
        fs::rename(scene.root, unplugged);
        if (left == emptyFolder)
            fs::create_directory(scene.root);
        if (left == otherFileSystem)
            fs::create_directory_symlink(elsewhere->path(), scene.root);
        const auto run = scene.run(FileAccess::real(), [] {});

        scene.expectNothingMoved(run);
        EXPECT_TRUE(tree(unplugged).empty());
        if (left == emptyFolder) {
            EXPECT_TRUE(tree(scene.root).empty());
        }
        if (left == otherFileSystem) {
            EXPECT_TRUE(tree(elsewhere->str()).empty());
        }
    }
}

TEST(ExecutorDestination, RootSwappedWhileAFileIsCopied) {
    // Just before the first copy starts, or after its first bytes are written.
    enum When { beforeTheCopy, midCopy };
    enum Left { nothing, emptyFolder, otherFileSystem };
    for (When when : {beforeTheCopy, midCopy}) {
        for (Left left : {nothing, emptyFolder, otherFileSystem}) {
            SCOPED_TRACE(std::to_string(when) + "/" + std::to_string(left));
            Scene scene;
            std::optional<TempDir> elsewhere;
            if (left == otherFileSystem) {
                if (!scene.secondFileSystem())
                    continue;
                elsewhere.emplace("/dev/shm");
            }
            const std::string away = scene.home / "Weggeräumt";
            bool swapped = false;
            // The hooks below call this at every copy or write step, but the folder can be moved
            // away only once.
            auto swap = [&] {
                if (swapped)
                    return;
                swapped = true;
                fs::rename(scene.root, away);
                if (left == emptyFolder)
                    fs::create_directory(scene.root);
                if (left == otherFileSystem)
                    fs::create_directory_symlink(elsewhere->path(), scene.root);
            };
            // Two layers give the two moments: this inner one acts within a copy, at its write
            // step, and the one wrapped around it acts before the copy begins. Both return 0, so
            // the run meets the swap alone and no made-up error.
            FileAccess::RealFileSystem copying(
                [&](FileAccess::RealFileSystem::Step step, const std::string&) {
                    if (when == midCopy && step == FileAccess::RealFileSystem::Step::copyWrite)
                        swap();
                    return 0;
                });
            FileAccess::FaultInjectingFileSystem files(
                copying, [&](FileAccess::Operation op, const std::string&, const std::string&) {
                    if (when == beforeTheCopy && op == FileAccess::Operation::copyFile)
                        swap();
                    return 0;
                });
            const auto run = scene.run(files, [] {});

            // Shows that the hook was reached, so the checks below really speak of a swap at this
            // moment.
            ASSERT_TRUE(swapped);
            scene.expectNothingMoved(run);
            // No copy and no part file anywhere: not in the folder taken
            // away, nor in whatever took its place.
            EXPECT_TRUE(tree(away).empty()) << tree(away).begin()->first;
            if (left == emptyFolder) {
                EXPECT_TRUE(tree(scene.root).empty());
            }
            if (left == otherFileSystem) {
                EXPECT_TRUE(tree(elsewhere->str()).empty());
            }
        }
    }
}

TEST(ExecutorDestination, DuplicatesWithNamesAtTheLimitAreNumbered) {
    TempDir home;
    const std::string fotos = home / "Fotos";
    const std::string duplicates = fotos + "/Doppelte Bilder";
    fs::create_directories(duplicates);
    // 255 bytes, its umlauts decomposed as some file systems and cameras write them.
    std::string stem = "Sommerfest_";
    // The start has 11 bytes and each decomposed letter 3, so 11 + 80 * 3 = 251, and ".jpg" brings
    // the name to exactly 255.
    for (int i = 0; i < 80; ++i)
        stem += "a\xCC\x88";
    const std::string name = stem + ".jpg";
    ASSERT_EQ(name.size(), NumberedName::kMaxNameBytes);
    std::vector<std::string> copies;
    for (const char* folder : {"/Kamera/", "/Handy/", "/Backup/"}) {
        copies.push_back(fotos + folder + name);
        writeFile(copies.back(), "PHOTO");
    }

    const SortPlan plan = Planner::makePlan(requestFor(copies, fotos, duplicates));
    ASSERT_TRUE(plan.canExecute());
    const ExecutionOutcome out = FileExecutor::execute(plan);

    EXPECT_TRUE(out.failures.empty()) << out.failures.front().message;
    ASSERT_EQ(out.entries.size(), 2u);
    // The first copy moved keeps the full name, which just fits; only the second needs a number.
    EXPECT_EQ(out.entries[0].destinationPath, duplicates + "/" + name);
    const std::string numbered = Paths::lastComponent(out.entries[1].destinationPath);
    EXPECT_TRUE(numbered.ends_with(" (2).jpg")) << numbered;
    // The suffix takes 8 bytes, which leaves 247 for the stem. 78 letters fill 11 + 234 = 245 of
    // them; a cut at 247 would keep an "a" and half of its accent, which is not valid UTF-8.
    EXPECT_LE(numbered.size(), NumberedName::kMaxNameBytes);
    // Cut between whole letters: the stem kept is the name's own start, and
    // no accent stands without its letter.
    const std::string kept = numbered.substr(0, numbered.size() - std::string(" (2).jpg").size());
    EXPECT_TRUE(stem.starts_with(kept));
    // A cut right after the plain "a" would still be valid UTF-8 but would lose the accent, so the
    // validity check alone is not enough.
    EXPECT_TRUE(kept.ends_with("a\xCC\x88")) << kept;
    EXPECT_TRUE(Text::isValidUTF8(numbered));
    for (const RunEntry& entry : out.entries)
        EXPECT_EQ(readFile(entry.destinationPath), "PHOTO");
    // The first path given is the copy that stays in its place.
    EXPECT_EQ(readFile(copies[0]), "PHOTO");
}
