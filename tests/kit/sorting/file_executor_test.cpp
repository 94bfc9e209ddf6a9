// The executor's moves, names, faults and cancelling on a temporary folder.
#include "kit/sorting/FileOps.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

using namespace kestrava;
using kestrava::test::attributes;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using FileAccess::Operation;

namespace kestrava {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ExecutionFailure. With it, a failed comparison of failure lists prints path and message instead
// of raw bytes.
void PrintTo(const ExecutionFailure& f, std::ostream* os) {
    *os << "{" << f.source << ", " << f.message << "}";
}
} // namespace kestrava

namespace {

// Stands in for the run journal and keeps its calls in order as plain text, so a test can compare
// the whole sequence at once. Just the last component of the destination is kept, which makes a
// changed name such as "IMG_1 (3).jpg" visible without the temporary path.
struct RecordingSink : RunEntrySink {
    std::vector<std::string> calls;
    // Zero-based index of the placed() call that fails. The value is compared before it is
    // decremented: 0 fails the first call and leaves -1, so later calls succeed, while the default
    // -1 moves away from 0 and lets the calls through.
    int failPlacedAt = -1;
    FileAccess::Status placed(const RunEntry& e, const std::string&) override {
        // Recorded before the fault is decided, so a refused line shows up in calls too.
        calls.push_back("placed " + Paths::lastComponent(e.destinationPath));
        if (failPlacedAt-- == 0)
            return FileAccess::Status::failure(ENOSPC);
        return {};
    }
    FileAccess::Status withdrawn(const RunEntry& e) override {
        calls.push_back("withdrawn " + Paths::lastComponent(e.destinationPath));
        return {};
    }
};

// Gives each test its own temporary folder with the duplicates folder inside the source folder.
// The members depend on their order: dir must be constructed before src and dst, which are built
// from it.
struct Executor : ::testing::Test {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";

    // The application makes the duplicates folder before the scan.
    Executor() { fs::create_directories(dst); }

    // Writes the file and returns a plan item that matches it, so the item is only valid as long
    // as the test leaves the file alone. Tests that need a stale or missing source change the disk
    // afterwards. The item carries no cluster and no modification time.
    PlanItem item(const std::string& name, const std::string& bytes,
                  PlanAction action = PlanAction::quarantine) {
        writeFile(src + "/" + name, bytes);
        PlanItem it;
        it.source = src + "/" + name;
        it.destination = dst + "/" + name;
        it.action = action;
        // A marker and not the digest of the bytes. Tests expect it back unchanged in the run
        // entry, while the digest of the placed file is computed separately by placed().
        it.sha256 = "ab";
        it.fileSize = static_cast<std::int64_t>(bytes.size());
        return it;
    }
    // Takes the items by value and numbers the copies by their position, so the caller's items
    // keep their paths for later checks and can be put into another plan. With three items the ids
    // are 0, 1 and 2.
    SortPlan plan(std::vector<PlanItem> items) {
        SortPlan p;
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].id = items[i].imageID = static_cast<std::int64_t>(i);
        p.items = std::move(items);
        p.destinationRoot = dst;
        p.sourceRoots = {src};
        return p;
    }
    // The run record an execution of plan() is saved as.
    RunRecord recordOf(const ExecutionOutcome& out) const {
        RunRecord record;
        record.id = Uuid::random();
        record.date = std::chrono::system_clock::now();
        record.destinationRoot = dst;
        record.sourceRoots = {src};
        // Undo works from exactly the entries the execution reported, including the facts it noted
        // about the placed files.
        record.entries = out.entries;
        return record;
    }
    // Walks the whole temporary folder and not just the duplicates folder, so a part file left
    // next to the source would be found as well.
    std::vector<std::string> partFiles() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir.path(), ec))
            if (e.path().filename().string().ends_with(".kestrava-part"))
                out.push_back(e.path().string());
        return out;
    }
};

// The entry as the run records it: with the facts and the digest of the file
// now at its destination.
RunEntry placed(RunEntry entry) {
    // With no readable file at the destination the entry comes back without these facts.
    // InjectedFailuresLoseNothing relies on that, since it builds its expected entry even in cases
    // where no copy remains.
    if (auto values = FileAccess::real().resourceValues(entry.destinationPath))
        entry.placed = PlacedFile::of(*values);
    // The digest belongs to the facts, so it can only be filled in once those exist.
    if (entry.placed)
        entry.placed->sha256 = FileHasher::sha256(entry.destinationPath);
    return entry;
}

} // namespace

TEST(ExecutionProgress, Fraction) {
    // A total of zero or less gives 0 instead of a division by zero or a negative share.
    EXPECT_EQ((ExecutionProgress{0, 0, "", 0, 0}).fraction(), 0.0);
    EXPECT_EQ((ExecutionProgress{1, -1, "", 0, 0}).fraction(), 0.0);
    EXPECT_EQ((ExecutionProgress{1, 4, "", 0, 0}).fraction(), 0.25);
    // 5 of 4 would be 1.25; the fraction is capped at 1.
    EXPECT_EQ((ExecutionProgress{5, 4, "", 0, 0}).fraction(), 1.0);
}

