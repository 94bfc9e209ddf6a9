// Undo puts a file back only below a source root that is there as a folder,
// and on its drive where the run noted one: a card or drive that is not
// plugged in is never made again as an empty folder on the system disk, nor
// filled through the empty mount point it leaves, and the run stays undoable
// until it is back.
#include "kit/analysis/Hashing.hpp"
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/NamedDisk.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sys/mount.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUnreachable = "Der Quellordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): ";

// The real disk with a mount table the test writes: "/" and `mountPoints`.
struct FakeMounts : FileAccess::FileSystemWrapper {
    explicit FakeMounts(FileAccess::FileSystem& inner = FileAccess::real()) : FileSystemWrapper(inner) {}
    std::vector<std::string> mountPoints;

    FileAccess::Result<std::string> readFile(const std::string& path) override {
        if (path != "/proc/self/mountinfo")
            return FileSystemWrapper::readFile(path);
        std::string table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
        int id = 30;
        for (std::string point : mountPoints) {
            for (std::size_t at = point.find(' '); at != std::string::npos; at = point.find(' ', at))
                point.replace(at, 1, "\\040");
            table += std::to_string(id++) + " 22 8:17 / " + point + " rw - vfat /dev/sdb1 rw\n";
        }
        return table;
    }
};

struct Library {
    TempDir dir;
    // The drive the photos lie on is named, as udev names a card.
    test::NamedDisk disk{dir.str()};
    FakeMounts mounts{disk};
    std::string photos = dir / "Bilder";
    std::string stick = dir / "Bilder/Stick"; // a drive mounted inside another source
    std::string card = dir / "Karte";
    std::string duplicates = dir / "Bilder/Doppelte Bilder";
    RunStore store{dir / "runs", mounts};
    RunRecord record;

    // The state after a run: the photos moved into the duplicates folder, and
    // a copy that stayed beside its source on the card.
    Library() {
        record.id = Uuid::random();
        record.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        record.destinationRoot = duplicates;
        record.sourceRoots = {photos, card, stick};
        record.sourceFileSystems = {{card, test::NamedDisk::kUuid}};
        for (const auto& [from, name] : {std::pair{photos, "b.jpg"}, std::pair{stick, "s.jpg"},
                                         std::pair{card, "DCIM/k1.jpg"}, std::pair{card, "k2.jpg"}}) {
            const std::string bytes = std::string("photo ") + name;
            const std::string moved = duplicates + "/" + fs::path(name).filename().string();
            writeFile(moved, bytes);
            record.entries.push_back(
                {from + "/" + name, moved, PlanAction::quarantine, FileHasher::sha256(moved), 10});
        }
        writeFile(card + "/l.jpg", "left copy");
        writeFile(duplicates + "/l.jpg", "left copy");
        record.leftCopies = {
            {card + "/l.jpg", duplicates + "/l.jpg", PlanAction::quarantine, std::nullopt, 9}};
        fs::create_directories(card + "/DCIM");
        fs::create_directories(stick);
        EXPECT_TRUE(store.save(record).ok());
    }
};

// The record as it was, marked as one whose undo did not finish.
void expectKeptAsNotFinished(const Library& library) {
    RunRecord expected = library.record;
    expected.undoIncomplete = true;
    EXPECT_EQ(RunRecordCoding::decode(readFile(library.store.recordPath(library.record.id))), expected);
}

} // namespace

