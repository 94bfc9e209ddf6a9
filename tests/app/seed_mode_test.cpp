// The seed mode: when it runs, the categories it gives by file name, the
// library folder it replaces only when it made it, the seeded run through the
// model with the real engine, and its end when the scan is cancelled or
// replaced or the run's record cannot be written.
#include "app/harness/SeedData.hpp"
#include "app/model/AppModel.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/samples/SampleImages.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "kit/sorting/VolumeInfo.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// Runs SeedData::prepare against an AppModel and checks the status lines it reports, the state it
// leaves in the model and the files it leaves on disk. Fake services serve the cases that end
// early, engine services those that scan and move real files. Seed gathers the lines and counts
// the done calls; its run method blocks until the first of these, after which the model can be
// inspected. Work folders that get used lie in a temporary folder, so no case sees another's
// library.
struct Seed {
    QStringList lines;
    int doneCalls = 0;

    // Seeds `model` for `environment` and waits until the seed has ended.
    bool run(AppModel& model, const SeedData::Environment& environment,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
        // Both callbacks point to this Seed, so it has to live until the seed has ended.
        SeedData::prepare(
            model, environment, [this](const QString& line) { lines.append(line); }, [this] { ++doneCalls; });
        // A seed that ends inside prepare meets the condition at once. False means the limit
        // passed without a done call.
        return test::waitUntil([this] { return doneCalls > 0; }, limit);
    }
};

// Switches the seed on with "1", leaves the snapshot value unset and names the work folder.
SeedData::Environment seedIn(const std::string& work) {
    return {QStringLiteral("1"), std::nullopt, QString::fromStdString(work)};
}

} // namespace

