// Sources, destination and the background photo count of each source: which
// folders are taken, what clears the previous outcome, and how running,
// final, cancelled, failed and superseded counts reach the model.
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QSignalSpy>

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// create_directories also makes missing parents and accepts a folder that already exists, so a
// test can create a folder and name it in one expression.
std::string makeFolder(const std::string& path) {
    fs::create_directories(path);
    return path;
}

// A trailing slash in the path survives into the URL. The tests depend on that: a missing folder
// is taken as "neu/" but not as "fehlt".
QUrl url(const std::string& path) {
    return QUrl::fromLocalFile(QtPaths::toQt(path));
}

// A finished run, so a test can see the outcome cleared.
void giveOutcome(AppModel& model) {
    // Each of these values is set so that expectOutcomeCleared can tell a cleared one from one
    // that was never there.
    RunRecord run;
    run.id = Uuid::random();
    model.setLastRun(run);
    model.setCompletedSummary(RunSummary{});
    model.setStatusMessage(QStringLiteral("3 Datei(en) bearbeitet."));
    model.setExecutedRunID(std::string("RUN"));
}

void expectOutcomeCleared(const AppModel& model) {
    EXPECT_FALSE(model.lastRun());
    EXPECT_FALSE(model.completedSummary());
    EXPECT_FALSE(model.statusMessage());
    EXPECT_FALSE(model.executedRunID());
    EXPECT_FALSE(model.plan());
}

// A counter that counts whatever its test tells it to.
using Counter =
    std::function<std::int64_t(const ScanSource&, const std::function<void(std::int64_t)>&, std::stop_token)>;

// The counter sees only the source, the progress callback and the stop token; the scan options and
// the optional string are dropped on the way. The function is copied into the services, but the
// tests' lambdas capture their locals by reference, so those locals have to be declared before the
// model, which then goes first. Without a clock the fakes keep their own time source.
AppServices countingServices(const std::string& folder, Counter counter,
                             const test::FakeClock* clock = nullptr) {
    AppServices services = test::fakeServices(folder);
    services.countImages = [counter](const ScanSource& source, const ScanOptions&,
                                     const std::optional<std::string>&,
                                     const std::function<void(std::int64_t)>& progress,
                                     std::stop_token stop) { return counter(source, progress, stop); };
    if (clock)
        services.now = clock->function();
    // One count at a time: the jobs of one source then end in the order they began.
    services.countThreads = 1;
    return services;
}

} // namespace

// Each row runs on a model and settings of its own, while the folders on disk are shared by all
// rows. A row gives the sources listed beforehand, the URLs handed in and the list expected
// afterwards, in the order of first appearance.
TEST(Sources, AddingTakesEachLocalFolderOnce) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A"), b = makeFolder(dir / "B");
    // The single byte E9 is "é" in Latin-1 but no valid UTF-8, so this path cannot make the round
    // trip through ordinary Unicode text. Its row below builds the URL by percent-encoding the raw
    // bytes, leaving only the slashes as they are.
    const std::string latin1 = makeFolder(dir / "Caf\xE9");
    kestrava::test::writeFile(dir / "bild.jpg", "x");
    struct Case {
        const char* name;
        std::vector<std::string> before;
        QList<QUrl> urls;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"twice in one call", {}, {url(a), url(a)}, {a}},
        {"spellings of one folder", {}, {url(a + "/"), url(dir / "B/./"), url(dir / "B/../A")}, {a, b}},
        {"already listed", {a}, {url(b), url(a)}, {a, b}},
        {"files and web links are left out",
         {},
         {url(dir / "bild.jpg"), QUrl(QStringLiteral("https://example.com/A/")), url(b)},
         {b}},
        {"a missing folder counts only in folder form",
         {},
         {url(dir / "fehlt"), url(dir / "neu/")},
         {dir / "neu"}},
        {"only files: nothing added", {a}, {url(dir / "bild.jpg")}, {a}},
        {"only sources already listed: nothing added", {a, b}, {url(b), url(a + "/")}, {a, b}},
        {"a name that is not UTF-8 keeps its bytes",
         {},
         {QUrl::fromEncoded("file://" + QByteArray::fromStdString(latin1).toPercentEncoding("/"))},
         {latin1}},
        {"a NUL byte or a relative path is no folder of its own",
         {},
         {QUrl(url(a).toString() + QStringLiteral("%00/x/")), QUrl(QStringLiteral("file:A/"))},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppServices services = test::fakeServices(dir.str());
        // Taken before the services are moved into the model, since the moved-from struct can no
        // longer be relied on to hold it.
        auto settings = services.settings;
        AppModel model(std::move(services));
        std::vector<ScanSource> before;
        for (const std::string& path : c.before)
            before.emplace_back(path, true);
        model.setSources(before);
        giveOutcome(model);
        // Read after setSources and just before the call under test, so anything setSources itself
        // saved belongs to the baseline.
        const QVariant saved = settings->value("sources.v2");
        model.addSources(c.urls);
        std::vector<ScanSource> expected;
        for (const std::string& path : c.after)
            expected.emplace_back(path, true);
        EXPECT_EQ(model.sources(), expected);
        // Equal lists before and after mark the rows in which nothing may be added; the row with
        // the NUL byte and the relative path is one of them, with both lists empty.
        if (c.after == c.before) {
            // Nothing new: nothing is saved, and the outcome stays.
            EXPECT_EQ(settings->value("sources.v2"), saved);
            EXPECT_TRUE(model.lastRun());
            EXPECT_TRUE(model.completedSummary());
        } else {
            // The saved text is parsed back and compared as sources, so the check does not hang on
            // how the JSON is laid out.
            EXPECT_EQ(
                ScanSource::listFromJsonString(settings->value("sources.v2").toByteArray().toStdString()),
                expected);
            expectOutcomeCleared(model);
        }
        // Adding a source starts a count in the background; it has to end before this round's
        // model and settings go.
        model.waitForJobs();
    }
}

