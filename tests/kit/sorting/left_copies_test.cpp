// A move that wrote its copy but could not remove its source: the run record
// names the copy, and undo takes it away again only while it holds its
// source's bytes, never a file that a record merely claims.
#include "kit/sorting/JournaledExecution.hpp"
#include "support/NamedDisk.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using FileAccess::Operation;

namespace {

constexpr const char* kKept = "Kopie weicht vom Original ab oder ist nicht lesbar, nicht gelöscht: ";

// Every file below a folder as "relative path" -> bytes.
std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[fs::relative(e.path(), folder).string()] = readFile(e.path().string());
    return out;
}

// The copies as a test names them: each must carry what identifies the file
// the run placed, which the test cannot know beforehand.
std::vector<RunEntry> named(std::vector<RunEntry> copies) {
    for (RunEntry& copy : copies) {
        EXPECT_TRUE(copy.placed) << copy.destinationPath;
        copy.placed.reset();
    }
    return copies;
}

struct LeftCopies : ::testing::Test {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    // The drive the photos lie on is named, as udev names a card.
    test::NamedDisk disk{dir.str()};
    RunStore store{dir / "runs", disk};

    RunRecord record(std::vector<RunEntry> leftCopies) const {
        RunRecord r;
        r.id = Uuid::random();
        r.date = std::chrono::system_clock::now();
        r.destinationRoot = dst;
        r.sourceRoots = {src};
        r.sourceFileSystems = {{src, test::NamedDisk::kUuid}};
        r.leftCopies = std::move(leftCopies);
        return r;
    }
    // A copy at the destination whose source stayed, both with `bytes`.
    RunEntry leftCopy(const std::string& name, const std::string& bytes) const {
        writeFile(src + "/" + name, bytes);
        writeFile(dst + "/" + name, bytes);
        return {src + "/" + name, dst + "/" + name, PlanAction::quarantine, std::nullopt,
                static_cast<std::int64_t>(bytes.size())};
    }
    bool savedAsUndone(const RunRecord& r) const {
        for (const RunRecord& x : store.loadAll())
            if (x.id == r.id)
                return x.undone;
        return false;
    }
};

} // namespace

TEST_F(LeftCopies, TheRunRecordsThemAndUndoRemovesThemAsCopies) {
    writeFile(src + "/a.jpg", "photo a");
    writeFile(src + "/b.jpg", "photo b");
    writeFile(src + "/b.xmp", "sidecar b");
    fs::create_directories(dst);
    SortPlan plan;
    plan.destinationRoot = dst;
    plan.sourceRoots = {src};
    for (const char* name : {"a.jpg", "b.jpg"})
        test::addQuarantineItem(plan, name);
    plan.items[1].sidecars = {{src + "/b.xmp", dst + "/b.xmp"}};
    const auto before = tree(src);

    // The photo a.jpg and the sidecar b.xmp cannot be removed from their folder.
    FileAccess::FaultInjectingFileSystem stuck(disk, [&](Operation op, const std::string& path,
                                                         const std::string&) {
        return op == Operation::removeFile && (path == src + "/a.jpg" || path == src + "/b.xmp") ? EBUSY : 0;
    });
    const FileExecutor::JournaledRun run =
        FileExecutor::executeJournaled(plan, RunStore(store.directory(), stuck));
    ASSERT_TRUE(run.saved.ok()) << run.saved.message();
    EXPECT_EQ(run.record.failures,
              (std::vector<std::string>{
                  "a.jpg: Kopie geschrieben, aber Quelle nicht entfernt: " + src + "/a.jpg",
                  "b.xmp: Begleitdatei: Kopie geschrieben, aber Quelle nicht entfernt: " + src + "/b.xmp"}));
    ASSERT_EQ(run.record.entries.size(), 1u);
    const std::vector<RunEntry> left = {
        {src + "/a.jpg", dst + "/a.jpg", PlanAction::quarantine, plan.items[0].sha256, 7},
        {src + "/b.xmp", dst + "/b.xmp", PlanAction::quarantine, std::nullopt, 9},
    };
    EXPECT_EQ(named(run.record.leftCopies), left);
    EXPECT_EQ(readFile(dst + "/a.jpg"), "photo a");

    // The record as the run log gives it back.
    const std::vector<RunRecord> history = store.loadAll();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].leftCopies, run.record.leftCopies);
    const UndoOutcome out = store.undo(history[0]);
    EXPECT_EQ(out.restored, 1);
    EXPECT_EQ(out.removed, 2);
    EXPECT_TRUE(out.skipped.empty());
    EXPECT_TRUE(out.isClean()) << out.failed.front();
    EXPECT_EQ(tree(src), before);
    EXPECT_TRUE(savedAsUndone(history[0]));
}