TEST(UndoSourceRoot, NothingGoesBackToARootThatIsNotThereAndTheRunStaysUndoable) {
    Library library;
    // The card and the stick are unplugged: their folders are gone.
    fs::rename(library.card, library.dir / "Karte ausgesteckt");
    fs::rename(library.stick, library.dir / "Stick ausgesteckt");

    const UndoOutcome first = library.store.undo(library.record);
    EXPECT_EQ(first.restored, 1); // b.jpg, whose root is there
    EXPECT_EQ(first.removed, 0);
    std::vector<std::string> failed = first.failed;
    std::sort(failed.begin(), failed.end());
    const std::string& db = library.duplicates;
    EXPECT_EQ(failed, (std::vector<std::string>{db + "/k1.jpg: " + kUnreachable + library.card,
                                                db + "/k2.jpg: " + kUnreachable + library.card,
                                                db + "/l.jpg: " + kUnreachable + library.card,
                                                db + "/s.jpg: " + kUnreachable + library.stick}));
    // Nothing was made in their place, and the record is as it was.
    EXPECT_FALSE(fs::exists(library.card));
    EXPECT_FALSE(fs::exists(library.stick));
    for (const char* name : {"k1.jpg", "k2.jpg", "l.jpg", "s.jpg"})
        EXPECT_TRUE(fs::exists(db + "/" + name)) << name;
    expectKeptAsNotFinished(library);
    EXPECT_TRUE(library.store.loadAll().at(0).undoable());

    // Plugged in again: the next undo finishes.
    fs::rename(library.dir / "Karte ausgesteckt", library.card);
    fs::rename(library.dir / "Stick ausgesteckt", library.stick);
    const UndoOutcome second = library.store.undo(library.record);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(second.restored, 3);
    EXPECT_EQ(second.removed, 1); // the left copy, beside its source again
    EXPECT_EQ(second.skipped, std::vector<std::string>{"Fehlt bereits: " + db + "/b.jpg"});
    EXPECT_EQ(tree(library.card), (std::map<std::string, std::string>{
                                      {"DCIM/k1.jpg", "photo DCIM/k1.jpg"},
                                      {"k2.jpg", "photo k2.jpg"},
                                      {"l.jpg", "left copy"},
                                  }));
    EXPECT_EQ(readFile(library.stick + "/s.jpg"), "photo s.jpg");
    EXPECT_EQ(readFile(library.photos + "/b.jpg"), "photo b.jpg");
    EXPECT_TRUE(fs::is_empty(db));
    EXPECT_TRUE(library.store.loadAll().at(0).undone);
}

TEST(UndoSourceRoot, ADuplicatesFolderThatWentWithItsDriveIsToldAsOutOfReach) {
    Library library;
    const std::string away = library.dir / "Doppelte Bilder ausgesteckt";
    fs::rename(library.duplicates, away);

    const UndoOutcome first = library.store.undo(library.record);
    EXPECT_EQ(first.restored, 0);
    std::vector<std::string> failed = first.failed;
    std::sort(failed.begin(), failed.end());
    const std::string& db = library.duplicates;
    const std::string outOfReach =
        ": Der Zielordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): " + library.duplicates;
    EXPECT_EQ(failed, (std::vector<std::string>{db + "/b.jpg" + outOfReach, db + "/k1.jpg" + outOfReach,
                                                db + "/k2.jpg" + outOfReach, db + "/l.jpg" + outOfReach,
                                                db + "/s.jpg" + outOfReach}));
    // The left copy's source is in its place, which tells nothing of the
    // copy the unplugged drive holds.
    EXPECT_TRUE(first.skipped.empty());
    EXPECT_FALSE(fs::exists(library.duplicates));
    expectKeptAsNotFinished(library);

    // Plugged in again: the photos go back.
    fs::rename(away, library.duplicates);
    const UndoOutcome second = library.store.undo(library.record);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(second.restored, 4);
    EXPECT_EQ(readFile(library.photos + "/b.jpg"), "photo b.jpg");
    EXPECT_EQ(readFile(library.card + "/DCIM/k1.jpg"), "photo DCIM/k1.jpg");
}

TEST(UndoSourceRoot, NothingGoesBackThroughTheEmptyMountPointOfAnUnpluggedDrive) {
    Library library;
    const std::string& card = library.card;
    const std::string& db = library.duplicates;
    library.record.sourceMountPoints = {{card, card}, {library.stick, library.stick}};
    ASSERT_TRUE(library.store.save(library.record).ok());
    // The card is unplugged; its mount point stays behind as an empty folder.
    // The stick is still mounted, the photos folder lies on the system disk.
    library.mounts.mountPoints = {library.stick};
    fs::rename(card, library.dir / "Karte ausgesteckt");
    fs::create_directory(card);

    const UndoOutcome first = library.store.undo(library.record);
    EXPECT_EQ(first.restored, 2); // b.jpg and s.jpg
    EXPECT_EQ(first.removed, 0);
    std::vector<std::string> failed = first.failed;
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{db + "/k1.jpg: " + kUnreachable + card,
                                                db + "/k2.jpg: " + kUnreachable + card,
                                                db + "/l.jpg: " + kUnreachable + card}));
    EXPECT_TRUE(fs::is_empty(card));
    for (const char* name : {"k1.jpg", "k2.jpg", "l.jpg"})
        EXPECT_TRUE(fs::exists(db + "/" + name)) << name;
    expectKeptAsNotFinished(library);
    EXPECT_TRUE(library.store.loadAll().at(0).undoable());

    // Mounted again: the next undo finishes.
    fs::remove(card);
    fs::rename(library.dir / "Karte ausgesteckt", card);
    library.mounts.mountPoints = {card, library.stick};
    const UndoOutcome second = library.store.undo(library.record);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(second.restored, 2);
    EXPECT_EQ(second.removed, 1);
    EXPECT_EQ(tree(card), (std::map<std::string, std::string>{
                              {"DCIM/k1.jpg", "photo DCIM/k1.jpg"},
                              {"k2.jpg", "photo k2.jpg"},
                              {"l.jpg", "left copy"},
                          }));
    EXPECT_TRUE(fs::is_empty(db));
    EXPECT_TRUE(library.store.loadAll().at(0).undone);
}