TEST(Sources, NewSourcesTakeTheSubfolderOptionAndOnlyTheyAreCounted) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A"), b = makeFolder(dir / "B");
    auto counted = std::make_shared<std::vector<ScanSource>>();
    std::mutex mutex;
    AppModel model(
        countingServices(dir.str(), [&](const ScanSource& source, auto&, std::stop_token) -> std::int64_t {
            // The counter runs on a worker thread, hence the lock. The comparison further down
            // needs none because waitForJobs has returned by then.
            std::lock_guard lock(mutex);
            counted->push_back(source);
            return 3;
        }));
    // Set before the first source is added, because a source takes over the option at that moment:
    // both are expected with false.
    model.updateOptions([](ScanOptions& o) { o.includeSubfolders = false; });
    model.addSources({url(a)});
    model.waitForJobs();
    // The first folder is handed in again beside the new one. Were it counted a second time, the
    // list below would hold three entries instead of two.
    model.addSources({url(a), url(b)});
    model.waitForJobs();
    EXPECT_EQ(*counted, (std::vector<ScanSource>{ScanSource(a, false), ScanSource(b, false)}));
    // The counter answers 3 for each of the two folders: 3 + 3.
    EXPECT_EQ(model.totalSourceCount(), 6);
}

TEST(Sources, FolderDialogsAddSourcesAndChooseTheDestination) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A"), b = makeFolder(dir / "B"), target = makeFolder(dir / "Ziel");
    auto desktop = std::make_shared<test::FakeDesktop>();
    int counts = 0;
    AppServices services = countingServices(dir.str(), [&](auto&, auto&, std::stop_token) -> std::int64_t {
        // A plain int will do: countingServices allows one count at a time, and the test reads the
        // number only after waitForJobs.
        ++counts;
        return 1;
    });
    // countingServices builds its fakes without this test's desktop, so the dialog function comes
    // from a second set that has it. Otherwise the answers set below would never reach the model.
    services.chooseFolders = test::fakeServices(dir.str(), desktop).chooseFolders;
    auto settings = services.settings;
    AppModel model(std::move(services));

    // The answer has to be in place before the dialog is asked for, since the fake replies within
    // the call: the panel is checked on the very next line.
    desktop->answer = {url(a), url(b)};
    model.chooseSources();
    ASSERT_EQ(desktop->panels.size(), 1u);
    EXPECT_EQ(desktop->panels[0].title, QStringLiteral("Ordner auswählen"));
    EXPECT_EQ(desktop->panels[0].message, QStringLiteral("Wähle einen oder mehrere Ordner mit Fotos."));
    EXPECT_EQ(desktop->panels[0].prompt, QStringLiteral("Auswählen"));
    EXPECT_TRUE(desktop->panels[0].allowsMultipleSelection);
    EXPECT_EQ(model.sources().size(), 2u);
    model.waitForJobs();
    ASSERT_EQ(counts, 2);

    giveOutcome(model);
    desktop->answer = {};
    model.chooseDestination(); // cancelled: nothing changes
    EXPECT_FALSE(model.destination());
    EXPECT_TRUE(model.lastRun());

    // The dialog answers with a trailing slash, while the model and the settings are expected to
    // hold the path without one.
    desktop->answer = {url(target + "/")};
    model.chooseDestination();
    EXPECT_EQ(desktop->panels.back().title, QStringLiteral("Zielordner wählen"));
    EXPECT_EQ(desktop->panels.back().message,
              QStringLiteral("Hierhin werden die doppelten Fotos verschoben."));
    EXPECT_EQ(desktop->panels.back().prompt, QStringLiteral("Wählen"));
    EXPECT_FALSE(desktop->panels.back().allowsMultipleSelection);
    EXPECT_EQ(model.destination(), target);
    EXPECT_EQ(settings->value("destination.path").toStringList(), QStringList{QtPaths::toQt(target)});
    expectOutcomeCleared(model);
    model.waitForJobs();
    EXPECT_EQ(counts, 2); // choosing the destination does not recount
}