TEST(SeedMode, RunsForSeedOneOrAnySnapshotValueAndRefusesWithoutWorkFolder) {
    struct Case {
        SeedData::Environment environment;
        QStringList lines;
    };
    const QString refusal = QStringLiteral("SEED refused: APP_WORKDIR must point to /tmp");
    // An empty list means the seed stayed off: "true" and an empty string do not switch it on. A
    // snapshot value does so even when empty, and even beside a seed value of "0". Each row that
    // switches it on lacks a usable work folder, so it ends in the refusal and nothing is created.
    const Case cases[] = {
        {{std::nullopt, std::nullopt, std::nullopt}, {}},
        {{QStringLiteral("true"), std::nullopt, QStringLiteral("/tmp/x")}, {}},
        {{QStringLiteral(""), std::nullopt, QStringLiteral("/tmp/x")}, {}},
        {{QStringLiteral("1"), std::nullopt, std::nullopt}, {refusal}},
        {{QStringLiteral("1"), std::nullopt, QStringLiteral("")}, {refusal}},
        {{std::nullopt, QStringLiteral(""), QStringLiteral("")}, {refusal}},
        {{QStringLiteral("0"), QStringLiteral("/tmp/bilder"), std::nullopt}, {refusal}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        AppModel model(test::fakeServices(dir.str()));
        Seed seed;
        // The done call comes even when the seed is off or refused, so a caller can wait for it in
        // every one of these cases.
        ASSERT_TRUE(seed.run(model, c.environment));
        EXPECT_EQ(seed.lines, c.lines);
        EXPECT_EQ(seed.doneCalls, 1);
        EXPECT_TRUE(model.sources().empty());
    }
}

TEST(SeedMode, CategoryFollowsTheFirstKeywordInTheFileName) {
    // Case does not matter, and a keyword may sit inside a longer word, as in Hauskatzen.jpg. With
    // two keywords the earlier one decides: berg-portrait.jpg is a landscape, not people. A name
    // without a keyword, such as IMG_0001.JPG, falls to other.
    const std::pair<const char*, ImageCategory::Value> cases[] = {
        {"STRAND.PNG", ImageCategory::landscape},     {"Hausberge.jpg", ImageCategory::landscape},
        {"blume.jpg", ImageCategory::landscape},      {"berg-portrait.jpg", ImageCategory::landscape},
        {"portrait-warm.jpg", ImageCategory::people}, {"Hauskatzen.jpg", ImageCategory::animals},
        {"rechnung.png", ImageCategory::documents},   {"Screenshot 1.png", ImageCategory::screenshots},
        {"IMG_0001.JPG", ImageCategory::other},
    };
    for (const auto& [name, category] : cases)
        EXPECT_EQ(SeedData::category(QString::fromUtf8(name)), ImageCategory(category)) << name;
}

TEST(SeedMode, ALibraryFolderWithoutTheMarkIsNeverRemoved) {
    test::TempDir dir;
    // A folder of the user's own, and a link to a library the seed made elsewhere.
    test::writeFile(dir / "own/Bibliothek/Urlaub/eigenes.jpg", "eigen");
    SampleImages::createLibrary(dir / "marked/Bibliothek", false);
    fs::create_directories(dir / "linked");
    // The link leads to a folder that does carry the mark, so a check that simply followed it
    // would take the library for the seed's own.
    fs::create_directory_symlink(dir / "marked/Bibliothek", dir / "linked/Bibliothek");

    for (const char* work : {"own", "linked"}) {
        SCOPED_TRACE(work);
        AppModel model(test::fakeServices(dir.str()));
        Seed seed;
        ASSERT_TRUE(seed.run(model, seedIn(dir / work)));
        ASSERT_EQ(seed.lines.size(), 1);
        EXPECT_TRUE(seed.lines[0].startsWith(QStringLiteral("SEED failed: "))) << seed.lines[0].toStdString();
        EXPECT_TRUE(model.sources().empty());
        // The seed gives up before a scan has produced anything, so the model stays as it was.
        EXPECT_FALSE(model.scan().result());
    }
    EXPECT_EQ(test::readFile(dir / "own/Bibliothek/Urlaub/eigenes.jpg"), "eigen");
    // Both sides of the link are checked: the link itself must not be replaced, and the library
    // behind it must not be emptied.
    EXPECT_TRUE(fs::is_symlink(dir / "linked/Bibliothek"));
    EXPECT_TRUE(fs::exists(dir / "marked/Bibliothek/Fotos/strand.png"));
}

TEST(SeedMode, SeedsAFinishedRunThroughTheModel) {
    test::TempDir dir;
    const std::string work = dir / "work";
    // A library of an earlier seed, with a file that does not belong to it.
    SampleImages::createLibrary(work + "/Bibliothek", false);
    // Its absence after the run shows that the marked library was built anew and not just reused.
    test::writeFile(work + "/Bibliothek/Fotos/fremd.txt", "x");
    AppModel model(test::engineServices(dir.str()));
    Seed seed;
    ASSERT_TRUE(seed.run(model, seedIn(work)));

    ASSERT_EQ(seed.lines.size(), 1);
    // The shared pointer keeps this result alive for the checks below, whatever the model does
    // next.
    const std::shared_ptr<const ScanResult> result = model.scan().result();
    ASSERT_TRUE(result);
    // The number of groups is taken from the result, so the text is checked without fixing how the
    // engine groups the images.
    EXPECT_EQ(seed.lines[0],
              QStringLiteral("SEED ready: 10 Bilder, %1 Gruppen, 10 Beispiele").arg(result->clusters.size()));
    EXPECT_FALSE(fs::exists(work + "/Bibliothek/Fotos/fremd.txt"));
    const std::string photos = Paths::standardized(work + "/Bibliothek/Fotos");
    ASSERT_EQ(model.sources().size(), 1u);
    EXPECT_EQ(model.sources()[0].url, photos);
    // No destination is set in the model, yet the run below has one: the duplicates folder inside
    // the photos folder.
    EXPECT_FALSE(model.destination());
    EXPECT_EQ(model.pendingRunID(), "DEMO-LAUF");
    // The categories must be those the file names give, for every image of the result.
    for (const ScannedImage& image : result->images)
        EXPECT_EQ(image.category, SeedData::category(QString::fromStdString(image.name()))) << image.name();
    // Finds the first cluster with at least three members; a pair does not qualify. The seed has
    // to select this same one.
    const auto selected = std::find_if(result->clusters.begin(), result->clusters.end(),
                                       [](const DuplicateCluster& c) { return c.members.size() > 2; });
    ASSERT_NE(selected, result->clusters.end());
    EXPECT_EQ(model.selectedClusterID(), selected->id);

    // The run moved its duplicates into the photos folder's duplicates
    // folder, and its record is in the run log.
    ASSERT_TRUE(model.lastRun());
    EXPECT_EQ(model.lastRun()->destinationRoot, photos + "/Doppelte Bilder");
    // Without this check an empty run would pass the loop below unnoticed.
    EXPECT_FALSE(model.lastRun()->entries.empty());
    for (const RunEntry& entry : model.lastRun()->entries)
        EXPECT_TRUE(fs::exists(entry.destinationPath)) << entry.destinationPath;
    EXPECT_TRUE(fs::exists(model.runStore().recordPath(model.lastRun()->id)));
    EXPECT_TRUE(model.completedSummary());
    EXPECT_EQ(model.completedDestination(), photos + "/Doppelte Bilder");
    EXPECT_FALSE(model.alert());

    // Seeded once: a second call leaves the state alone.
    Seed again;
    // The second call still reports done, but without a line, as nothing was seeded again.
    ASSERT_TRUE(again.run(model, seedIn(work)));
    EXPECT_TRUE(again.lines.isEmpty());
    // Lets planning end before the model is destroyed.
    ASSERT_TRUE(test::waitUntil([&] { return !model.isPlanning(); }));
}

TEST(SeedMode, AScanCancelledOrReplacedEndsTheSeed) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "cancelled");
        test::TempDir dir;
        auto gate = std::make_shared<test::Gate>();
        AppServices services = test::fakeServices(dir.str());
        services.scan = [gate](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) {
            gate->waitOpen();
            return ScanResult{};
        };
        AppModel model(std::move(services));
        Seed seed;
        // Calls prepare directly, because Seed's run would wait for an end that cannot come while
        // the gate is closed.
        SeedData::prepare(
            model, seedIn(dir / "work"), [&seed](const QString& line) { seed.lines.append(line); },
            [&seed] { ++seed.doneCalls; });
        // The scan is already under way when prepare returns, so the test can interrupt it without
        // waiting.
        ASSERT_TRUE(model.scan().isScanning());
        if (replaced)
            model.scan().start(ScanRequest{}, [](const ScanResult&) {});
        else
            model.scan().cancel();
        // The gate is still closed, so the seed has to learn of the end from the cancel or the new
        // start and not from the scan returning. The replacement uses the same gated function and
        // is held as well.
        EXPECT_TRUE(test::waitUntil([&] { return seed.doneCalls > 0; }));
        EXPECT_EQ(seed.lines, QStringList{QStringLiteral("SEED failed: Prüfung abgebrochen.")});
        // Must come before waitForJobs, which would otherwise wait for a scan that cannot return.
        gate->open();
        model.waitForJobs();
        // The scans have returned by now, and their late end must not trigger a second done call.
        EXPECT_EQ(seed.doneCalls, 1);
    }
}

