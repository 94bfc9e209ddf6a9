// Undo puts files back only on the drive they came from: the run records the
// file system of each source root and of its duplicates folder by the UUID
// the system names it by, undo refuses while another one is mounted there,
// and below a source root it follows no link. A card plugged in again under
// another device number is the same card.
#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/VolumeProbe.hpp"
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include "support/FakeVolumes.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

constexpr const char* kOtherDrive = ": Am Ort des Quellordners ist ein anderes Laufwerk eingehängt: ";
constexpr const char* kUnreachable =
    ": Der Quellordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): ";

std::uint64_t deviceOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

FileAccess::FileID identityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

std::string failure(const UndoOutcome& out) {
    return out.failed.empty() ? std::string() : out.failed.front();
}

// A plan that moves the files `names` (below the first root) into the
// duplicates folder, as the application makes it.
SortPlan planOf(const std::string& root, const std::string& duplicates,
                const std::vector<std::string>& names) {
    SortPlan plan;
    plan.destinationRoot = duplicates;
    plan.sourceRoots = {root};
    plan.destinationIdentity = identityOf(duplicates);
    for (const std::string& name : names)
        test::addQuarantineItem(plan, name);
    return plan;
}

RunRecord savedRecord(const RunStore& store, const Uuid& id) {
    for (const RunRecord& record : store.loadAll())
        if (record.id == id)
            return record;
    ADD_FAILURE() << "no record " << id.uuidString();
    return {};
}

} // namespace

TEST(UndoOtherDrive, TheUuidIsTheNameOfTheBlockDeviceBehindTheFileSystem) {
    TempDir dir;
    test::NamedFileSystems names;
    const std::uint64_t device = deviceOf(dir.str());
    EXPECT_EQ(Volumes::fileSystemUUIDAt(names, dir.str()), std::nullopt);
    names.byUuid = {{"0A1B-2C3D", makedev(8, 99)}, {"5f2e6c1a-1111-4d2b-9c3e-0123456789ab", device}};
    EXPECT_EQ(Volumes::fileSystemUUIDAt(names, dir.str()), "5f2e6c1a-1111-4d2b-9c3e-0123456789ab");
    EXPECT_EQ(Volumes::fileSystemUUID(names, makedev(8, 99), {}), "0A1B-2C3D");
    EXPECT_EQ(Volumes::fileSystemUUIDAt(names, dir / "missing"), std::nullopt);
}

TEST(UndoOtherDrive, TheRunRecordsTheFileSystemsOfItsPlacesFromItsFirstJournalLineOn) {
    TempDir dir;
    test::NamedFileSystems names;
    const std::string photos = dir / "Bilder";
    const std::string duplicates = dir / "Bilder/Doppelte Bilder";
    fs::create_directories(duplicates);
    names.byUuid = {{"1111-AAAA", deviceOf(dir.str())}};
    const RunStore store(dir / "runs", names);
    const SortPlan plan = planOf(photos, duplicates, {});

    std::optional<RunRecord> header;
    const auto readHeader = [&](const SortPlan&, const FileExecutor::ProgressCallback&, RunEntrySink* sink,
                                std::stop_token) {
        const std::string journal = readFile(dynamic_cast<RunJournal&>(*sink).path());
        header = RunRecordCoding::decode(journal.substr(0, journal.find('\n')));
        return ExecutionOutcome{};
    };
    const auto run = FileExecutor::executeJournaled(plan, store, {}, {}, readHeader);
    ASSERT_TRUE(run.started());
    const std::map<std::string, std::string> sources = {{photos, "1111-AAAA"}};
    for (const RunRecord& record : {run.record, *header}) {
        EXPECT_EQ(record.destinationIdentity, plan.destinationIdentity);
        EXPECT_EQ(record.destinationFileSystem, "1111-AAAA");
        EXPECT_EQ(record.sourceFileSystems, sources);
    }

    // A run that dies keeps them in the record its journal becomes.
    RunRecord dying = *header;
    dying.id = Uuid::random();
    ASSERT_TRUE(store.beginJournal(dying));
    const RunRecord recovered = savedRecord(store, dying.id);
    EXPECT_EQ(recovered.destinationIdentity, plan.destinationIdentity);
    EXPECT_EQ(recovered.destinationFileSystem, "1111-AAAA");
    EXPECT_EQ(recovered.sourceFileSystems, sources);

    // A system that names none: nothing is recorded.
    names.byUuid.clear();
    const auto unnamed = FileExecutor::executeJournaled(plan, store, {}, {}, readHeader);
    EXPECT_EQ(unnamed.record.destinationFileSystem, std::nullopt);
    EXPECT_TRUE(unnamed.record.sourceFileSystems.empty());
}

