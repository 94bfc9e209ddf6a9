// A run stopped before its last item, when the application quits: its record
// carries a mark that the next load of the run log lists once, as it lists a
// run recovered from its journal, and then clears.
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

struct Library {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    RunStore store{dir / "runs"};
    SortPlan plan;

    Library() {
        fs::create_directories(dst);
        plan.destinationRoot = dst;
        plan.sourceRoots = {src};
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            writeFile(src + "/" + name, std::string("photo ") + name);
            test::addQuarantineItem(plan, name);
        }
    }

    // The plan carried out, asked to stop once `items` items are done.
    FileExecutor::JournaledRun runStoppedAfter(std::int64_t items) const {
        std::stop_source stop;
        const FileExecutor::ProgressCallback progress = [&](const ExecutionProgress& p) {
            if (p.completed == items)
                stop.request_stop();
        };
        return FileExecutor::executeJournaled(plan, store, progress, stop.get_token());
    }

    RunRecord record(bool interrupted, bool undone) const {
        RunRecord r;
        r.id = Uuid::random();
        r.date = std::chrono::system_clock::now();
        r.destinationRoot = dst;
        r.sourceRoots = {src};
        r.entries = {{src + "/a.jpg", dst + "/a.jpg", PlanAction::quarantine, std::nullopt, 7}};
        r.interrupted = interrupted;
        r.undone = undone;
        return r;
    }
};

bool lists(const std::vector<Uuid>& recovered, const Uuid& id) {
    return std::find(recovered.begin(), recovered.end(), id) != recovered.end();
}

} // namespace

TEST(InterruptedRun, StoppedRunCarriesTheMarkAndAFinishedOneDoesNot) {
    Library library;
    const FileExecutor::JournaledRun stopped = library.runStoppedAfter(1);
    ASSERT_TRUE(stopped.saved.ok());
    EXPECT_TRUE(stopped.outcome.cancelled);
    EXPECT_EQ(stopped.record.entries.size(), 1u);
    EXPECT_TRUE(stopped.record.interrupted);
    EXPECT_NE(readFile(library.store.recordPath(stopped.record.id)).find("\"interrupted\": true"),
              std::string::npos);

    // Asked to stop only once the last item is done: the run is complete.
    Library other;
    const FileExecutor::JournaledRun complete = other.runStoppedAfter(3);
    ASSERT_TRUE(complete.saved.ok());
    EXPECT_EQ(complete.record.entries.size(), 3u);
    EXPECT_FALSE(complete.record.interrupted);
    EXPECT_EQ(readFile(other.store.recordPath(complete.record.id)).find("interrupted"), std::string::npos);
}

TEST(InterruptedRun, LoadListsAMarkedRecordOnceAndClearsItsMark) {
    Library library;
    const FileExecutor::JournaledRun stopped = library.runStoppedAfter(2);
    ASSERT_TRUE(stopped.record.interrupted);

    std::vector<Uuid> recovered;
    const std::vector<RunRecord> first = library.store.loadAll(recovered);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(recovered, std::vector<Uuid>{stopped.record.id});
    EXPECT_FALSE(first[0].interrupted);
    EXPECT_EQ(first[0].entries, stopped.record.entries);
    EXPECT_TRUE(first[0].undoable());
    EXPECT_EQ(readFile(library.store.recordPath(stopped.record.id)).find("interrupted"), std::string::npos);

    EXPECT_EQ(library.store.loadAll(recovered).size(), 1u);
    EXPECT_TRUE(recovered.empty());
}