// Pins the exact wording. Other tests spell these messages out inside longer failure texts, for
// example behind the prefix "Begleitdatei: ", so a change here has to be carried over to them.
TEST(FileOperationError, GermanDescriptions) {
    EXPECT_EQ(FileOperationError::missingSource("/a").errorDescription(), "Quelldatei fehlt: /a");
    EXPECT_EQ(FileOperationError::destinationExists("/b").errorDescription(), "Ziel existiert bereits: /b");
    EXPECT_EQ(FileOperationError::sourceRemovalFailed("/c").errorDescription(),
              "Kopie geschrieben, aber Quelle nicht entfernt: /c");
}

TEST_F(Executor, NothingToDoGivesNoReport) {
    int reports = 0;
    auto count = [&](const ExecutionProgress&) { ++reports; };
    // The file really exists, so the last check can show that a skipped item is neither moved nor
    // altered.
    PlanItem stays = item("a.jpg", "A", PlanAction::skip);
    for (const SortPlan& p : {plan({}), plan({stays})}) {
        ExecutionOutcome out = FileExecutor::execute(p, count);
        EXPECT_TRUE(out.entries.empty());
        EXPECT_TRUE(out.failures.empty());
        EXPECT_FALSE(out.cancelled);
        EXPECT_EQ(out.bytesWritten, 0);
    }
    // Checked after both plans have run: neither the empty plan nor the one with only a skipped
    // item sends so much as a starting report.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(readFile(src + "/a.jpg"), "A");
}

TEST_F(Executor, MoveKeepsContentModeAndTimeAndTakesAFreeName) {
    PlanItem photo = item("IMG_1.jpg", "PHOTO-BYTES");
    PlanItem scan = item("scan", "SCAN");
    // Mode and time are set explicitly on the source, the time far in the past, so the checks at
    // the end can tell a preserved value from that of a newly written file.
    ASSERT_EQ(chmod(photo.source.c_str(), 0640), 0);
    struct utimbuf old {
        1000000000, 1000000000
    };
    ASSERT_EQ(utime(photo.source.c_str(), &old), 0);
    // The planned name and its first alternative are both taken, so the search has to go on to
    // "(3)". For "scan", which has no extension, the number goes to the very end of the name.
    writeFile(dst + "/IMG_1.jpg", "TAKEN");
    writeFile(dst + "/IMG_1 (2).jpg", "TAKEN 2");
    writeFile(dst + "/scan", "TAKEN");

    RecordingSink journal;
    ExecutionOutcome out = FileExecutor::execute(plan({photo, scan}), {}, &journal);
    ASSERT_TRUE(out.failures.empty());
    ASSERT_EQ(out.entries.size(), 2u);
    // The entry must hold the name actually used and not the planned one, because undo looks for
    // the file there. 11 is the length of "PHOTO-BYTES".
    EXPECT_EQ(out.entries[0],
              placed({photo.source, dst + "/IMG_1 (3).jpg", PlanAction::quarantine, "ab", 11}));
    EXPECT_EQ(out.entries[1].destinationPath, dst + "/scan (2)");
    // 11 bytes of the photo plus 4 of the scan.
    EXPECT_EQ(out.bytesWritten, 15);
    // The journal is told the final names too, one line for each file in plan order.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"placed IMG_1 (3).jpg", "placed scan (2)"}));

    EXPECT_FALSE(fs::exists(photo.source));
    EXPECT_EQ(readFile(dst + "/IMG_1 (3).jpg"), "PHOTO-BYTES");
    // The file that held the name first must keep its content; a move never replaces it.
    EXPECT_EQ(readFile(dst + "/IMG_1.jpg"), "TAKEN");
    struct stat st {};
    ASSERT_EQ(stat((dst + "/IMG_1 (3).jpg").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_TRUE(partFiles().empty());
}

// A copy is reported like a move, with an entry that carries its action, but the source has to
// stay readable under its old name.
TEST_F(Executor, CopyLeavesTheSource) {
    PlanItem photo = item("a.jpg", "A", PlanAction::copy);
    ExecutionOutcome out = FileExecutor::execute(plan({photo}));
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].action, PlanAction::copy);
    EXPECT_EQ(readFile(photo.source), "A");
    EXPECT_EQ(readFile(photo.destination), "A");
}

TEST_F(Executor, SidecarsFollowTheirImage) {
    PlanItem photo = item("a.jpg", "A");
    writeFile(src + "/a.xmp", "XMP-DATA");
    writeFile(src + "/a.aae", "AAE");
    writeFile(dst + "/a.aae", "TAKEN");
    // The sidecar whose target is taken comes first, so the test also shows that its failure does
    // not keep the next sidecar from following the photo.
    photo.sidecars = {{src + "/a.aae", dst + "/a.aae"}, {src + "/a.xmp", dst + "/a.xmp"}};
    ExecutionOutcome out = FileExecutor::execute(plan({photo}));
    ASSERT_EQ(out.entries.size(), 2u);
    // A sidecar gets an entry of its own, with the action of its photo but without a planned
    // digest. 8 is the length of "XMP-DATA".
    EXPECT_EQ(out.entries[1],
              placed({src + "/a.xmp", dst + "/a.xmp", PlanAction::quarantine, std::nullopt, 8}));
    // Unlike a photo, a sidecar is not given a numbered name when its target is taken. It is
    // refused and stays where it is, and the photo's move still stands.
    EXPECT_EQ(out.failures,
              (std::vector<ExecutionFailure>{
                  {src + "/a.aae", "Begleitdatei: Ziel existiert bereits: " + dst + "/a.aae"}}));
    // Counts the single byte of the photo; the 8 bytes of the moved sidecar are not added.
    EXPECT_EQ(out.bytesWritten, 1);
    EXPECT_EQ(readFile(src + "/a.aae"), "AAE");
    EXPECT_EQ(readFile(dst + "/a.aae"), "TAKEN");
}