TEST(UndoSourceRoot, ARunNotesTheMountPointsOfItsRootsFromItsFirstJournalLineOn) {
    TempDir dir;
    FakeMounts mounts;
    // The mount table names folders with every link resolved.
    const std::string real = fs::canonical(dir.path()).string();
    mounts.mountPoints = {real + "/Karte", real + "/Bilder/Mein Stick"};
    for (const char* folder : {"Bilder/Mein Stick/Fotos", "Karte/DCIM", "Doppelte Bilder"})
        fs::create_directories(dir / folder);
    fs::create_directory_symlink(dir / "Karte", dir / "Verknüpfung");
    const RunStore store(dir / "runs", mounts);
    SortPlan plan;
    plan.destinationRoot = dir / "Doppelte Bilder";
    plan.sourceRoots = {dir / "Bilder", dir / "Karte/DCIM", dir / "Bilder/Mein Stick/Fotos",
                        dir / "Verknüpfung", dir / "Karte"};
    const std::map<std::string, std::string> expected = {
        {dir / "Karte/DCIM", real + "/Karte"},
        {dir / "Bilder/Mein Stick/Fotos", real + "/Bilder/Mein Stick"},
        {dir / "Verknüpfung", real + "/Karte"},
        {dir / "Karte", real + "/Karte"},
    };

    std::optional<RunRecord> header;
    const auto readHeader = [&](const SortPlan&, const FileExecutor::ProgressCallback&, RunEntrySink* sink,
                                std::stop_token) {
        const std::string journal = readFile(dynamic_cast<RunJournal&>(*sink).path());
        header = RunRecordCoding::decode(journal.substr(0, journal.find('\n')));
        return ExecutionOutcome{};
    };
    const auto run = FileExecutor::executeJournaled(plan, store, {}, {}, readHeader);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.record.sourceMountPoints, expected);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sourceMountPoints, expected);

    // A run whose roots all lie on the system disk notes none.
    mounts.mountPoints.clear();
    EXPECT_TRUE(
        FileExecutor::executeJournaled(plan, store, {}, {}, readHeader).record.sourceMountPoints.empty());
}

// A drive mounted on a folder inside a root, and not chosen on its own:
// the run notes it when it takes photos from there, and undo puts none of
// them into the empty folder the drive leaves when it is unplugged.
TEST(UndoSourceRoot, ADriveMountedInsideARootIsNotedAndNeededToPutItsPhotosBack) {
    TempDir dir;
    FakeMounts mounts;
    const std::string real = fs::canonical(dir.path()).string();
    const std::string photos = dir / "Bilder";
    const std::string usb = dir / "Bilder/USB Platte";
    const std::string db = dir / "Doppelte Bilder";
    // Nothing is taken from the second drive.
    mounts.mountPoints = {real + "/Bilder/USB Platte", real + "/Bilder/Leer"};
    fs::create_directories(dir / "Bilder/Leer");
    fs::create_directories(db);
    writeFile(usb + "/DCIM/k.jpg", "photo k");
    writeFile(photos + "/b.jpg", "photo b");
    const RunStore store(dir / "runs", mounts);
    SortPlan plan;
    plan.destinationRoot = db;
    plan.sourceRoots = {photos};
    for (const std::string& source : {usb + "/DCIM/k.jpg", photos + "/b.jpg"}) {
        PlanItem item;
        item.source = source;
        item.destination = db + "/" + fs::path(source).filename().string();
        item.action = PlanAction::quarantine;
        plan.items.push_back(item);
    }
    // Moves as the executor does, telling the journal of each file.
    const auto moving = [&](const SortPlan& planned, const FileExecutor::ProgressCallback&,
                            RunEntrySink* sink, std::stop_token) {
        ExecutionOutcome outcome;
        for (const PlanItem& item : planned.items) {
            fs::rename(item.source, item.destination);
            RunEntry entry{item.source, item.destination, item.action, FileHasher::sha256(item.destination),
                           7};
            EXPECT_TRUE(sink->placed(entry, {}).ok());
            outcome.entries.push_back(entry);
        }
        return outcome;
    };
    const auto run = FileExecutor::executeJournaled(plan, store, {}, {}, moving);
    ASSERT_TRUE(run.saved.ok());
    EXPECT_EQ(run.record.sourceMountPoints,
              (std::map<std::string, std::string>{{usb, real + "/Bilder/USB Platte"}}));

    // Unplugged: its mount point stays behind as an empty folder.
    mounts.mountPoints = {real + "/Bilder/Leer"};
    fs::rename(usb, dir / "ausgesteckt");
    fs::create_directory(usb);
    const UndoOutcome first = store.undo(run.record);
    EXPECT_EQ(first.restored, 1); // b.jpg
    EXPECT_EQ(first.failed, std::vector<std::string>{db + "/k.jpg: " + kUnreachable + usb});
    EXPECT_TRUE(fs::is_empty(usb));
    EXPECT_TRUE(store.loadAll().at(0).undoable());

    // Mounted again: the next undo finishes.
    fs::remove(usb);
    fs::rename(dir / "ausgesteckt", usb);
    mounts.mountPoints = {real + "/Bilder/USB Platte", real + "/Bilder/Leer"};
    const UndoOutcome second = store.undo(run.record);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(second.restored, 1);
    EXPECT_EQ(readFile(usb + "/DCIM/k.jpg"), "photo k");
    EXPECT_TRUE(store.loadAll().at(0).undone);
}