TEST(Sources, SwitchingSubfoldersForAllRecountsOnlyWithSources) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A");
    int counts = 0;
    AppModel model(countingServices(dir.str(), [&](auto&, auto&, std::stop_token) -> std::int64_t {
        ++counts;
        return 1;
    }));
    QSignalSpy sourcesChanged(&model, &AppModel::sourcesChanged);
    giveOutcome(model);
    // The source added later takes this false from the options. That makes the switch to true
    // further down a real change for it.
    model.setIncludeSubfoldersForAll(false);
    EXPECT_FALSE(model.options().includeSubfolders);
    EXPECT_TRUE(model.lastRun()); // no sources: only the option changes
    EXPECT_EQ(sourcesChanged.count(), 0);

    model.addSources({url(a)});
    model.waitForJobs();
    giveOutcome(model);
    model.setIncludeSubfoldersForAll(true);
    EXPECT_EQ(model.sources(), std::vector<ScanSource>{ScanSource(a, true)});
    expectOutcomeCleared(model);
    model.waitForJobs();
    // One count came from adding the folder and one from the switch to true; the first switch,
    // made with an empty list, added none.
    EXPECT_EQ(counts, 2);
}

// The fake clock moves only inside the counter, so the trace is exact however fast the worker
// runs: 0 s, 0.3 s, 0.6 s, 0.7 s.
TEST(Counting, RunningCountIsShownAtMostEveryHalfSecond) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A");
    test::FakeClock clock;
    AppModel model(countingServices(
        dir.str(),
        [&](const ScanSource&, const std::function<void(std::int64_t)>& progress,
            std::stop_token) -> std::int64_t {
            progress(0);
            clock.advance(300ms);
            progress(250); // 0.3 s after the start: not shown
            clock.advance(300ms);
            progress(500); // 0.6 s: shown
            clock.advance(100ms);
            progress(750); // 0.1 s after the last: not shown
            return 800;
        },
        &clock));
    std::vector<std::int64_t> seen;
    // Connected before the source is added, so the value at the start is recorded too. The slot
    // reads the model's current count, not a number carried by the signal.
    QObject::connect(&model, &AppModel::sourceCountsChanged, &model,
                     [&] { seen.push_back(model.sourceCounts().at(a)); });
    QSignalSpy countingChanged(&model, &AppModel::countingSourcesChanged);
    model.addSources({url(a)});
    EXPECT_TRUE(model.isCountingSources());
    model.waitForJobs();
    // The 0 is the value a source has when its count begins, 500 is the one running value the
    // throttle lets through, and 800 is the final count. The final count is not throttled: it
    // arrives only 0.1 s after the 500 on the fake clock.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 500, 800}));
    EXPECT_FALSE(model.isCountingSources());
    EXPECT_TRUE(model.countingSources().empty());
}