// Card A was the source; card B, of the same make, is mounted in its place.
TEST(UndoOtherDrive, NothingGoesBackWhileAnotherFileSystemIsMountedAtTheRoot) {
    TempDir dir;
    test::NamedFileSystems names;
    const std::string card = dir / "Karte";
    const std::string duplicates = dir / "Doppelte Bilder";
    writeFile(duplicates + "/a.jpg", "photo a");
    writeFile(duplicates + "/l.jpg", "left copy");
    writeFile(card + "/l.jpg", "left copy");
    fs::create_directories(card + "/DCIM");
    const RunStore store(dir / "runs", names);
    RunRecord record;
    record.id = Uuid::random();
    record.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    record.destinationRoot = duplicates;
    record.sourceRoots = {card};
    record.entries = {{card + "/DCIM/a.jpg", duplicates + "/a.jpg", PlanAction::quarantine,
                       FileHasher::sha256(duplicates + "/a.jpg"), 7}};
    record.leftCopies = {{card + "/l.jpg", duplicates + "/l.jpg", PlanAction::quarantine, std::nullopt, 9}};
    record.sourceFileSystems = {{card, "AAAA-0001"}};
    ASSERT_TRUE(store.save(record).ok());
    const Tree before = tree(dir.str());

    // Card B, which the system names. (One it names not is not known to be
    // another: what its former places hold is then only not taken for the
    // photos themselves.)
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        names.byUuid = {{"BBBB-0002", deviceOf(card)}};
        const UndoOutcome refused = store.undo(record);
        EXPECT_EQ(refused.restored + refused.removed, 0);
        EXPECT_EQ(refused.failed, (std::vector<std::string>{duplicates + "/a.jpg" + kOtherDrive + card,
                                                            duplicates + "/l.jpg" + kOtherDrive + card}));
        std::map<std::string, std::string> now = tree(dir.str());
        now.erase(Paths::lastComponent(store.recordPath(record.id)).insert(0, "runs/"));
        std::map<std::string, std::string> then = before;
        then.erase(Paths::lastComponent(store.recordPath(record.id)).insert(0, "runs/"));
        EXPECT_EQ(now, then);
        const RunRecord offered = savedRecord(store, record.id);
        EXPECT_FALSE(offered.undone);
        EXPECT_TRUE(offered.undoIncomplete);
    }

    // Card A back in its place.
    names.byUuid = {{"AAAA-0001", deviceOf(card)}};
    const UndoOutcome done = store.undo(record);
    EXPECT_TRUE(done.isClean()) << failure(done);
    EXPECT_EQ(done.restored, 1);
    EXPECT_EQ(done.removed, 1);
    EXPECT_EQ(tree(card), (Tree{{"DCIM/a.jpg", "photo a"}, {"l.jpg", "left copy"}}));
    EXPECT_TRUE(savedRecord(store, record.id).undone);
}