TEST_F(Executor, MissingSourceLeavesItsSidecarsInPlaceAndNamesThem) {
    PlanItem photo = item("a.jpg", "A");
    writeFile(src + "/a.xmp", "X");
    photo.sidecars = {{src + "/a.xmp", dst + "/a.xmp"}};
    // The photo vanishes after planning while its sidecar is still there. The second item is the
    // reverse case: the photo exists, but the sidecar in its list was never written.
    fs::remove(photo.source);
    PlanItem lostSidecar = item("b.jpg", "B");
    lostSidecar.sidecars = {{src + "/b.xmp", dst + "/b.xmp"}};
    ExecutionOutcome out = FileExecutor::execute(plan({photo, lostSidecar}));
    // The second failure is filed under the sidecar's path, but its text repeats the photo's
    // error, because the photo is the reason the sidecar stayed. In the third the sidecar itself
    // is missing, so its own path appears twice.
    EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{
                                {photo.source, "Quelldatei fehlt: " + photo.source},
                                {src + "/a.xmp", "Begleitdatei: Quelldatei fehlt: " + photo.source},
                                {src + "/b.xmp", "Begleitdatei: Quelldatei fehlt: " + src + "/b.xmp"}}));
    // A lost sidecar does not hold its photo back, so b.jpg is moved and logged.
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].sourcePath, lostSidecar.source);
    EXPECT_EQ(readFile(src + "/a.xmp"), "X");
}

// Breaks a move at four successive points and checks the same promises after each: the source
// keeps its content, the sidecar stays with it, no part file remains, and the journal has no open
// line for a move that failed.
TEST_F(Executor, InjectedFailuresLoseNothing) {
    struct Case {
        const char* name;
        Operation op;
        bool copyLeftAtTarget;
        std::vector<std::string> journal;
    };
    // The expected journals show the order of work. The copy is made before the journal hears of
    // the file, so a failed copy leaves it empty. The line is written before the rename, so a
    // failure from there on has to withdraw it.
    const Case cases[] = {
        {"copy", Operation::copyFile, false, {}},
        {"rename", Operation::renameNoReplace, false, {"placed a.jpg", "withdrawn a.jpg"}},
        {"folder sync", Operation::syncDirectory, false, {"placed a.jpg", "withdrawn a.jpg"}},
        {"source removal", Operation::removeFile, true, {"placed a.jpg", "withdrawn a.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // dst lies inside src, so this clears both, along with whatever the previous case left at
        // the target; the next line creates both again.
        fs::remove_all(src);
        fs::create_directories(dst);
        PlanItem photo = item("a.jpg", "PHOTO");
        writeFile(src + "/a.xmp", "X");
        photo.sidecars = {{src + "/a.xmp", dst + "/a.xmp"}};
        // Fails the first such operation on the photo, the part file or the target.
        bool fired = false;
        FileAccess::FaultInjectingFileSystem faulty(
            FileAccess::real(), [&](Operation op, const std::string& p, const std::string&) {
                // Returning 0 lets the operation through. The fault fires once, so a later call of
                // the same kind during clean-up meets the real file system, and sidecar paths are
                // passed over to keep the fault on the photo.
                if (op != c.op || fired || p.ends_with(".xmp"))
                    return 0;
                fired = true;
                return EIO;
            });
        RecordingSink journal;
        ExecutionOutcome out = FileExecutor::execute(plan({photo}), {}, &journal, {}, faulty);
        EXPECT_TRUE(out.entries.empty());
        // The sidecar stays with its photo and is named too.
        const std::string message = c.op == Operation::removeFile
                                        ? "Kopie geschrieben, aber Quelle nicht entfernt: " + photo.source
                                        : FileAccess::describeError(EIO);
        // When the source cannot be removed, the message says that a copy was written, since the
        // user then has two files. The other cases show the plain system error. The sidecar
        // repeats whichever message its photo got.
        EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{
                                    {photo.source, message}, {src + "/a.xmp", "Begleitdatei: " + message}}));
        EXPECT_EQ(readFile(photo.source), "PHOTO");
        EXPECT_EQ(fs::exists(photo.destination), c.copyLeftAtTarget);
        // Only a copy that stays is named for the run record.
        const std::vector<RunEntry> left = {
            placed({photo.source, photo.destination, PlanAction::quarantine, "ab", photo.fileSize})};
        // In the removal case the journal line is withdrawn although the copy is still at the
        // target, so leftCopies is the place where that file is still named. For the other cases
        // the list must be empty.
        EXPECT_EQ(out.leftCopies, c.copyLeftAtTarget ? left : std::vector<RunEntry>{});
        EXPECT_EQ(readFile(src + "/a.xmp"), "X");
        EXPECT_TRUE(partFiles().empty());
        EXPECT_EQ(journal.calls, c.journal);
    }
}

// Here the error is raised at the write step within RealFileSystem's own copy, whereas the
// injecting wrapper fails the operation as a whole. This exercises the clean-up of a copy that has
// already begun.
TEST_F(Executor, RealCopyFailureMidWriteLeavesNoPartFile) {
    PlanItem photo = item("a.jpg", std::string(200000, 'x'));
    FileAccess::RealFileSystem failing([](FileAccess::RealFileSystem::Step step, const std::string&) {
        return step == FileAccess::RealFileSystem::Step::copyWrite ? ENOSPC : 0;
    });
    ExecutionOutcome out = FileExecutor::execute(plan({photo}), {}, nullptr, {}, failing);
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].message, FileAccess::describeError(ENOSPC));
    EXPECT_EQ(readFile(photo.source), std::string(200000, 'x'));
    EXPECT_FALSE(fs::exists(photo.destination));
    EXPECT_TRUE(partFiles().empty());
}