// The steps add up to 0, 499, 500, 999 and 1000 ms. The throttle answers yes at exactly 500 ms, so
// the limit itself counts as elapsed. That yes starts a new interval: 999 ms is only 499 ms later
// and gets a no, 1000 ms gets the next yes.
TEST(Counting, ThrottleOpensOneIntervalAfterItsStart) {
    test::FakeClock clock;
    CountThrottle throttle(clock.function());
    std::vector<bool> answers;
    for (const auto step : {0ms, 499ms, 1ms, 499ms, 1ms}) {
        clock.advance(step);
        answers.push_back(throttle.shouldPublish());
    }
    EXPECT_EQ(answers, (std::vector<bool>{false, false, true, false, true}));
}

// The worst case for a superseded job: it never looks at its stop token, reports a running count
// and returns a final one. The model itself must drop both, 55 and 99.
TEST(Counting, SupersededJobNeverChangesTheNewerCount) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A");
    test::FakeClock clock;
    test::Gate firstGate;
    std::atomic<int> calls = 0;
    AppModel model(countingServices(
        dir.str(),
        [&](const ScanSource&, const std::function<void(std::int64_t)>& progress,
            std::stop_token) -> std::int64_t {
            if (calls++ == 0) {
                // The first job has counted everything before it sees the stop.
                firstGate.waitOpen();
                // One second is more than the half-second interval, so the throttle cannot be what
                // keeps the 55 back.
                clock.advance(1s);
                progress(55);
                return 99;
            }
            return 7;
        },
        &clock));
    model.addSources({url(a)});
    model.setIncludeSubfoldersForAll(false); // recounts: the first job is superseded
    // The slot is connected only after the recount has begun, which keeps the starting values out
    // of the list, and before the gate opens, so nothing the first job delivers can be missed.
    std::vector<std::int64_t> seen;
    QObject::connect(&model, &AppModel::sourceCountsChanged, &model,
                     [&] { seen.push_back(model.sourceCounts().at(a)); });
    firstGate.open();
    model.waitForJobs();
    EXPECT_EQ(seen, std::vector<std::int64_t>{7});
    EXPECT_EQ(model.sourceCounts().at(a), 7);
    EXPECT_FALSE(model.isCountingSources());
}

// The counterpart of the test before: here the first job obeys the stop and ends with
// CountCancelled. Its end must not take the source off the list of those still counting, because
// the second job is still responsible for it.
TEST(Counting, SupersededJobsCancellationLeavesTheNewerJobCounting) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A");
    test::Gate firstGate;
    std::atomic<int> calls = 0;
    AppModel model(countingServices(dir.str(), [&](auto&, auto&, std::stop_token stop) -> std::int64_t {
        if (calls++ == 0) {
            firstGate.waitOpen();
            // The stop request comes from the switch of the subfolder option, which supersedes
            // this job while it waits at the gate.
            if (stop.stop_requested())
                throw FileIndexer::CountCancelled();
        }
        return 7;
    }));
    model.addSources({url(a)});
    model.setIncludeSubfoldersForAll(false);
    // Whenever the source stops counting, its count must be the newer job's.
    std::vector<std::int64_t> countWhenDone;
    QObject::connect(&model, &AppModel::countingSourcesChanged, &model, [&] {
        if (!model.countingSources().contains(a))
            countWhenDone.push_back(model.sourceCounts().at(a));
    });
    firstGate.open();
    model.waitForJobs();
    // If the first job's cancellation had ended the counting, the source would have left the list
    // before the newer count was in, and an extra entry would stand in front of the 7.
    EXPECT_EQ(countWhenDone, std::vector<std::int64_t>{7});
}

TEST(Counting, CancelledCountIsSilentAndKeepsItsLastValue) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A");
    test::FakeClock clock;
    test::Gate gate;
    AppModel model(countingServices(
        dir.str(),
        [&](const ScanSource&, const std::function<void(std::int64_t)>& progress,
            std::stop_token stop) -> std::int64_t {
            // Moves past the throttle's interval, so the 250 is shown and the test has a running
            // value to wait for before it cancels.
            clock.advance(1s);
            progress(250);
            gate.waitOpen();
            if (stop.stop_requested())
                throw FileIndexer::CountCancelled();
            // Reached only if the stop did not arrive; the count would then end at 300 instead of
            // staying at 250.
            return 300;
        },
        &clock));
    QSignalSpy countsChanged(&model, &AppModel::sourceCountsChanged);
    model.addSources({url(a)});
    ASSERT_TRUE(countsChanged.wait(5000)); // the running count of 250
    // The worker still waits at the gate here, so the next check shows that the model ends the
    // counting on the call itself and does not wait for the job. Only after that may the gate open
    // and the job throw.
    model.cancelCounting(ScanSource(a, true));
    EXPECT_FALSE(model.isCountingSources());
    gate.open();
    model.waitForJobs();
    EXPECT_EQ(model.sourceCounts().at(a), 250);
    EXPECT_TRUE(model.sourceCountErrors().empty());
}