// After the run a folder below the source root is swapped for a link to a
// folder elsewhere: nothing goes through it, and no folder is made there.
TEST(UndoOtherDrive, NothingGoesThroughALinkBelowASourceRoot) {
    TempDir dir;
    const std::string photos = dir / "Bilder";
    const std::string duplicates = dir / "Bilder/Doppelte Bilder";
    const std::string elsewhere = dir / "Anderswo";
    writeFile(duplicates + "/a.jpg", "photo a");
    writeFile(duplicates + "/b.jpg", "photo b");
    writeFile(elsewhere + "/fremd.txt", "not ours");
    const RunStore store(dir / "runs");
    RunRecord record;
    record.id = Uuid::random();
    record.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    record.destinationRoot = duplicates;
    // The root itself may be a link, as the user chose it.
    fs::create_directory_symlink(photos, dir / "Verknüpfung");
    record.sourceRoots = {dir / "Verknüpfung"};
    record.entries = {
        {dir / "Verknüpfung/Reise/a.jpg", duplicates + "/a.jpg", PlanAction::quarantine, std::nullopt, 7},
        {dir / "Verknüpfung/Reise/Tag 2/Abend/b.jpg", duplicates + "/b.jpg", PlanAction::quarantine,
         std::nullopt, 7},
    };
    ASSERT_TRUE(store.save(record).ok());
    fs::create_directory_symlink(elsewhere, photos + "/Reise");

    const UndoOutcome refused = store.undo(record);
    EXPECT_EQ(refused.restored + refused.removed, 0);
    const std::string link = ": " + describeError(ELOOP);
    EXPECT_EQ(refused.failed,
              (std::vector<std::string>{duplicates + "/b.jpg" + link, duplicates + "/a.jpg" + link}));
    EXPECT_EQ(tree(elsewhere), (Tree{{"fremd.txt", "not ours"}}));
    EXPECT_EQ(tree(duplicates), (Tree{{"a.jpg", "photo a"}, {"b.jpg", "photo b"}}));

    fs::remove(photos + "/Reise");
    const UndoOutcome done = store.undo(record);
    EXPECT_TRUE(done.isClean()) << failure(done);
    EXPECT_EQ(tree(photos), (Tree{{"Reise/Tag 2/Abend/b.jpg", "photo b"}, {"Reise/a.jpg", "photo a"}}));
}

namespace {

struct Mount {
    std::string at;
    bool ok = false;
    Mount(const char* source, std::string point, const char* type, unsigned long flags)
        : at(std::move(point)) {
        ok = ::mount(source, at.c_str(), type, flags, type ? "size=4m" : nullptr) == 0;
    }
    ~Mount() { unmount(); }
    void unmount() {
        if (ok)
            ::umount2(at.c_str(), MNT_DETACH);
        ok = false;
    }
};

// Makes every file below `from` again below `to`, with its modification time.
void copyTree(const std::string& from, const std::string& to) {
    for (const auto& [relative, bytes] : tree(from)) {
        writeFile(to + "/" + relative, bytes);
        fs::last_write_time(to + "/" + relative, fs::last_write_time(from + "/" + relative));
    }
}

} // namespace

// Two file systems at one place: card A holds the photos and the
// duplicates folder; card B, with the same photos, is mounted in its place;
// then A is back.
TEST(UndoOtherDrive, TwoFileSystemsAtOnePlace) {
    if (!test::ownMountNamespace())
        GTEST_SKIP() << "no mount namespace permitted here";
    TempDir dir;
    test::NamedFileSystems names;
    const std::string held = dir / "A";
    const std::string card = dir / "Karte";
    fs::create_directories(held);
    fs::create_directories(card);
    Mount cardA("tmpfs", held, "tmpfs", 0);
    ASSERT_TRUE(cardA.ok);
    Mount plugged(held.c_str(), card, nullptr, MS_BIND);
    ASSERT_TRUE(plugged.ok);
    names.byUuid = {{"AAAA-0001", deviceOf(card)}};
    writeFile(card + "/DCIM/a.jpg", "photo a");
    writeFile(card + "/DCIM/b.jpg", "photo b");
    writeFile(card + "/DCIM/c.xmp", "side c");
    const std::string duplicates = card + "/Doppelte Bilder";
    fs::create_directories(duplicates);
    const Tree before = tree(card);
    const RunStore store(dir / "runs", names);
    const auto run = FileExecutor::executeJournaled(
        planOf(card, duplicates, {"DCIM/a.jpg", "DCIM/b.jpg", "DCIM/c.xmp"}), store);
    ASSERT_TRUE(run.saved.ok());
    ASSERT_EQ(run.record.entries.size(), 3u);
    EXPECT_EQ(run.record.sourceFileSystems, (std::map<std::string, std::string>{{card, "AAAA-0001"}}));
    const Tree afterRun = tree(card);

    plugged.unmount();
    Mount cardB("tmpfs", card, "tmpfs", 0);
    ASSERT_TRUE(cardB.ok);
    names.byUuid["BBBB-0002"] = deviceOf(card);
    copyTree(held, card); // the same photos, and a folder of the same name
    const UndoOutcome refused = store.undo(run.record);
    EXPECT_EQ(refused.restored + refused.removed, 0);
    ASSERT_EQ(refused.failed.size(), 3u);
    for (const std::string& line : refused.failed)
        EXPECT_TRUE(line.ends_with(kOtherDrive + card)) << line;
    EXPECT_EQ(tree(card), afterRun);
    EXPECT_EQ(tree(held), afterRun);

    cardB.unmount();
    Mount back(held.c_str(), card, nullptr, MS_BIND);
    ASSERT_TRUE(back.ok);
    const UndoOutcome done = store.undo(savedRecord(store, run.record.id));
    EXPECT_TRUE(done.isClean()) << failure(done);
    EXPECT_EQ(done.restored, 3);
    EXPECT_EQ(tree(card), before);
}