TEST_F(Executor, FailedJournalLineStopsThatFile) {
    PlanItem a = item("a.jpg", "A");
    PlanItem b = item("b.jpg", "B");
    RecordingSink journal;
    // The first placed() call fails, which is the one for a.jpg; the counter is then at -1, so
    // b.jpg gets its line.
    journal.failPlacedAt = 0;
    ExecutionOutcome out = FileExecutor::execute(plan({a, b}), {}, &journal);
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].source, a.source);
    // A file without a journal line could not be undone after a crash, so the move has to stop
    // before the source is touched. The failure is limited to this file and the plan goes on.
    EXPECT_EQ(readFile(a.source), "A");
    EXPECT_FALSE(fs::exists(a.destination));
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].sourcePath, b.source);
    EXPECT_TRUE(partFiles().empty());
}

TEST_F(Executor, ProgressSequence) {
    PlanItem a = item("a.jpg", "AA");
    PlanItem stays = item("s.jpg", "S", PlanAction::skip);
    PlanItem missing = item("m.jpg", "MMM");
    // Removed after planning, so this item fails. Its 3 bytes must not turn up in the byte count.
    fs::remove(missing.source);
    PlanItem c = item("c.jpg", "CCCC");
    std::vector<std::string> seen;
    ExecutionOutcome out =
        FileExecutor::execute(plan({a, stays, missing, c}), [&](const ExecutionProgress& p) {
            // Written as completed/total, name, bytes written, failures, so that one string holds
            // a whole report.
            seen.push_back(std::to_string(p.completed) + "/" + std::to_string(p.total) + " " + p.currentName +
                           " " + std::to_string(p.bytesWritten) + " " + std::to_string(p.failed));
        });
    // Each item reports once before its work and once after it. The skipped item is left out of
    // the total, hence 3 and not 4. The missing file still counts as completed but raises the
    // failure count to 1. The bytes go from 2 to 6 when the 4 bytes of c.jpg are added.
    EXPECT_EQ(seen, (std::vector<std::string>{"0/3 a.jpg 0 0", "1/3 a.jpg 2 0", "1/3 m.jpg 2 0",
                                              "2/3 m.jpg 2 1", "2/3 c.jpg 2 1", "3/3 c.jpg 6 1"}));
    EXPECT_EQ(out.bytesWritten, 6);
    EXPECT_FALSE(out.cancelled);
}

TEST_F(Executor, Cancellation) {
    PlanItem a = item("a.jpg", "A");
    PlanItem b = item("b.jpg", "B");
    {
        std::stop_source stop;
        // Stopped before the start: no item is tried, and the untouched files are not listed as
        // failures either.
        stop.request_stop();
        int reports = 0;
        ExecutionOutcome out = FileExecutor::execute(
            plan({a, b}), [&](const ExecutionProgress&) { ++reports; }, nullptr, stop.get_token());
        EXPECT_TRUE(out.cancelled);
        EXPECT_EQ(reports, 0);
        EXPECT_TRUE(out.entries.empty());
        EXPECT_TRUE(out.failures.empty());
    }
    {
        // Requested while the first item is in hand: it is finished, the next is not started.
        std::stop_source stop;
        ExecutionOutcome out = FileExecutor::execute(
            plan({a, b}),
            [&](const ExecutionProgress& p) {
                // The report sent before the first item has completed at 0, so the stop arrives
                // after the executor has begun that item.
                if (p.completed == 0)
                    stop.request_stop();
            },
            nullptr, stop.get_token());
        EXPECT_TRUE(out.cancelled);
        ASSERT_EQ(out.entries.size(), 1u);
        // b.jpg is still in place, and the next block depends on this, since it plans b.jpg alone.
        EXPECT_EQ(readFile(b.source), "B");
    }
    {
        // Requested during the last item: the outcome is complete, not cancelled.
        std::stop_source stop;
        ExecutionOutcome out = FileExecutor::execute(
            plan({b}),
            [&](const ExecutionProgress& p) {
                // The same moment as above, but with no item left to drop, so the request changes
                // nothing in the result.
                if (p.completed == 0)
                    stop.request_stop();
            },
            nullptr, stop.get_token());
        EXPECT_FALSE(out.cancelled);
        EXPECT_EQ(out.entries.size(), 1u);
    }
}