// A run whose record cannot be saved leaves its journal, which the next
// load of the run log turns into the record: the copies it left are in it.
TEST_F(LeftCopies, TheJournalKeepsThemForARecoveredRun) {
    writeFile(src + "/a.jpg", "photo a");
    writeFile(src + "/b.jpg", "photo b");
    fs::create_directories(dst);
    writeFile(dst + "/a.jpg", "the user's own file");
    SortPlan plan;
    plan.destinationRoot = dst;
    plan.sourceRoots = {src};
    for (const char* name : {"a.jpg", "b.jpg"})
        test::addQuarantineItem(plan, name);
    const auto before = tree(src);
    FileAccess::FaultInjectingFileSystem broken(
        disk, [&](Operation op, const std::string& path, const std::string&) {
            if (op == Operation::removeFile && path == src + "/a.jpg")
                return EBUSY;
            return op == Operation::writeFileAtomically && path.ends_with(".json") ? EIO : 0;
        });
    const FileExecutor::JournaledRun run =
        FileExecutor::executeJournaled(plan, RunStore(store.directory(), broken));
    ASSERT_FALSE(run.saved.ok());
    const std::vector<RunEntry> left = {
        {src + "/a.jpg", dst + "/a (2).jpg", PlanAction::quarantine, plan.items[0].sha256, 7}};
    ASSERT_EQ(named(run.record.leftCopies), left);

    const std::vector<RunRecord> history = store.loadAll();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].entries, run.record.entries);
    EXPECT_EQ(history[0].leftCopies, run.record.leftCopies);
    const UndoOutcome out = store.undo(history[0]);
    EXPECT_EQ(out.restored, 1);
    EXPECT_EQ(out.removed, 1);
    EXPECT_TRUE(out.isClean()) << out.failed.front();
    EXPECT_EQ(tree(src), before);
}

// An undo that puts a left copy back across volumes copies it to a part file
// beside the former place first; when that undo dies, the next load of the
// run log clears the part file away, as it does for the run's entries.
TEST_F(LeftCopies, AnUndoThatDiedLeavesNoPartFileBesideTheirFormerPlaces) {
    writeFile(dst + "/a.jpg", "photo a");
    const RunRecord r =
        record({{src + "/fern/a.jpg", dst + "/a.jpg", PlanAction::quarantine, std::nullopt, 7}});
    ASSERT_TRUE(store.save(r).ok());
    const std::string part = FileAccess::partFilePath(src + "/fern");
    writeFile(part, "photo");
    // The undo held the run's journal name when it died.
    ASSERT_TRUE(store.beginJournal(r));

    ASSERT_EQ(store.loadAll().size(), 1u);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(readFile(dst + "/a.jpg"), "photo a");
}

// The card of an undo cut short counts what still lies in the duplicates
// folder for the next undo to take away: the left copies are among it.
TEST_F(LeftCopies, TheyCountAmongTheFilesAnUndoCutShortLeftInTheFolder) {
    RunRecord r = record({leftCopy("a.jpg", "photo a"), leftCopy("c.jpg", "photo c")});
    fs::remove(dst + "/c.jpg"); // taken away before the undo died
    writeFile(dst + "/b.jpg", "photo b");
    writeFile(src + "/d.jpg", "photo d"); // back before the undo died
    r.entries = {{src + "/b.jpg", dst + "/b.jpg", PlanAction::quarantine, std::nullopt, 7},
                 {src + "/d.jpg", dst + "/d.jpg", PlanAction::quarantine, std::nullopt, 7}};
    EXPECT_EQ(store.filesAtDestination(r), 2);
}