TEST(Counting, FailedCountShowsItsReasonAndHasNoTotal) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A"), b = makeFolder(dir / "B");
    AppModel model(
        countingServices(dir.str(), [&](const ScanSource& source, auto&, std::stop_token) -> std::int64_t {
            // One source fails and the other succeeds, so the test can tell apart what a failure
            // does to its own source and what it does to the total.
            if (source.url == b)
                throw FileIndexer::CountError(FileIndexer::CountError::Kind::fileReadNoPermission);
            return 4;
        }));
    model.addSources({url(a), url(b)});
    model.waitForJobs();
    const std::string reason =
        FileIndexer::CountError(FileIndexer::CountError::Kind::fileReadNoPermission).what();
    ASSERT_EQ(model.sourceCountErrors().size(), 1u);
    EXPECT_EQ(model.sourceCountErrors().at(b), QString::fromStdString(reason));
    EXPECT_FALSE(model.sourceCounts().contains(b));
    // The 4 of the first folder is known, but a sum without the second would pass for the whole,
    // so there is no total at all.
    EXPECT_FALSE(model.totalSourceCount());

    // With a stored scan result, the failed source's images are counted from it.
    ScanResult result;
    for (int i = 0; i < 3; ++i) {
        ScannedImage image;
        image.id = i;
        // The first image names its root with a trailing slash, the other two without. All three
        // have to be matched to the same source for the total below to hold.
        image.sourceRoot = b + (i == 0 ? "/" : "");
        result.images.push_back(image);
    }
    model.scan().setResult(result);
    // The 4 is the first folder's own count, used although the result lists no image of that
    // folder; the 3 are the images the result has for the failed one.
    EXPECT_EQ(model.totalSourceCount(), 4 + 3);

    // A new count of the source removes the reason at once.
    model.startCounting(ScanSource(b, true));
    EXPECT_TRUE(model.sourceCountErrors().empty());
    model.waitForJobs();
}

TEST(Counting, RealCounterReportsAMissingFolder) {
    kestrava::test::TempDir dir;
    AppServices services = AppServices::real();
    AppServices fakes = test::fakeServices(dir.str());
    // Only the counter is the real one; settings and the other services stay fakes, so the test
    // touches nothing but its temporary folder.
    fakes.countImages = services.countImages;
    AppModel model(std::move(fakes));
    const std::string missing = dir / "fehlt";
    // The slash matters: a missing folder is taken as a source only in this form. The source, and
    // with it the key of the error, has the path without the slash.
    model.addSources({url(missing + "/")});
    model.waitForJobs();
    ASSERT_EQ(model.sourceCountErrors().count(missing), 1u);
    EXPECT_FALSE(model.sourceCountErrors().at(missing).isEmpty());
}