TEST_F(Executor, NeverMovesAFileThePlanKeeps) {
    // One file reached twice (a source root that links into another source,
    // a hard link, the same path listed twice) must not lose its last name
    // to its own "duplicate".
    enum Scene { linkedRoot, hardLink, samePath, keptOutsideTheCluster };
    for (Scene scene : {linkedRoot, hardLink, samePath, keptOutsideTheCluster}) {
        SCOPED_TRACE(scene);
        // Each scene gets a folder of its own, so links and files from one cannot affect the next.
        TempDir home;
        const std::string fotos = home / "Fotos";
        const std::string kept = fotos + "/2024/a.jpg";
        const std::string duplicates = home / "Doppelte Bilder";
        fs::create_directories(duplicates);
        writeFile(kept, "PHOTO");
        writeFile(fotos + "/b.jpg", "OTHER");
        SortPlan p;
        p.destinationRoot = duplicates;
        p.sourceRoots = {fotos};
        std::string twin;
        switch (scene) {
        case linkedRoot:
            // "Urlaub" leads to Fotos/2024, so Urlaub/a.jpg and Fotos/2024/a.jpg are one file
            // under two different paths. Comparing path strings would not reveal it.
            fs::create_directory_symlink(fotos + "/2024", home / "Urlaub");
            p.sourceRoots.push_back(home / "Urlaub");
            twin = home / "Urlaub/a.jpg";
            break;
        case hardLink:
        case keptOutsideTheCluster:
            fs::create_directories(fotos + "/Kopie");
            // Two directory entries for one file, without any symbolic link: resolving the paths
            // gives two different results, so the match has to come from the identity of the file.
            fs::create_hard_link(kept, fotos + "/Kopie/a.jpg");
            twin = fotos + "/Kopie/a.jpg";
            break;
        case samePath:
            twin = kept;
            break;
        }
        auto add = [&](const std::string& source, PlanAction action, std::optional<std::int64_t> cluster,
                       bool isKeeper) {
            PlanItem it;
            it.id = it.imageID = static_cast<std::int64_t>(p.items.size());
            it.source = source;
            // The names are chosen so that the target a.jpg is free; a name clash cannot be what
            // stops the move.
            it.destination = action == PlanAction::skip ? source : duplicates + "/a.jpg";
            it.action = action;
            it.clusterID = cluster;
            it.isKeeper = isKeeper;
            // "PHOTO" and "OTHER" are both 5 bytes long, so a size mismatch cannot be the cause of
            // the refusal.
            it.fileSize = 5;
            p.items.push_back(it);
        };
        if (scene == keptOutsideTheCluster) {
            add(kept, PlanAction::skip, std::nullopt, false); // a single photo the plan keeps
            // The keeper of the twin's cluster is a different file here. A check against that
            // keeper alone would let the move through, although the plan keeps the same photo
            // under another name.
            add(fotos + "/b.jpg", PlanAction::skip, 1, true);
        } else {
            add(kept, PlanAction::skip, 1, true);
        }
        add(twin, PlanAction::quarantine, 1, false);
        const auto before = test::tree(home.str());

        RecordingSink journal;
        ExecutionOutcome out = FileExecutor::execute(p, {}, &journal);
        EXPECT_TRUE(out.entries.empty());
        // The message names the kept path that is the same file, which in the last scene is not
        // the keeper of the cluster.
        EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{
                                    {twin, FileOperationError::sameFileAsKept(kept).errorDescription()}}));
        // The refusal comes before the journal is told, so there is nothing to withdraw.
        EXPECT_TRUE(journal.calls.empty());
        EXPECT_EQ(test::tree(home.str()), before);
    }
}

TEST_F(Executor, LinksThatAppearAfterPlanningAreNotFollowed) {
    // Runs the same scene twice. With 0 the openat2 step goes ahead normally; with ENOSYS it looks
    // as if the kernel did not offer the call, so the other way of opening a path has to refuse
    // the same links.
    for (int openat2Error : {0, ENOSYS}) {
        SCOPED_TRACE(openat2Error ? "component walk" : "openat2");
        FileAccess::RealFileSystem files([&](FileAccess::RealFileSystem::Step step, const std::string&) {
            return step == FileAccess::RealFileSystem::Step::openat2 ? openat2Error : 0;
        });
        // A new folder for each pass, because the first one moves b.jpg and c.jpg away.
        TempDir home;
        const std::string fotos = home / "Fotos";
        const std::string privat = home / "privat";
        const std::string duplicates = fotos + "/Doppelte Bilder";
        fs::create_directories(duplicates);
        writeFile(privat + "/id_ed25519", "SECRET");
        writeFile(privat + "/x.jpg", "OUTSIDE");
        writeFile(fotos + "/a.jpg", "A");
        writeFile(fotos + "/sub/x.jpg", "X");
        writeFile(fotos + "/b.jpg", "B");
        writeFile(fotos + "/b.xmp", "BX");
        writeFile(home / "Reise/c.jpg", "C");
        fs::create_directory_symlink(home / "Reise", home / "Album"); // a source root may be a link

        SortPlan p;
        p.destinationRoot = duplicates;
        p.sourceRoots = {fotos, home / "Album"};
        for (const std::string& source :
             {fotos + "/a.jpg", fotos + "/sub/x.jpg", fotos + "/b.jpg", home / "Album/c.jpg"}) {
            PlanItem it;
            it.id = it.imageID = static_cast<std::int64_t>(p.items.size());
            it.source = source;
            it.destination = duplicates + "/" + Paths::lastComponent(source);
            it.action = PlanAction::quarantine;
            // The files written for the four planned sources hold one byte each, so the items
            // match the disk at planning time.
            it.fileSize = 1;
            p.items.push_back(it);
        }
        // Index 2 is b.jpg, the third source in the list above.
        p.items[2].sidecars = {{fotos + "/b.xmp", duplicates + "/b.xmp"}};

        // After planning a photo, a folder and a sidecar become links to private places.
        fs::remove(fotos + "/a.jpg");
        // The last component of the path is now a link.
        fs::create_symlink(privat + "/id_ed25519", fotos + "/a.jpg");
        fs::remove_all(fotos + "/sub");
        // Here the link is in the middle: sub/x.jpg still leads to a regular file, the one in
        // privat, so looking only at the last component would miss it.
        fs::create_directory_symlink(privat, fotos + "/sub");
        fs::remove(fotos + "/b.xmp");
        fs::create_symlink(privat + "/id_ed25519", fotos + "/b.xmp");
        const auto privateBefore = test::tree(privat);

        RecordingSink journal;
        ExecutionOutcome out = FileExecutor::execute(p, {}, &journal, {}, files);
        auto linked = [](const std::string& path) {
            return FileOperationError::linkedSource(path).errorDescription();
        };
        // Each refusal names the planned path and not where the link leads. The photo b.jpg is
        // moved all the same; only its sidecar is refused.
        EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{
                                    {fotos + "/a.jpg", linked(fotos + "/a.jpg")},
                                    {fotos + "/sub/x.jpg", linked(fotos + "/sub/x.jpg")},
                                    {fotos + "/b.xmp", "Begleitdatei: " + linked(fotos + "/b.xmp")}}));
        std::vector<std::string> placed;
        for (const RunEntry& e : out.entries)
            placed.push_back(e.sourcePath);
        // c.jpg is logged under the path through "Album", as planned, since a link that is itself
        // a source root is accepted.
        EXPECT_EQ(placed, (std::vector<std::string>{fotos + "/b.jpg", home / "Album/c.jpg"}));
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"placed b.jpg", "placed c.jpg"}));
        // Compares content as well as names, so text from the private folder would show up here
        // even under an expected name.
        EXPECT_EQ(test::tree(duplicates),
                  (std::map<std::string, std::string>{{"b.jpg", "B"}, {"c.jpg", "C"}}));
        EXPECT_EQ(test::tree(privat), privateBefore);
        // The link itself is left as it was, neither moved nor removed.
        EXPECT_EQ(fs::read_symlink(fotos + "/a.jpg"), privat + "/id_ed25519");
        // The move through the linked root took the real file out of "Reise".
        EXPECT_FALSE(fs::exists(home / "Reise/c.jpg"));
    }
}