namespace {

// A disk image attached to a loop device, and the exFAT drive on it
// mounted through FUSE, as a card reader and the desktop would.
struct Card {
    std::string image;
    std::string loop;
    std::string at;
    Card(std::string file, bool format) : image(std::move(file)) {
        if (format) {
            std::ofstream(image).close();
            fs::resize_file(image, 8 << 20);
            if (std::system(("mkfs.exfat '" + image + "' >/dev/null 2>&1").c_str()) != 0)
                image.clear();
        }
    }
    ~Card() { unplug(); }
    // Attached to the first free loop device, as a card reader slot.
    bool attach() {
        loop = test::commandOutput("losetup -f --show '" + image + "' 2>/dev/null");
        return !loop.empty();
    }
    // Attached to one given loop device: false when another holds it.
    bool attachAt(const std::string& device) {
        if (std::system(("losetup '" + device + "' '" + image + "' 2>/dev/null").c_str()) != 0)
            return false;
        loop = device;
        return true;
    }
    bool plugIn(const std::string& point) {
        if (loop.empty() && !attach())
            return false;
        at = point;
        if (std::system(("mount.exfat-fuse '" + loop + "' '" + at + "' >/dev/null 2>&1").c_str()) == 0)
            return true;
        at.clear();
        return false;
    }
    void unplug() {
        if (!at.empty())
            ::umount2(at.c_str(), 0);
        if (!loop.empty())
            (void)std::system(("losetup -d '" + loop + "' 2>/dev/null").c_str());
        at.clear();
        loop.clear();
    }
    std::uint64_t device() const {
        struct stat st {};
        return ::stat(loop.c_str(), &st) == 0 ? st.st_rdev : 0;
    }
};

} // namespace