TEST_F(LeftCopies, UndoStates) {
    using Files = std::map<std::string, std::string>; // below the pictures folder
    struct Case {
        const char* name;
        std::function<void(const RunEntry&)> change; // after the run
        std::int64_t restored, removed;
        const char* skipped; // the skipped line's text before the copy's path
        bool failed;
        Files after;
        std::function<int(Operation, const std::string&)> fault;
    };
    const std::string copyPath = dst + "/sub/a.jpg";
    auto none = [](const RunEntry&) {};
    const Files both = {{"sub/a.jpg", "A"}, {"Doppelte Bilder/sub/a.jpg", "A"}};
    const Case cases[] = {
        {"same bytes", none, 0, 1, nullptr, false, {{"sub/a.jpg", "A"}}, nullptr},
        {"original edited since the run",
         [](const RunEntry& e) { writeFile(e.sourcePath, "EDITED"); },
         0,
         0,
         kKept,
         false,
         {{"sub/a.jpg", "EDITED"}, {"Doppelte Bilder/sub/a.jpg", "A"}},
         nullptr},
        {"copy unreadable", none, 0, 0, kKept, false, both,
         [&](Operation op, const std::string& path) {
             return op == Operation::openFile && path == copyPath ? EACCES : 0;
         }},
        {"original gone: the copy goes back",
         [&](const RunEntry&) { fs::remove_all(src + "/sub"); },
         1,
         0,
         nullptr,
         false,
         {{"sub/a.jpg", "A"}},
         nullptr},
        {"copy already gone",
         [](const RunEntry& e) { fs::remove(e.destinationPath); },
         0,
         0,
         "Fehlt bereits: ",
         false,
         {{"sub/a.jpg", "A"}},
         nullptr},
        {"both gone",
         [](const RunEntry& e) {
             fs::remove(e.destinationPath);
             fs::remove(e.sourcePath);
         },
         0,
         0,
         nullptr,
         true,
         {},
         nullptr},
        {"removal refused", none, 0, 0, nullptr, true, both,
         [](Operation op, const std::string&) { return op == Operation::removeFile ? EACCES : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        const RunEntry copy = leftCopy("sub/a.jpg", "A");
        c.change(copy);
        const RunRecord r = record({copy});
        FileAccess::FaultInjectingFileSystem faulty(
            disk, [&](Operation op, const std::string& path, const std::string&) {
                return c.fault ? c.fault(op, path) : 0;
            });
        const UndoOutcome out = RunStore(store.directory(), faulty).undo(r);
        EXPECT_EQ(out.restored, c.restored);
        EXPECT_EQ(out.removed, c.removed);
        EXPECT_EQ(out.failed.size(), c.failed ? 1u : 0u);
        EXPECT_EQ(out.skipped,
                  c.skipped ? std::vector<std::string>{c.skipped + copyPath} : std::vector<std::string>{});
        EXPECT_EQ(tree(src), c.after);
        EXPECT_EQ(savedAsUndone(r), !c.failed);
    }
}

TEST_F(LeftCopies, AForgedRecordDeletesNothing) {
    const std::string outside = dir / "Anderswo";
    writeFile(outside + "/victim.jpg", "PRECIOUS");
    writeFile(src + "/x.jpg", "PRECIOUS"); // the same bytes as the victim
    writeFile(outside + "/twin.jpg", "OK");
    writeFile(dst + "/ok.jpg", "OK");
    writeFile(src + "/h.jpg", "H");
    fs::create_hard_link(src + "/h.jpg", dst + "/h.jpg");
    fs::create_symlink(outside + "/victim.jpg", dst + "/link.jpg");
    writeFile(dst + "/folder/inner.jpg", "PRECIOUS");
    auto copy = [](const std::string& from, const std::string& to) {
        return RunEntry{from, to, PlanAction::quarantine, std::nullopt, 1};
    };
    const std::vector<RunEntry> forged = {
        copy(src + "/x.jpg", outside + "/victim.jpg"),            // outside the destination root
        copy(src + "/x.jpg", dst + "/../../Anderswo/victim.jpg"), // leaves it by ".."
        copy(outside + "/twin.jpg", dst + "/ok.jpg"),             // a source outside every root
        copy("Bilder/ok.jpg", dst + "/ok.jpg"),                   // a relative source
        copy(src + "/h.jpg", dst + "/h.jpg"),                     // two names of one file
        copy(dst + "/ok.jpg", dst + "/ok.jpg"),                   // one path
        copy(src + "/x.jpg", dst + "/link.jpg"),                  // a link
        copy(src + "/folder", dst + "/folder"),                   // a folder
    };
    // Every file but those of the run log, where undo keeps the record.
    const auto files = [&] {
        auto all = tree(dir.str());
        std::erase_if(all, [](const auto& file) { return file.first.starts_with("runs/"); });
        return all;
    };
    const auto before = files();
    const RunRecord r = record(forged);
    const UndoOutcome out = store.undo(r);
    EXPECT_EQ(out.removed + out.restored, 0);
    EXPECT_EQ(out.failed.size(), forged.size());
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(fs::is_symlink(dst + "/link.jpg"));
    EXPECT_FALSE(savedAsUndone(r));
}

TEST(LeftCopiesCoding, StoredOnlyWhenThereAreAnyAndReadBackStrictly) {
    RunRecord r;
    r.id = Uuid::random();
    r.date = std::chrono::sys_days(std::chrono::year(2025) / 1 / 9);
    r.destinationRoot = "/d";
    r.sourceRoots = {"/s"};
    const auto plain = RunRecordCoding::encode(r);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("leftCopies"), std::string::npos);
    EXPECT_FALSE(r.undoable());

    r.leftCopies = {{"/s/a.jpg", "/d/a.jpg", PlanAction::quarantine, std::string(64, 'a'), 5}};
    EXPECT_TRUE(r.undoable());
    const auto text = RunRecordCoding::encode(r);
    ASSERT_TRUE(text);
    EXPECT_EQ(RunRecordCoding::decode(*text), r);

    // Records from before the key, and a null, read as none; anything else
    // that is no list of entries makes the record unreadable.
    const std::string head = R"({"date":"2025-01-09T11:20:00Z","destinationRoot":"/d","entries":[],)"
                             R"("failures":[],"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","mode":"move",)"
                             R"("sourceRoots":["/s"],"undone":false)";
    auto withCopies = [&](const std::string& value) { return head + R"(,"leftCopies":)" + value + "}"; };
    EXPECT_TRUE(RunRecordCoding::decode(head + "}")->leftCopies.empty());
    EXPECT_TRUE(RunRecordCoding::decode(withCopies("null"))->leftCopies.empty());
    for (const std::string bad : {R"({})", R"(["/d/a.jpg"])", R"([{"action":"move","sourcePath":"/s/a"}])"}) {
        EXPECT_FALSE(RunRecordCoding::decode(withCopies(bad))) << bad;
    }
}