TEST_F(Executor, StalePlanItemsAreLeftAlone) {
    auto scanned = [](PlanItem it) {
        // Takes the time from the disk as a scan would. The file must already exist, because the
        // result is dereferenced without a check; the calls below ensure this by running item()
        // first.
        it.modificationDate = FileAccess::real().resourceValues(it.source)->modificationDate;
        return it;
    };
    auto inCluster = [](PlanItem it, std::int64_t cluster, bool isKeeper = false) {
        it.clusterID = cluster;
        it.isKeeper = isKeeper;
        return it;
    };
    const PlanItem keeper = inCluster(item("k.jpg", "KEEP", PlanAction::skip), 1, true);
    const PlanItem edited = inCluster(scanned(item("e.jpg", "EEEE")), 1);
    const PlanItem touched = inCluster(scanned(item("t.jpg", "TTTT")), 1);
    const PlanItem unchanged = inCluster(scanned(item("u.jpg", "UUUU")), 1);
    const PlanItem lostKeeper = inCluster(item("l.jpg", "LOST", PlanAction::skip), 2, true);
    // This file is itself unchanged. It is refused only because the keeper of its group is gone,
    // which would leave the copy as the last one.
    const PlanItem orphan = inCluster(scanned(item("o.jpg", "OOOO")), 2);
    // After planning: one duplicate is edited, one touched to another time
    // with the same size, and the keeper of the second group is deleted.
    writeFile(edited.source, "EDITED");
    struct utimbuf old {
        1000000000, 1000000000
    };
    // Size and content stay the same here, so only the modification time can reveal the change.
    ASSERT_EQ(utime(touched.source.c_str(), &old), 0);
    fs::remove(lostKeeper.source);

    ExecutionOutcome out =
        FileExecutor::execute(plan({keeper, edited, touched, unchanged, lostKeeper, orphan}));
    // The deleted keeper gets no line of its own, being a skipped item; it is named in the message
    // of the copy that depended on it.
    EXPECT_EQ(out.failures,
              (std::vector<ExecutionFailure>{
                  {edited.source, FileOperationError::sourceChanged(edited.source).errorDescription()},
                  {touched.source, FileOperationError::sourceChanged(touched.source).errorDescription()},
                  {orphan.source, FileOperationError::keeperMissing(lostKeeper.source).errorDescription()}}));
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].sourcePath, unchanged.source);
    EXPECT_EQ(readFile(edited.source), "EDITED");
    EXPECT_EQ(readFile(touched.source), "TTTT");
    EXPECT_EQ(readFile(orphan.source), "OOOO");
    EXPECT_EQ(test::tree(dst), (std::map<std::string, std::string>{{"u.jpg", "UUUU"}}));
}