// The trial of a card: a run from an exFAT card with its duplicates folder
// on it; the card taken out (refused), another card with the same photos
// put in (refused), the first card back in another card reader slot: every
// photo comes back.
TEST(UndoOtherDrive, ACardPluggedInAgainIsTheSameCard) {
    if (::geteuid() != 0 || !test::ownMountNamespace() || !fs::exists("/dev/fuse") ||
        std::system("command -v mount.exfat-fuse mkfs.exfat losetup >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no loop devices and exFAT drives here";
    TempDir dir;
    test::NamedFileSystems names;
    const std::string card = dir / "KAMERA";
    fs::create_directories(card);
    Card a(dir / "a.img", true), b(dir / "b.img", true), other(dir / "anders.img", true);
    if (a.image.empty() || !a.plugIn(card))
        GTEST_SKIP() << "the exFAT card cannot be mounted here";
    const std::uint64_t firstSlot = a.device();
    const std::string firstLoop = a.loop;
    names.byUuid = {{"AAAA-0001", firstSlot}};
    writeFile(card + "/DCIM/100/a.jpg", "photo a");
    writeFile(card + "/DCIM/100/b.jpg", "photo b");
    writeFile(card + "/DCIM/100/b.xmp", "side b");
    const std::string duplicates = card + "/Doppelte Bilder";
    fs::create_directories(duplicates);
    const Tree before = tree(card);
    const RunStore store(dir / "runs", names);
    const auto run = FileExecutor::executeJournaled(
        planOf(card, duplicates, {"DCIM/100/a.jpg", "DCIM/100/b.jpg", "DCIM/100/b.xmp"}), store);
    ASSERT_TRUE(run.saved.ok());
    ASSERT_EQ(run.record.entries.size(), 3u);
    ASSERT_EQ(run.record.destinationFileSystem, "AAAA-0001");
    const Tree afterRun = tree(card);

    a.unplug(); // and udev takes its name away
    names.byUuid.clear();
    const UndoOutcome out = store.undo(run.record);
    ASSERT_EQ(out.failed.size(), 3u);
    for (const std::string& line : out.failed)
        EXPECT_TRUE(line.ends_with(kUnreachable + card)) << line;
    EXPECT_TRUE(fs::is_empty(card));

    ASSERT_TRUE(b.plugIn(card));
    names.byUuid["BBBB-0002"] = b.device();
    for (const auto& [relative, bytes] : afterRun)
        writeFile(card + "/" + relative, bytes);
    const Tree onB = tree(card);
    const UndoOutcome refused = store.undo(run.record);
    ASSERT_EQ(refused.failed.size(), 3u);
    for (const std::string& line : refused.failed)
        EXPECT_TRUE(line.ends_with(kOtherDrive + card)) << line;
    EXPECT_EQ(tree(card), onB);
    b.unplug();
    names.byUuid.clear();

    // Another card takes the first slot: card A comes back under another
    // device number, its files numbered anew by the drive. The slot is
    // named, not the first free one: tests beside this one use loop devices
    // too. Should one of them hold it, it is taken all the same.
    (void)other.attachAt(firstLoop);
    ASSERT_TRUE(a.plugIn(card));
    names.byUuid["AAAA-0001"] = a.device();
    EXPECT_NE(a.device(), firstSlot);
    EXPECT_EQ(tree(card), afterRun);
    const UndoOutcome done = store.undo(savedRecord(store, run.record.id));
    EXPECT_TRUE(done.isClean()) << failure(done);
    EXPECT_EQ(done.restored, 3);
    EXPECT_EQ(tree(card), before);
    EXPECT_TRUE(savedRecord(store, run.record.id).undone);
}

// The same trial with the card's folders chosen through a link in the home
// folder: the card plugged in again is still the card the run wrote to.
TEST(UndoOtherDrive, ACardPluggedInAgainIsTheSameCardAlsoThroughALink) {
    if (::geteuid() != 0 || !test::ownMountNamespace() || !fs::exists("/dev/fuse") ||
        std::system("command -v mount.exfat-fuse mkfs.exfat losetup >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no loop devices and exFAT drives here";
    TempDir dir;
    test::NamedFileSystems names;
    const std::string card = dir / "KAMERA";
    const std::string linked = dir / "Karte";
    fs::create_directories(card);
    fs::create_directory_symlink(card, linked);
    Card a(dir / "a.img", true), other(dir / "anders.img", true);
    if (a.image.empty() || !a.plugIn(card))
        GTEST_SKIP() << "the exFAT card cannot be mounted here";
    names.byUuid = {{"AAAA-0001", a.device()}};
    writeFile(card + "/DCIM/a.jpg", "photo a");
    writeFile(card + "/DCIM/a.xmp", "side a");
    fs::create_directories(card + "/Doppelte Bilder");
    const Tree before = tree(card);
    const RunStore store(dir / "runs", names);
    const auto run = FileExecutor::executeJournaled(
        planOf(linked, linked + "/Doppelte Bilder", {"DCIM/a.jpg", "DCIM/a.xmp"}), store);
    ASSERT_TRUE(run.saved.ok());
    ASSERT_EQ(run.record.entries.size(), 2u);
    ASSERT_EQ(run.record.destinationFileSystem, "AAAA-0001");
    const Tree afterRun = tree(card);

    const std::string firstLoop = a.loop;
    a.unplug();
    names.byUuid.clear();
    (void)other.attachAt(firstLoop);
    ASSERT_TRUE(a.plugIn(card));
    names.byUuid["AAAA-0001"] = a.device();
    EXPECT_EQ(tree(card), afterRun);
    EXPECT_EQ(RunLogParts::placedFilesRemaining(names, run.record), 2);
    const UndoOutcome done = store.undo(savedRecord(store, run.record.id));
    EXPECT_TRUE(done.isClean()) << failure(done);
    EXPECT_EQ(done.restored, 2);
    EXPECT_EQ(tree(card), before);
}