// The total before a scan counts each photo once, as the scan finds it,
// however the sources nest or repeat; each source keeps its own count.
TEST(Counting, TotalCountsEachPhotoOnceHoweverTheSourcesNestOrRepeat) {
    kestrava::test::TempDir dir;
    // The library holds three photos of its own and two more in the holiday folder, so it counts 5
    // with its subfolders and 3 without; the family folder holds 1. All files have the same
    // content, which must not merge them: the total is about files, not about equal pictures.
    const std::string library = dir / "Bibliothek", holiday = dir / "Bibliothek/Urlaub";
    const std::string family = dir / "Familie";
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        kestrava::test::writeFile(library + "/" + name, "photo");
    for (const char* name : {"d.jpg", "e.jpg"})
        kestrava::test::writeFile(holiday + "/" + name, "photo");
    kestrava::test::writeFile(family + "/f.jpg", "photo");
    // A second path to the same five photos. Adding up the library and the link would give 10, or
    // 3 + 5 = 8 with the library's subfolders off; the expected total is 5 both times.
    fs::create_directory_symlink(library, dir / "Verknüpfung");
    const std::string link = dir / "Verknüpfung";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> sources; // folder, with its subfolders
        std::int64_t total;
    };
    const Case cases[] = {
        {"the library and a folder inside it", {{library, true}, {holiday, true}}, 5},
        {"a folder and the library around it", {{holiday, true}, {library, true}}, 5},
        {"three nested the same way", {{library, true}, {holiday, true}, {link, true}}, 5},
        {"the library and a link to it", {{library, true}, {link, true}}, 5},
        {"the library without its subfolders and a folder inside it", {{library, false}, {holiday, true}}, 5},
        {"the library without its subfolders and a link to it", {{library, false}, {link, true}}, 5},
        {"folders apart", {{holiday, true}, {family, true}}, 3},
    };
    AppServices real = AppServices::real();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrava::test::TempDir own; // its saved sources are its own
        AppServices services = test::fakeServices(own.str());
        services.countImages = real.countImages;
        services.countTogether = real.countTogether;
        AppModel model(std::move(services));
        // The sources go in one at a time because each takes the subfolder option as it stands
        // when it is added. A single call could not mix true and false as some rows need.
        for (const auto& [folder, subfolders] : c.sources) {
            const bool with = subfolders;
            model.updateOptions([with](ScanOptions& o) { o.includeSubfolders = with; });
            model.addSources({url(folder)});
        }
        model.waitForJobs();
        // The link stays a source beside the library although both lead to the same folder; the
        // overlap is settled in the total, not by dropping a source.
        ASSERT_EQ(model.sources().size(), c.sources.size());
        EXPECT_FALSE(model.isCountingSources());
        EXPECT_EQ(model.totalSourceCount(), c.total);
    }
    // Each source keeps its own count.
    kestrava::test::TempDir own;
    AppServices services = test::fakeServices(own.str());
    services.countImages = real.countImages;
    services.countTogether = real.countTogether;
    AppModel model(std::move(services));
    model.addSources({url(library), url(holiday)});
    model.waitForJobs();
    // The two holiday photos appear in both counts, so these add up to 7 where the total of the
    // same pair is 5.
    EXPECT_EQ(model.sourceCounts(), (std::map<std::string, std::int64_t>{{library, 5}, {holiday, 2}}));
}

TEST(Counting, TotalSumsRunningCountsWhileOneSourceIsCounting) {
    kestrava::test::TempDir dir;
    const std::string a = makeFolder(dir / "A"), b = makeFolder(dir / "B");
    test::Gate gate;
    AppServices services = countingServices(dir.str(), [&](const ScanSource& source, auto&, std::stop_token) {
        // Holds the second folder's count open, so the test can look at the total while just one
        // source is finished.
        if (source.url == b)
            gate.waitOpen();
        return std::int64_t{5};
    });
    // With a single count thread the folder held at the gate could keep the other from being
    // counted, and the loop below would wait in vain.
    services.countThreads = 2;
    AppModel model(std::move(services));
    QSignalSpy countsChanged(&model, &AppModel::sourceCountsChanged);
    model.addSources({url(a), url(b)});
    // A change signal does not say which source it belongs to, so the loop asks for the value
    // after each one. It starts at 0 as soon as the source is added, which is why at() finds an
    // entry.
    while (model.sourceCounts().at(a) != 5)
        ASSERT_TRUE(countsChanged.wait(5000));
    EXPECT_TRUE(model.isCountingSources());
    // The folder still at the gate takes part with its running count of 0.
    EXPECT_EQ(model.totalSourceCount(), 5 + 0);
    gate.open();
    model.waitForJobs();
    EXPECT_EQ(model.totalSourceCount(), 10);
    model.clearSources();
    // An empty list has no total, which is not the same as a total of 0.
    EXPECT_FALSE(model.totalSourceCount());
    EXPECT_FALSE(model.isCountingSources());
}

namespace {

// The fixture's photos as a counter sees them: the files directly in the
// source folder ("Doppelte Bilder" is a folder, so it is passed over).
void countFilesIn(test::RunFixture& fixture, std::atomic<int>& counts) {
    // Has to run before a model is made from the fixture's services. The counter is held by
    // reference, so it must outlive each such model; the tests declare it ahead of them. The
    // iterator does not descend, so a photo moved into the subfolder drops out of the count and
    // returns with an undo.
    fixture.services.countImages = [&counts](const ScanSource& source, const ScanOptions&,
                                             const std::optional<std::string>&,
                                             const std::function<void(std::int64_t)>&, std::stop_token) {
        ++counts;
        std::int64_t files = 0;
        for (const auto& entry : fs::directory_iterator(source.url))
            files += entry.is_regular_file() ? 1 : 0;
        return files;
    };
}

} // namespace