// Follows size and time from the scan through the planner into the executor. If the planner
// dropped them on the way, the edited copy would be moved unnoticed.
TEST_F(Executor, PlannerHandsTheScannedSizeAndTimeOn) {
    std::vector<ScannedImage> images;
    for (const char* name : {"keeper.jpg", "copy.jpg"}) {
        writeFile(src + "/" + name, "SAME");
        auto values = FileAccess::real().resourceValues(src + "/" + name);
        // The id is the list size before the insertion, so keeper.jpg gets 0 and copy.jpg gets 1,
        // which are the two members named in the cluster below.
        images.push_back(test::scannedImage(
            {.id = static_cast<std::int64_t>(images.size()),
             .url = src + "/" + name,
             .metadata = {.fileSize = values->fileSize, .modificationDate = values->modificationDate}}));
    }
    PlanRequest request;
    request.images = images;
    request.clusters = {DuplicateCluster(0, {0, 1}, 0, 1.0, true, true, false)};
    request.destination = dst;
    request.runID = "run-1";
    request.destinationIsWritable = true;
    const SortPlan planned = Planner::makePlan(request);
    ASSERT_EQ(planned.items.size(), 2u);
    // Makes sure copy.jpg is the one to be moved; otherwise the edit below would prove nothing.
    ASSERT_EQ(planned.items[1].action, PlanAction::quarantine);

    // Grows the file from 4 to 21 bytes after its facts were handed to the plan.
    writeFile(src + "/copy.jpg", "EDITED AFTER PLANNING");
    ExecutionOutcome out = FileExecutor::execute(planned);
    EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{
                                {src + "/copy.jpg",
                                 FileOperationError::sourceChanged(src + "/copy.jpg").errorDescription()}}));
    EXPECT_EQ(readFile(src + "/copy.jpg"), "EDITED AFTER PLANNING");
}

TEST_F(Executor, TagsSurviveMoveAndUndo) {
    PlanItem photo = item("a.jpg", "PHOTO");
    const std::map<std::string, std::string> tags = {
        {"user.xdg.tags", "Urlaub,Familie"}, {"user.xdg.comment", "Am Strand"}, {"user.baloo.rating", "8"}};
    for (const auto& [name, value] : tags) {
        // Some file systems do not accept user attributes. The test is then skipped, since a
        // failure would say nothing about the executor.
        if (::setxattr(photo.source.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "the temporary folder's file system refuses user attributes: "
                         << std::strerror(errno);
    }
    ExecutionOutcome out = FileExecutor::execute(plan({photo}));
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(attributes(out.entries[0].destinationPath), tags);

    // Undo moves it back across volumes (forced here): a copy again.
    FileAccess::RealFileSystem acrossVolumes(
        [](FileAccess::RealFileSystem::Step step, const std::string& path) {
            // Renames of a part file go through, so the finished copy can still take its final
            // name. Other renames fail with EXDEV, the error for a move between volumes, which
            // forces undo to copy.
            return step == FileAccess::RealFileSystem::Step::renameat2 && !path.ends_with(".kestrava-part")
                       ? EXDEV
                       : 0;
        });
    const RunRecord record = recordOf(out);
    UndoOutcome undone = RunStore(dir / "runs", acrossVolumes).undo(record);
    EXPECT_EQ(undone.restored, 1);
    EXPECT_TRUE(undone.failed.empty());
    EXPECT_EQ(readFile(photo.source), "PHOTO");
    // The attributes have now been through two transfers, out and back, and must equal the
    // original set exactly.
    EXPECT_EQ(attributes(photo.source), tags);
}

TEST_F(Executor, NeverMovesAPhotoIntoTheFolderThatHoldsItsKeeper) {
    // The duplicates folder is scanned as a source, and a keeper there (the
    // user's choice, or a hand-made plan) would take the photo at home in.
    auto member = [&](const std::string& source, PlanAction action, std::int64_t cluster, bool isKeeper) {
        // Every member is written with the same 5 bytes, so size never decides which of them may
        // move.
        writeFile(source, "PHOTO");
        PlanItem it;
        it.source = source;
        // The target is built from the file name alone. 2024/b.jpg therefore aims at b.jpg in the
        // duplicates folder, which keeperB already holds, and ends up as "b (2).jpg".
        it.destination = action == PlanAction::skip ? source : dst + "/" + Paths::lastComponent(source);
        it.action = action;
        it.clusterID = cluster;
        it.isKeeper = isKeeper;
        it.fileSize = 5;
        return it;
    };
    const PlanItem keeper = member(dst + "/a.jpg", PlanAction::skip, 1, true);
    // The one copy outside the duplicates folder; moving it would leave the photo nowhere else.
    const PlanItem atHome = member(src + "/2024/a.jpg", PlanAction::quarantine, 1, false);
    // Within the folder nothing leaves home: that move goes ahead.
    const PlanItem keeperB = member(dst + "/b.jpg", PlanAction::skip, 2, true);
    const PlanItem inside = member(dst + "/2024/b.jpg", PlanAction::quarantine, 2, false);
    // A copy that stays at home keeps the photo there: the other one moves.
    const PlanItem keeperC = member(dst + "/c.jpg", PlanAction::skip, 3, true);
    const PlanItem staysC = member(src + "/2024/c.jpg", PlanAction::skip, 3, false);
    const PlanItem movesC = member(src + "/c.jpg", PlanAction::quarantine, 3, false);
    // Unless that copy is gone by now, or lies in another duplicates folder.
    const PlanItem keeperD = member(dst + "/d.jpg", PlanAction::skip, 4, true);
    const PlanItem goneD = member(src + "/2024/d.jpg", PlanAction::skip, 4, false);
    // This copy stays too, but its folder bears the same name as the duplicates folder, so it does
    // not count as a photo at home.
    const PlanItem elsewhereD = member(src + "/alt/Doppelte Bilder/d.jpg", PlanAction::skip, 4, false);
    const PlanItem atHomeD = member(src + "/d.jpg", PlanAction::quarantine, 4, false);
    // With 2024/d.jpg gone and the other copy not counting, d.jpg is the last one at home. The
    // plan still lists the lost file, so the executor has to look at the disk.
    fs::remove(goneD.source);

    RecordingSink journal;
    ExecutionOutcome out = FileExecutor::execute(
        plan({keeper, atHome, keeperB, inside, keeperC, staysC, movesC, keeperD, goneD, elsewhereD, atHomeD}),
        {}, &journal);
    auto refused = [](const PlanItem& kept) {
        return FileOperationError::keeperInDestination(kept.source).errorDescription();
    };
    // Just groups 1 and 4 are refused, and each message names the keeper that already lies in the
    // destination.
    EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{{atHome.source, refused(keeper)},
                                                           {atHomeD.source, refused(keeperD)}}));
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0].sourcePath, inside.source);
    EXPECT_EQ(out.entries[1].sourcePath, movesC.source);
    // The keepers hold the plain names, so both moves get a number. The refused photos leave no
    // line.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"placed b (2).jpg", "placed c (2).jpg"}));
    EXPECT_EQ(readFile(atHome.source), "PHOTO");
    EXPECT_EQ(readFile(atHomeD.source), "PHOTO");
    EXPECT_FALSE(fs::exists(dst + "/a (2).jpg"));
    EXPECT_EQ(readFile(dst + "/b (2).jpg"), "PHOTO");
    EXPECT_EQ(readFile(staysC.source), "PHOTO");
    EXPECT_EQ(readFile(dst + "/c (2).jpg"), "PHOTO");
}

