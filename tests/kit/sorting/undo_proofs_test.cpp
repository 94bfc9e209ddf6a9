// Undo acts only on what it can prove: a copy goes away as surplus only on
// the drive the run recorded by name, nothing counts as done while the
// duplicates folder is out of reach, nothing goes into another folder put at
// a source root, and no undo runs without its journal.
#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/FakeVolumes.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

constexpr const char* kUnproven =
    "Das Laufwerk am früheren Ort ist nicht sicher das des Laufs; die Kopie bleibt in „Doppelte Bilder“: ";

FileAccess::FileID identityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

RunRecord recordOf(const std::string& duplicates, const std::string& card) {
    RunRecord record;
    record.id = Uuid::random();
    record.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    record.destinationRoot = duplicates;
    record.sourceRoots = {card};
    return record;
}

std::optional<RunRecord> savedRecord(const RunStore& store, const Uuid& id) {
    auto text = readFile(store.recordPath(id));
    return RunRecordCoding::decode(text);
}

} // namespace

// Another card with the same photos at the same places, or a copy of the
// card: a moved photo, a copy and a left copy each find their bytes at the
// former place. Only where the card is the run's by name do they go away.
TEST(UndoProofs, ASurplusCopyGoesOnlyOnTheDriveTheRunRecordedByName) {
    struct Case {
        const char* name;
        bool recorded; // the run recorded the card's UUID
        bool named;    // the system names the card's file system now
    };
    for (const Case& c : {Case{"no UUID recorded", false, true}, Case{"no UUID readable now", true, false},
                          Case{"the card of the run", true, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::NamedFileSystems names;
        const std::string card = dir / "Karte";
        const std::string duplicates = dir / "Doppelte Bilder";
        for (const char* name : {"a.jpg", "c.jpg", "l.jpg"}) {
            writeFile(duplicates + "/" + name, std::string("photo ") + name);
            writeFile(card + "/DCIM/" + name, std::string("photo ") + name);
        }
        writeFile(duplicates + "/b.jpg", "photo b");
        // Another photo at d's former place: d goes back beside it only on
        // the run's card.
        writeFile(duplicates + "/d.jpg", "photo d");
        writeFile(card + "/DCIM/d.jpg", "another photo");
        RunRecord record = recordOf(duplicates, card);
        const auto entry = [&](const char* name, PlanAction action, bool digest) {
            const std::string placed = duplicates + "/" + name;
            return RunEntry{card + "/DCIM/" + name, placed, action,
                            digest ? FileHasher::sha256(placed) : std::nullopt, 9};
        };
        record.entries = {
            entry("a.jpg", PlanAction::quarantine, true), entry("b.jpg", PlanAction::quarantine, true),
            entry("c.jpg", PlanAction::copy, true), entry("d.jpg", PlanAction::quarantine, true)};
        record.leftCopies = {entry("l.jpg", PlanAction::quarantine, false)};
        if (c.recorded)
            record.sourceFileSystems = {{card, "AAAA-0001"}};
        if (c.named)
            names.byUuid = {{"AAAA-0001", identityOf(card).device}};
        const RunStore store(dir / "runs", names);
        ASSERT_TRUE(store.save(record).ok());

        const UndoOutcome out = store.undo(record);
        // A free place: the photo goes back; beside another only on the card
        // of the run.
        EXPECT_EQ(out.restored, c.recorded && c.named ? 2 : 1);
        EXPECT_EQ(readFile(card + "/DCIM/b.jpg"), "photo b");
        if (c.recorded && c.named) {
            EXPECT_TRUE(out.isClean()) << out.failed.front();
            EXPECT_EQ(out.removed, 3);
            EXPECT_EQ(readFile(card + "/DCIM/d-wiederhergestellt-1.jpg"), "photo d");
            EXPECT_TRUE(tree(duplicates).empty());
            EXPECT_TRUE(savedRecord(store, record.id)->undone);
            continue;
        }
        EXPECT_EQ(out.removed, 0);
        EXPECT_EQ(out.failed, (std::vector<std::string>{
                                  kUnproven + duplicates + "/d.jpg", kUnproven + duplicates + "/c.jpg",
                                  kUnproven + duplicates + "/a.jpg", kUnproven + duplicates + "/l.jpg"}));
        EXPECT_EQ(tree(duplicates), (Tree{{"a.jpg", "photo a.jpg"},
                                          {"c.jpg", "photo c.jpg"},
                                          {"d.jpg", "photo d"},
                                          {"l.jpg", "photo l.jpg"}}));
        EXPECT_EQ(readFile(card + "/DCIM/d.jpg"), "another photo");
        const std::optional<RunRecord> offered = savedRecord(store, record.id);
        ASSERT_TRUE(offered);
        EXPECT_FALSE(offered->undone);
        EXPECT_TRUE(offered->undoIncomplete);
    }
}

// The duplicates folder on a card, and a copy of the card taken before the
// run in its place: the photos stand at their former places, the folder is
// not there. Nothing of the run counts as done.
TEST(UndoProofs, WhileTheDuplicatesFolderIsOutOfReachEveryEntryFails) {
    TempDir dir;
    const std::string card = dir / "Karte";
    const std::string duplicates = card + "/Doppelte Bilder";
    writeFile(card + "/DCIM/a.jpg", "photo a");
    writeFile(card + "/DCIM/c.jpg", "photo c");
    fs::create_directories(duplicates);
    RunRecord record = recordOf(duplicates, card);
    record.destinationIdentity = identityOf(duplicates);
    record.entries = {{card + "/DCIM/a.jpg", duplicates + "/a.jpg", PlanAction::quarantine, std::nullopt, 7},
                      {card + "/DCIM/c.jpg", duplicates + "/c.jpg", PlanAction::copy, std::nullopt, 7}};
    record.leftCopies = {
        {card + "/DCIM/l.jpg", duplicates + "/l.jpg", PlanAction::quarantine, std::nullopt, 7}};
    fs::remove(duplicates);
    writeFile(card + "/DCIM/l.jpg", "photo l");
    const Tree before = tree(card);
    const RunStore store(dir / "runs");
    ASSERT_TRUE(store.save(record).ok());

    const UndoOutcome out = store.undo(record);
    const std::string unreachable =
        ": Der Zielordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): " + duplicates;
    EXPECT_EQ(out.failed, (std::vector<std::string>{duplicates + "/c.jpg" + unreachable,
                                                    duplicates + "/a.jpg" + unreachable,
                                                    duplicates + "/l.jpg" + unreachable}));
    EXPECT_TRUE(out.skipped.empty());
    EXPECT_EQ(tree(card), before);
    const std::optional<RunRecord> offered = savedRecord(store, record.id);
    ASSERT_TRUE(offered);
    EXPECT_FALSE(offered->undone);
    EXPECT_TRUE(offered->undoIncomplete);
}

namespace {

struct Bind {
    std::string at;
    bool ok = false;
    Bind(const std::string& folder, std::string point) : at(std::move(point)) {
        ok = ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~Bind() { unbind(); }
    void unbind() {
        if (ok)
            ::umount2(at.c_str(), MNT_DETACH);
        ok = false;
    }
};

} // namespace

// Tree A of a drive bound at the source root for the run, tree B of the
// same drive there for the undo: the same file system, another folder.
TEST(UndoProofs, NothingGoesIntoAnotherFolderOfTheDriveAtASourceRoot) {
    if (!test::ownMountNamespace())
        GTEST_SKIP() << "no mount namespace permitted here";
    TempDir dir;
    test::NamedFileSystems names;
    const std::string treeA = dir / "Laufwerk/A";
    const std::string treeB = dir / "Laufwerk/B";
    const std::string card = dir / "Karte";
    const std::string duplicates = dir / "Doppelte Bilder";
    writeFile(treeA + "/DCIM/a.jpg", "photo a");
    writeFile(treeA + "/DCIM/b.jpg", "photo b");
    writeFile(treeB + "/Anderes/x.txt", "not ours");
    fs::create_directories(card);
    fs::create_directories(duplicates);
    names.byUuid = {{"AAAA-0001", identityOf(dir.str()).device}};
    const RunStore store(dir / "runs", names);
    Bind boundA(treeA, card);
    ASSERT_TRUE(boundA.ok);
    SortPlan plan;
    plan.destinationRoot = duplicates;
    plan.sourceRoots = {card};
    plan.destinationIdentity = identityOf(duplicates);
    test::addQuarantineItem(plan, "DCIM/a.jpg");
    test::addQuarantineItem(plan, "DCIM/b.jpg");
    const auto run = FileExecutor::executeJournaled(plan, store);
    ASSERT_TRUE(run.saved.ok());
    ASSERT_EQ(run.record.entries.size(), 2u);
    const FileAccess::FileID identityA = identityOf(treeA);
    ASSERT_EQ(run.record.sourceIdentities, (std::map<std::string, FileAccess::FileID>{{card, identityA}}));
    ASSERT_EQ(savedRecord(store, run.record.id)->sourceIdentities, run.record.sourceIdentities);
    boundA.unbind();

    {
        Bind boundB(treeB, card);
        ASSERT_TRUE(boundB.ok);
        const UndoOutcome refused = store.undo(run.record);
        const std::string line = ": Am Ort des Quellordners liegt ein anderer Ordner: " + card;
        EXPECT_EQ(refused.failed, (std::vector<std::string>{duplicates + "/DCIM/b.jpg" + line,
                                                            duplicates + "/DCIM/a.jpg" + line}));
        EXPECT_EQ(refused.restored + refused.removed, 0);
        EXPECT_EQ(tree(treeB), (Tree{{"Anderes/x.txt", "not ours"}}));
        EXPECT_EQ(tree(duplicates), (Tree{{"DCIM/a.jpg", "photo a"}, {"DCIM/b.jpg", "photo b"}}));
        EXPECT_FALSE(savedRecord(store, run.record.id)->undone);
    }

    Bind back(treeA, card);
    ASSERT_TRUE(back.ok);
    const UndoOutcome done = store.undo(*savedRecord(store, run.record.id));
    EXPECT_TRUE(done.isClean()) << done.failed.front();
    EXPECT_EQ(done.restored, 2);
    EXPECT_EQ(tree(treeA), (Tree{{"DCIM/a.jpg", "photo a"}, {"DCIM/b.jpg", "photo b"}}));
}

// The undo's journal cannot be begun: nothing is moved, and the outcome
// says why; the run stays as it was.
TEST(UndoProofs, NoUndoRunsWithoutItsJournal) {
    struct Case {
        const char* name;
        int error;         // of every write to the journal's name
        bool folderAtName; // a folder stands at the journal's name
        bool recordOnDisk;
    };
    for (const Case& c :
         {Case{"a full disk", ENOSPC, false, true}, Case{"a read-only disk", EROFS, false, true},
          Case{"no permission", EACCES, false, true}, Case{"a folder at its name", 0, true, true},
          Case{"a record not on disk, and no room for it", ENOSPC, false, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string photos = dir / "Bilder";
        const std::string duplicates = dir / "Doppelte Bilder";
        writeFile(duplicates + "/a.jpg", "photo a");
        fs::create_directories(photos);
        RunRecord record = recordOf(duplicates, photos);
        record.entries = {
            {photos + "/a.jpg", duplicates + "/a.jpg", PlanAction::quarantine, std::nullopt, 7}};
        if (c.recordOnDisk)
            ASSERT_TRUE(RunStore(dir / "runs").save(record).ok());
        else
            fs::create_directories(dir / "runs");
        const std::string journal = dir / ("runs/" + record.id.uuidString() + ".journal");
        if (c.folderAtName)
            fs::create_directories(journal);
        FileAccess::FaultInjectingFileSystem failing(
            FileAccess::real(), [&](FileAccess::Operation op, const std::string& path, const std::string&) {
                const bool writes = op == FileAccess::Operation::lockFile ||
                                    op == FileAccess::Operation::appendToFile ||
                                    op == FileAccess::Operation::writeFileAtomically;
                return writes && Paths::parent(path) == dir / "runs" ? c.error : 0;
            });
        const RunStore store(dir / "runs", failing);
        const Tree before = tree(dir.str());

        const UndoOutcome out = store.undo(record);
        EXPECT_EQ(out.journalFailure, describeError(c.folderAtName ? EISDIR : c.error));
        EXPECT_FALSE(out.busy);
        EXPECT_EQ(out.restored + out.removed, 0);
        EXPECT_TRUE(out.failed.empty());
        EXPECT_FALSE(out.isClean());
        EXPECT_EQ(tree(dir.str()), before);
        EXPECT_TRUE(fs::exists(duplicates + "/a.jpg"));
    }
}