TEST(SeedMode, ARunWhoseRecordCannotBeWrittenIsReported) {
    test::TempDir dir;
    FileAccess::FaultInjectingFileSystem faulty(
        FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
            // Returning 0 lets an operation through to the real file system, another value makes
            // it fail with that errno. Just the atomic writing of .json files reports a full disk;
            // other writes go through.
            return op == FileAccess::Operation::writeFileAtomically && path.ends_with(".json") ? ENOSPC : 0;
        });
    // Only the run store gets the faulty file system, so the scan and the moves work as usual and
    // the failure hits the record alone. It is declared before the model and so outlives it.
    AppModel model(test::engineServices(dir.str()), RunStore(dir / "runs", faulty));
    Seed seed;
    ASSERT_TRUE(seed.run(model, seedIn(dir / "work")));

    ASSERT_EQ(seed.lines.size(), 1);
    // Compares the fixed beginning only; what follows the colon is left open.
    EXPECT_TRUE(seed.lines[0].startsWith(
        QStringLiteral("SEED failed: Der Lauf konnte nicht vollständig protokolliert werden: ")))
        << seed.lines[0].toStdString();
    ASSERT_TRUE(model.alert());
    EXPECT_EQ(model.alert()->title, QStringLiteral("Lauf-Protokoll nicht gespeichert"));
    // The journal stays for the next load of the run log, and the run can be undone.
    ASSERT_TRUE(model.lastRun());
    // The files have already been moved when the record fails, so the run has to stay in the model
    // for the user to take it back.
    EXPECT_TRUE(model.lastRun()->undoable());
}