TEST(Counting, AnUndoThatPutFilesBackCountsTheSourcesAgain) {
    test::RunFixture fixture;
    std::atomic<int> counts = 0;
    countFilesIn(fixture, counts);
    {
        // The block ends the first model before the next one is made, so what the second knows of
        // the sources and the run comes from what was stored, as after a restart.
        auto first = fixture.makeModel();
        first->startScan(); // "a kopie.jpg" moves into "Doppelte Bilder"
        first->waitForJobs();
    }
    ASSERT_FALSE(fs::exists(fixture.photos + "/a kopie.jpg"));

    // The next start counts the photos that are left.
    auto model = std::make_unique<AppModel>(fixture.services);
    model->waitForJobs();
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->totalSourceCount(), 1);
    // The first model has counted as well, so the checks below compare with this number and not
    // with a fixed one.
    const int countedAtStart = counts;

    model->undo(model->history()[0]);
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 zurückbewegt"));
    // Exactly one more count, for the fixture's one source.
    EXPECT_EQ(counts, countedAtStart + 1);
    EXPECT_EQ(model->totalSourceCount(), 2);

    // An undo that puts nothing back leaves the count as it is.
    model->undo(model->history()[0]);
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 übersprungen"));
    EXPECT_EQ(counts, countedAtStart + 1);
}

TEST(Counting, ARunThatMovedFilesCountsTheSourcesAgain) {
    test::RunFixture fixture;
    // Brings the source to three photos: the original and two copies.
    fixture.addCopy("b kopie.jpg");
    std::atomic<int> counts = 0;
    countFilesIn(fixture, counts);
    auto model = fixture.makeModel();
    EXPECT_EQ(model->totalSourceCount(), 3);
    const int countedBefore = counts;

    model->startScan(); // both copies move into "Doppelte Bilder"
    model->waitForJobs();
    ASSERT_EQ(model->statusMessage(), QStringLiteral("2 Datei(en) bearbeitet."));
    // The recount belongs to the run as a whole: two files moved, yet the source is counted once
    // more, not twice.
    EXPECT_EQ(counts, countedBefore + 1);
    EXPECT_EQ(model->totalSourceCount(), 1);
}

TEST(Counting, AnUndoThatEndsWhileQuittingCountsNothing) {
    test::RunFixture fixture;
    std::atomic<int> counts = 0;
    countFilesIn(fixture, counts);
    test::Gate undoGate;
    // holdUndo stays false during the scan, because the run that moves the photo may touch the
    // same path and would otherwise stop at the gate. The undoing flag tells the test that the
    // undo has got there.
    std::atomic<bool> holdUndo = false, undoing = false;
    // The undo waits at its first look at the moved photo.
    FileAccess::FaultInjectingFileSystem held(
        FileAccess::real(), [&](FileAccess::Operation, const std::string& path, const std::string&) {
            if (holdUndo && path == fixture.duplicates + "/a kopie.jpg") {
                undoing = true;
                undoGate.waitOpen();
            }
            // Zero injects no fault, so each operation goes ahead; the undo is delayed at the
            // gate, not made to fail.
            return 0;
        });
    auto model = fixture.makeModel(RunStore(fixture.runs, held));
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    const int countedBefore = counts;

    holdUndo = true;
    model->undo(*model->lastRun());
    // Only once the undo stands at the gate is it certain that beginQuit meets an undo in progress
    // and not one still to begin or already over.
    ASSERT_TRUE(test::waitUntil([&] { return undoing.load(); }));
    EXPECT_FALSE(model->beginQuit()); // waits for the undo
    undoGate.open();
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 zurückbewegt"));
    // The undo did put a file back, which normally leads to a recount, as the test of the plain
    // undo shows. Here the quit that has begun is what prevents it.
    EXPECT_EQ(counts, countedBefore);
}