TEST_F(Executor, ASourceThatIsNoRegularFileIsNamedSo) {
    // A FIFO under a photo's name: refused without waiting for a writer, in words
    // that say what it is.
    PlanItem photo = item("a.jpg", "PHOTO");
    // item() wrote a regular file under this name, and mkfifo does not replace an existing one.
    fs::remove(photo.source);
    ASSERT_EQ(::mkfifo(photo.source.c_str(), 0600), 0);
    PlanItem withSidecar = item("b.jpg", "B");
    ASSERT_EQ(::mkfifo((src + "/b.xmp").c_str(), 0600), 0);
    // The photo is an ordinary file and only its sidecar is a FIFO, so the photo moves and the
    // sidecar alone is refused.
    withSidecar.sidecars = {{src + "/b.xmp", dst + "/b.xmp"}};

    ExecutionOutcome out = FileExecutor::execute(plan({photo, withSidecar}));
    auto notRegular = [](const std::string& path) {
        return FileOperationError::notRegularFile(path).errorDescription();
    };
    // Checks the wording once in full, so the comparisons below can build their text through the
    // same function.
    EXPECT_EQ(notRegular("/x"),
              "Quelldatei ist keine reguläre Datei (etwa eine Pipe oder ein Gerät), nicht angetastet: /x");
    EXPECT_EQ(out.failures, (std::vector<ExecutionFailure>{
                                {photo.source, notRegular(photo.source)},
                                {src + "/b.xmp", "Begleitdatei: " + notRegular(src + "/b.xmp")}}));
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].sourcePath, withSidecar.source);
    // Both pipes are still there and still pipes: nothing was read from them, moved or replaced.
    EXPECT_TRUE(fs::is_fifo(photo.source));
    EXPECT_TRUE(fs::is_fifo(src + "/b.xmp"));
    EXPECT_FALSE(fs::exists(photo.destination));
    EXPECT_TRUE(partFiles().empty());
}

TEST_F(Executor, ASourceRemovedByAnotherProgramDuringTheMoveStaysLogged) {
    // A sync client takes the photo away while it is copied: the copy is then
    // the photo, so its entry stays in the run log, and undo brings it back.
    PlanItem photo = item("a.jpg", "PHOTO");
    writeFile(src + "/a.xmp", "X");
    photo.sidecars = {{src + "/a.xmp", dst + "/a.xmp"}};
    FileAccess::FaultInjectingFileSystem racing(
        FileAccess::real(), [&](Operation op, const std::string& path, const std::string&) {
            // The hook runs before the operation and returns 0, so the real removal follows and
            // finds the source already gone. Limiting it to the photo's path leaves the sidecar's
            // own removal alone.
            if (op == Operation::removeFile && path == photo.source)
                ::unlink(path.c_str());
            return 0;
        });
    RecordingSink journal;
    ExecutionOutcome out = FileExecutor::execute(plan({photo}), {}, &journal, {}, racing);
    // The message after << is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(out.failures.empty()) << out.failures.front().message;
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0], placed({photo.source, photo.destination, PlanAction::quarantine, "ab", 5}));
    // The 5 bytes of the photo; the sidecar's single byte is not counted.
    EXPECT_EQ(out.bytesWritten, 5);
    // There must be no "withdrawn" line. Without its entry the only remaining copy would be
    // missing from the log, and undo could not find it.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"placed a.jpg", "placed a.xmp"}));
    EXPECT_EQ(readFile(photo.destination), "PHOTO");
    EXPECT_FALSE(fs::exists(photo.source));

    const RunRecord record = recordOf(out);
    // The entry alone is enough for undo, although the executor did not remove the source itself;
    // photo and sidecar both return to their old places.
    UndoOutcome undone = RunStore(dir / "runs").undo(record);
    EXPECT_TRUE(undone.isClean()) << undone.failed.front();
    EXPECT_EQ(readFile(photo.source), "PHOTO");
    EXPECT_EQ(readFile(src + "/a.xmp"), "X");
}