TEST(InterruptedRun, OnlyMarkedRecordsNotUndoneAreListed) {
    struct Case {
        const char* what;
        bool interrupted, undone, listed;
    };
    const Case cases[] = {
        {"marked", true, false, true},
        {"marked and undone", true, true, false},
        {"unmarked", false, false, false},
        {"unmarked and undone", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library library;
        const RunRecord r = library.record(c.interrupted, c.undone);
        ASSERT_TRUE(library.store.save(r).ok());
        const std::string before = readFile(library.store.recordPath(r.id));
        std::vector<Uuid> recovered;
        ASSERT_EQ(library.store.loadAll(recovered).size(), 1u);
        EXPECT_EQ(lists(recovered, r.id), c.listed);
        // What is not listed is not written again.
        if (!c.listed) {
            EXPECT_EQ(readFile(library.store.recordPath(r.id)), before);
        }
    }
}

TEST(InterruptedRun, AMarkThatCannotBeClearedIsNotListed) {
    Library library;
    const RunRecord r = library.record(true, false);
    ASSERT_TRUE(library.store.save(r).ok());
    FileAccess::FaultInjectingFileSystem readOnly(
        FileAccess::real(), [](FileAccess::Operation op, const std::string&, const std::string&) {
            return op == FileAccess::Operation::writeFileAtomically ? EROFS : 0;
        });
    const RunStore stuck(library.store.directory(), readOnly);
    std::vector<Uuid> recovered;
    const std::vector<RunRecord> all = stuck.loadAll(recovered);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(recovered.empty());
    EXPECT_TRUE(all[0].interrupted);

    // A copy of the record under another name is not its file: listing it
    // would write the record's own file beside it and leave the copy marked.
    fs::rename(library.store.recordPath(r.id), library.store.directory() + "/kopie.json");
    const auto files = tree(library.store.directory());
    EXPECT_EQ(library.store.loadAll(recovered).size(), 1u);
    EXPECT_TRUE(recovered.empty());
    EXPECT_EQ(tree(library.store.directory()), files);
}

TEST(InterruptedRun, MarkIsWrittenOnlyWhenSetAndReadStrictly) {
    const std::string head = R"({"date":"2025-01-09T11:20:00Z","destinationRoot":"/d","entries":[],)"
                             R"("failures":[],"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","mode":"move",)"
                             R"("sourceRoots":["/s"],"undone":false)";
    auto withMark = [&](const std::string& value) { return head + R"(,"interrupted":)" + value + "}"; };
    // Records from before the mark, and a null, read as unmarked.
    const std::vector<std::string> unmarked = {head + "}", withMark("null"), withMark("false")};
    for (const std::string& text : unmarked) {
        auto read = RunRecordCoding::decode(text);
        ASSERT_TRUE(read) << text;
        EXPECT_FALSE(read->interrupted);
        EXPECT_EQ(RunRecordCoding::encode(*read)->find("interrupted"), std::string::npos);
    }
    auto marked = RunRecordCoding::decode(withMark("true"));
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->interrupted);
    EXPECT_EQ(RunRecordCoding::decode(*RunRecordCoding::encode(*marked)), marked);
    for (const std::string bad : {R"("true")", "1", "[]"})
        EXPECT_FALSE(RunRecordCoding::decode(withMark(bad))) << bad;
}

TEST(InterruptedRun, JournalWhoseHeaderClaimsTheMarkIsListedOnce) {
    Library library;
    RunRecord header = library.record(true, false);
    header.entries.clear();
    writeFile(library.dst + "/a.jpg", "photo a.jpg");
    fs::remove(library.src + "/a.jpg");
    {
        auto journal = library.store.beginJournal(header);
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->placed(library.record(false, false).entries[0], {}).ok());
    } // the process dies
    // A journal is outside input: its first line may say anything.
    const std::string path = library.dir / ("runs/" + header.id.uuidString() + ".journal");
    std::string text = readFile(path);
    text.replace(text.find("\"mode\""), 0, "\"interrupted\":true,");
    writeFile(path, text);

    std::vector<Uuid> recovered;
    ASSERT_EQ(library.store.loadAll(recovered).size(), 1u);
    EXPECT_EQ(recovered, std::vector<Uuid>{header.id});
    EXPECT_EQ(library.store.loadAll(recovered).size(), 1u);
    EXPECT_TRUE(recovered.empty());
}