TEST(Destination, QueriesAskAboutTheDuplicatesFolderOrItsBase) {
    kestrava::test::TempDir dir;
    const std::string base = makeFolder(dir / "Basis");
    std::vector<std::string> asked;
    AppServices services = test::fakeServices(dir.str());
    // Both queries write to one list, so it shows the path each was given and also their order.
    services.isWritable = [&](const std::string& path) {
        asked.push_back(path);
        return true;
    };
    services.freeBytes = [&](const std::string& path) -> std::optional<std::int64_t> {
        asked.push_back(path);
        return 1234;
    };
    AppModel model(std::move(services));
    EXPECT_FALSE(model.destinationWritable());
    EXPECT_FALSE(model.destinationFreeBytes());
    // Without a destination the model answers by itself: not writable, size unknown, and neither
    // service is called.
    EXPECT_TRUE(asked.empty());

    model.setDestination(base);
    EXPECT_TRUE(model.destinationWritable());
    EXPECT_EQ(model.destinationFreeBytes(), 1234);
    makeFolder(base + "/Doppelte Bilder");
    EXPECT_TRUE(model.destinationWritable());
    // The two queries differ while the duplicates folder is missing. Whether it can be written is
    // asked of the base, the first entry; free space is asked of the duplicates folder even then,
    // the second. Once the folder exists, the writable query moves to it as well, the third.
    EXPECT_EQ(asked, (std::vector<std::string>{base, base + "/Doppelte Bilder", base + "/Doppelte Bilder"}));
}

// A scan stopped before it finished leaves no result to count from: the
// total the steps show again still counts each photo once.
TEST(Counting, TotalAfterAStoppedScanCountsEachPhotoOnce) {
    kestrava::test::TempDir dir;
    const std::string library = dir / "Bibliothek", holiday = dir / "Bibliothek/Urlaub";
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        kestrava::test::writeFile(library + "/" + name, "photo");
    for (const char* name : {"d.jpg", "e.jpg"})
        kestrava::test::writeFile(holiday + "/" + name, "photo");
    AppServices real = AppServices::real();
    AppServices services = test::fakeServices(dir / "eigen");
    services.countImages = real.countImages;
    services.countTogether = real.countTogether;
    test::Gate scanning;
    // Stands in for a scan that would never end by itself. It opens the gate to say that it is
    // running, then polls for the stop every millisecond and returns an empty result.
    services.scan = [&](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token stop) {
        scanning.open();
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        return ScanResult{};
    };
    AppModel model(std::move(services));
    model.addSources({url(library), url(holiday)});
    model.waitForJobs();
    ASSERT_EQ(model.totalSourceCount(), 5);

    model.startScan();
    // Cancelling before the scan has begun would test something else, so the test first waits for
    // the scan's own signal.
    ASSERT_TRUE(scanning.waitOpen());
    model.cancelRun();
    model.waitForJobs();
    ASSERT_FALSE(model.scan().isScanning());
    EXPECT_FALSE(model.isCountingSources());
    // A 0 here would mean that the stopped scan's empty result was used, a 7 that the two
    // overlapping counts, 5 and 2, were simply added.
    EXPECT_EQ(model.totalSourceCount(), 5);
}

// The scan lists a photo with names in two sources once: so does the total.
TEST(Counting, TotalCountsAPhotoWithNamesInTwoSourcesOnce) {
    kestrava::test::TempDir dir;
    const std::string a = dir / "A", b = dir / "B";
    kestrava::test::writeFile(a + "/x.jpg", "photo");
    kestrava::test::writeFile(a + "/y.jpg", "photo");
    kestrava::test::writeFile(b + "/z.jpg", "photo");
    // A hard link is a second name for the same file, not a copy, so the first folder holds x and
    // y and the second z and x: four names for three files.
    fs::create_hard_link(a + "/x.jpg", b + "/x.jpg");
    AppServices real = AppServices::real();
    AppServices services = test::fakeServices(dir / "eigen");
    services.countImages = real.countImages;
    services.countTogether = real.countTogether;
    AppModel model(std::move(services));
    model.addSources({url(a), url(b)});
    model.waitForJobs();
    EXPECT_EQ(model.sourceCounts(), (std::map<std::string, std::int64_t>{{a, 2}, {b, 2}}));
    const std::vector<ScanSource> sources = model.sources();
    // The real indexer is asked first, so the expected 3 is shown to be what a scan lists and not
    // just a number set down in the test.
    ASSERT_EQ(FileIndexer::index(sources, ScanOptions(), std::nullopt, {}).files.size(), 3u);
    EXPECT_EQ(model.totalSourceCount(), 3);
}