TEST(UndoSourceRoot, ARecoveredRunKeepsTheMountPointsOfItsRoots) {
    Library library;
    RunRecord header = library.record;
    header.id = Uuid::random();
    header.sourceMountPoints = {{library.card, library.card}};
    {
        auto journal = library.store.beginJournal(header);
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->placed(library.record.entries.at(2), {}).ok());
    } // the process dies: the journal stays without a record
    library.store.deleteRecord(library.record.id);
    fs::rename(library.card, library.dir / "Karte ausgesteckt");
    fs::create_directory(library.card);

    const std::vector<RunRecord> recovered = library.store.loadAll();
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].sourceMountPoints, header.sourceMountPoints);
    const UndoOutcome outcome = library.store.undo(recovered[0]);
    EXPECT_EQ(outcome.failed,
              std::vector<std::string>{library.duplicates + "/k1.jpg: " + kUnreachable + library.card});
    EXPECT_TRUE(fs::is_empty(library.card));
}

// The same with a real drive where the system lets the test mount one: a
// memory file system mounted on the card's folder, and again under another
// device number.
TEST(UndoSourceRoot, ARealMountPointLeftEmpty) {
    TempDir dir;
    const std::string card = dir / "Karte";
    const std::string db = dir / "Doppelte Bilder";
    fs::create_directories(card);
    struct Mount {
        std::string at;
        bool ok;
        explicit Mount(std::string point) : at(std::move(point)) {
            ok = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
        }
        ~Mount() {
            if (ok)
                ::umount2(at.c_str(), MNT_DETACH);
        }
    };
    RunStore store(dir / "runs");
    RunRecord record;
    record.id = Uuid::random();
    record.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    record.destinationRoot = db;
    record.sourceRoots = {card};
    {
        Mount mounted(card);
        if (!mounted.ok)
            GTEST_SKIP() << "no mount permitted here";
        record.sourceMountPoints = store.mountPointsOf(record.sourceRoots);
        EXPECT_EQ(record.sourceMountPoints,
                  (std::map<std::string, std::string>{{card, fs::canonical(card).string()}}));
    }
    writeFile(db + "/k.jpg", "photo");
    record.entries = {
        {card + "/DCIM/k.jpg", db + "/k.jpg", PlanAction::quarantine, FileHasher::sha256(db + "/k.jpg"), 5}};
    ASSERT_TRUE(store.save(record).ok());

    const UndoOutcome first = store.undo(record);
    EXPECT_EQ(first.failed, std::vector<std::string>{db + "/k.jpg: " + kUnreachable + card});
    EXPECT_TRUE(fs::is_empty(card));
    EXPECT_TRUE(store.loadAll().at(0).undoable());

    Mount again(card);
    ASSERT_TRUE(again.ok);
    const UndoOutcome second = store.undo(record);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(readFile(card + "/DCIM/k.jpg"), "photo");
    EXPECT_TRUE(store.loadAll().at(0).undone);
}
