// The one-click sorting run of the model with a fake scan and planner and the
// real executor and run log: the checks of the start, scan → plan → one
// execution → record, undo, plans that must never be applied, the run log
// that cannot be started or saved, rescoring, and the AI connection test.
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A provider whose connection test answers with `answer`, after `gate` (when
// it has one) opens or a stop arrives.
class FakeProvider : public IntelligenceProviding {
  public:
    FakeProvider(bool local, std::string answer, std::shared_ptr<test::Gate> gate = {})
        : m_local(local), m_answer(std::move(answer)), m_gate(std::move(gate)) {}
    std::string displayName() const override { return "Fake"; }
    bool isLocal() const override { return m_local; }
    AIClassification classify(std::span<const std::uint8_t>, const ImageAIContext&,
                              std::stop_token) const override {
        // Throws instead of inventing a result, so a test that reached classification by mistake
        // would hit an error rather than pass on made-up data.
        throw IntelligenceError::invalidResponse("nicht gebraucht");
    }
    std::string testConnection(std::stop_token stop) const override {
        // Counted before the wait, so a test can see that the connection test has begun while it
        // is still held at the gate.
        ++tests;
        // The gate is polled with a zero wait instead of being waited on, because a blocking wait
        // would not notice the stop token. Without a gate the loop is skipped and the answer comes
        // at once.
        while (m_gate && !m_gate->waitOpen(std::chrono::seconds(0))) {
            if (stop.stop_requested())
                throw TransportError(TransportError::Kind::aborted, "Abgebrochen");
            std::this_thread::sleep_for(1ms);
        }
        return m_answer;
    }
    // Mutable because testConnection is const, and atomic because a test reads it on its own
    // thread while the connection test is still running on another.
    mutable std::atomic<int> tests{0};

  private:
    bool m_local;
    std::string m_answer;
    std::shared_ptr<test::Gate> m_gate;
};

// Gives an empty string when no alert is up, so a comparison with an expected title fails normally
// instead of dereferencing an empty alert.
QString alertTitle(const AppModel& model) {
    return model.alert() ? model.alert()->title : QString();
}

// A folder that does not exist gives an empty list. The order of a directory listing is
// unspecified, so callers should check the number of names and not their positions.
std::vector<std::string> journalsIn(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".journal")
                names.push_back(e.path().filename().string());
    return names;
}

} // namespace

// Runs each table row against a fresh fixture. The rows pin the order of the checks: first a
// source, then a usable provider, then consent for a cloud provider. The DeepSeek row has consent
// but no provider and must be refused for the provider.
TEST(SortingRun, StartChecksItsPreconditionsInOrder) {
    struct Case {
        const char* name;
        bool sources;
        bool aiEnabled;
        AIProviderKind provider;
        bool providerBuilt;
        bool consent;
        QString refusal; // empty: the run starts
    };
    const QString noKey = QStringLiteral("KI ist nicht einsatzbereit");
    const QString noConsent = QStringLiteral("Cloud-KI nicht bestätigt");
    const Case cases[] = {
        {"no source", false, false, AIProviderKind::appleVision, true, false, QStringLiteral("Keine Quelle")},
        {"cloud without key, even with consent", true, true, AIProviderKind::deepseek, false, true, noKey},
        {"cloud with key, no consent", true, true, AIProviderKind::openrouter, true, false, noConsent},
        {"local provider needs no consent", true, true, AIProviderKind::ollama, true, false, {}},
        {"AI off: no check, no provider", true, false, AIProviderKind::deepseek, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunFixture fixture;
        // Locality follows the row's provider kind, so the consent check sees the same answer from
        // the built provider as from the chosen option.
        auto provider = std::make_shared<FakeProvider>(c.provider.isLocal(), "ok");
        std::atomic<bool> requestHadProvider = false;
        // The key store may keep its caller waiting: never the main thread.
        std::atomic<int> built = 0, builtOnMainThread = 0;
        fixture.services.provider = [&](const ScanOptions&) {
            ++built;
            if (QThread::currentThread() == qApp->thread())
                ++builtOnMainThread;
            // A null pointer plays the provider that could not be set up, which the model must
            // turn into the "nicht einsatzbereit" alert and not into a scan without AI.
            return c.providerBuilt ? provider : std::shared_ptr<IntelligenceProviding>();
        };
        // Returns an empty result, so an accepted start ends right after its scan with the alert
        // about no pictures, and the checks below see the effects of the start alone.
        fixture.services.scan = [&](const ScanRequest& request, const ScanPipeline::ProgressHandler&,
                                    std::stop_token) {
            ++fixture.scans;
            requestHadProvider = request.intelligence != nullptr;
            return ScanResult{};
        };
        // makeModel brings a source with it, so the row without one builds the model directly from
        // the services.
        auto model = c.sources ? fixture.makeModel() : std::make_unique<AppModel>(fixture.services);
        model->updateOptions([&](ScanOptions& o) {
            o.aiEnabled = c.aiEnabled;
            o.aiProvider = c.provider;
            // Set to copy on purpose: an accepted start switches the mode to move, and a refused
            // one must leave copy in place. With move set beforehand the two outcomes would look
            // alike.
            o.transferMode = TransferMode::copy;
        });
        model->setCloudConsent(c.consent);
        model->setStatusMessage(QStringLiteral("vorher"));
        // Taken before the start, because an accepted start draws a new run id and a refused one
        // has to keep this one.
        const std::string runID = model->pendingRunID();

        model->startScan();
        model->waitForJobs();
        EXPECT_EQ(builtOnMainThread, 0);
        // The provider is built even in the row that is then refused for lack of consent, since
        // that check comes after the building. Without a source, or with AI off, the builder must
        // not be called at all.
        EXPECT_EQ(built, c.sources && c.aiEnabled ? 1 : 0);
        if (!c.refusal.isEmpty()) {
            // A refused start changes nothing but the alert.
            EXPECT_EQ(alertTitle(*model), c.refusal);
            EXPECT_EQ(fixture.scans, 0);
            EXPECT_EQ(model->pendingRunID(), runID);
            EXPECT_EQ(model->statusMessage(), QStringLiteral("vorher"));
            EXPECT_EQ(model->options().transferMode, TransferMode::copy);
            EXPECT_FALSE(fs::exists(fixture.duplicates));
            continue;
        }
        EXPECT_EQ(fixture.scans, 1);
        EXPECT_EQ(requestHadProvider, c.aiEnabled);
        EXPECT_NE(model->pendingRunID(), runID);
        EXPECT_TRUE(fs::is_directory(fixture.duplicates));
        EXPECT_EQ(model->options().transferMode, TransferMode::move);
        // Reads the options back from the settings store, which shows that the switch to move was
        // saved and not just changed in the model.
        EXPECT_EQ(AppModel::loadOptions(*fixture.services.settings).transferMode, TransferMode::move);
        // The empty scan raises its own alert; the status line was cleared.
        EXPECT_EQ(alertTitle(*model), QStringLiteral("Keine Bilder gefunden"));
        EXPECT_FALSE(model->statusMessage());
    }
}

// Covers the gap between the click and the scan, while the provider is still being built. A second
// start in that gap is ignored, unlike a second start during a scan, which cancels it.
TEST(SortingRun, StartWaitsForItsProviderAndIgnoresAnotherStartMeanwhile) {
    test::RunFixture fixture;
    auto gate = std::make_shared<test::Gate>();
    auto provider = std::make_shared<FakeProvider>(true, "ok");
    std::atomic<int> built = 0;
    fixture.services.provider = [&](const ScanOptions&) {
        ++built;
        // Holds the builder on its worker thread. If startScan built the provider on the calling
        // thread, the test would stop here before it could open the gate.
        gate->waitOpen();
        return provider;
    };
    std::atomic<bool> requestHadProvider = false;
    fixture.services.scan = [&](const ScanRequest& request, const ScanPipeline::ProgressHandler&,
                                std::stop_token) {
        ++fixture.scans;
        // Compares pointers: the scan must receive the very object that the builder returned.
        requestHadProvider = request.intelligence == provider;
        return fixture.result();
    };
    auto model = fixture.makeModel();
    model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::ollama;
    });
    model->startScan(); // returns while the provider is being built
    // Not scanning yet, so the second start below cannot be taken for a cancel of the first.
    EXPECT_FALSE(model->scan().isScanning());
    model->startScan();
    gate->open();
    model->waitForJobs();
    EXPECT_EQ(built, 1);
    EXPECT_EQ(fixture.scans, 1);
    EXPECT_TRUE(requestHadProvider);
    EXPECT_EQ(fixture.executions, 1);
}

// A builder that throws is refused under the same title as one that returns null, but the message
// carries the text of the error, here with the prefix for an invalid address.
TEST(SortingRun, AProviderThatCannotBeBuiltSaysWhy) {
    test::RunFixture fixture;
    fixture.services.provider = [](const ScanOptions&) -> std::shared_ptr<IntelligenceProviding> {
        throw IntelligenceError::invalidEndpoint("http://ki.example (nur https erlaubt)");
    };
    auto model = fixture.makeModel();
    model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::deepseek;
    });
    model->setCloudConsent(true);
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("KI ist nicht einsatzbereit"));
    EXPECT_EQ(model->alert()->message,
              QStringLiteral("Ungültige Adresse: http://ki.example (nur https erlaubt)"));
    EXPECT_EQ(fixture.scans, 0);
}

// A start that is still waiting for its provider must give way to an undo that came after it. If
// it went on, it would scan and move the files that the undo has just put back.
TEST(SortingRun, AStartWaitingForItsProviderDoesNotGoOnAfterAnUndo) {
    test::RunFixture fixture;
    auto gate = std::make_shared<test::Gate>();
    // The gate is captured by value, so the shared pointer inside the builder keeps it alive for
    // as long as the services hold that builder.
    fixture.services.provider = [gate](const ScanOptions&) -> std::shared_ptr<IntelligenceProviding> {
        gate->waitOpen();
        return std::make_shared<FakeProvider>(true, "ok");
    };
    auto model = fixture.makeModel();
    model->startScan(); // without AI: scan, plan and move
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    model->updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::ollama;
    });
    model->startScan(); // waits for its provider
    model->undo(*model->lastRun());
    // Waits for the undo alone. waitForJobs would also wait for the start that is held at the
    // gate, which is still closed here.
    ASSERT_TRUE(test::waitUntil([&] { return !model->isUndoing(); }));
    gate->open();
    model->waitForJobs();
    // The one scan and the one execution belong to the first run, so both counts staying at 1
    // means that the held start was dropped.
    EXPECT_EQ(fixture.scans, 1);
    EXPECT_EQ(fixture.executions, 1);
    EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
}

TEST(SortingRun, DuplicatesFolderIsMadeInTheSourceWhoseNameIsNotUtf8) {
    test::TempDir dir;
    // The byte E9 at the end of the name is not valid UTF-8. The path has to survive the way
    // through a URL and back byte for byte, or the duplicates folder would be made under another
    // name.
    const std::string source = dir / "Caf\xE9";
    fs::create_directories(source);
    AppModel model(test::fakeServices(dir.str()));
    model.addSources({QtPaths::toUrl(source)});
    ASSERT_EQ(model.sources().size(), 1u);
    model.startScan();
    model.waitForJobs();
    EXPECT_TRUE(fs::is_directory(source + "/Doppelte Bilder"));
    // No folder beside it under a name whose bytes were replaced.
    for (const auto& entry : fs::directory_iterator(dir.str())) {
        // Besides the source, the one directory allowed here is the run log folder. A lossy
        // conversion of the name would show up as a third one.
        if (entry.is_directory()) {
            EXPECT_TRUE(entry.path() == source || entry.path().filename() == "runs") << entry.path();
        }
    }
}

// Before the scan the counts come from countImages, which gives 9 for the first source and an
// error for the second. The finished scan must replace both with numbers taken from its own
// result.
TEST(SortingRun, CompletionStoresEachSourcesCountFromTheResult) {
    test::RunFixture fixture;
    const std::string other = fixture.dir / "Andere";
    fs::create_directories(other);
    fixture.services.countImages =
        [&](const ScanSource& source, const ScanOptions&, const std::optional<std::string>&,
            const std::function<void(std::int64_t)>&, std::stop_token) -> std::int64_t {
        if (source.url == other)
            throw FileIndexer::CountError(FileIndexer::CountError::Kind::fileReadNoPermission);
        return 9;
    };
    fixture.services.scan = [&](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) {
        ScanResult result = fixture.result();
        // Both images belong to the photos folder, but one spells its root with "/./". Roots have
        // to be compared in a normalised form, or the photos folder would get 1 instead of 2.
        result.images[1].sourceRoot = fixture.photos + "/./"; // another spelling of the same root
        return result;
    };
    // Held before its plan: the run that follows counts the sources again.
    test::Gate planGate;
    fixture.beforePlan = [&](int) { planGate.waitOpen(); };
    auto model = fixture.makeModel();
    model->addSources({QtPaths::toUrl(other)});
    model->waitForJobs();
    ASSERT_TRUE(model->sourceCountErrors().contains(other));
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return model->scan().result() != nullptr; }));
    // Two images in the photos folder and none in the other one. The 0 is a real count, so it also
    // removes the earlier permission error, and the total becomes 2 + 0 = 2.
    EXPECT_EQ(model->sourceCounts(), (std::map<std::string, std::int64_t>{{fixture.photos, 2}, {other, 0}}));
    EXPECT_TRUE(model->sourceCountErrors().empty());
    EXPECT_EQ(model->totalSourceCount(), std::optional<std::int64_t>(2));
    // The held planner refers to the local gate, so it must be let go and its jobs finished before
    // the test returns.
    planGate.open();
    model->waitForJobs();
}

TEST(SortingRun, StartWhileScanningCancelsTheScan) {
    test::RunFixture fixture;
    test::Gate scanGate;
    fixture.beforeScan = [&] { scanGate.waitOpen(); };
    auto model = fixture.makeModel();
    model->startScan();
    ASSERT_TRUE(model->scan().isScanning());
    // While a scan runs, the same call works as a cancel. The state changes at once, although the
    // fake scan is still held on its worker.
    model->startScan();
    EXPECT_FALSE(model->scan().isScanning());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Prüfung abgebrochen."));
    // Lets the cancelled scan finish late. Its result must be dropped: nothing is stored, no plan
    // is made and the file stays where it was.
    scanGate.open();
    model->waitForJobs();
    EXPECT_EQ(fixture.plans, 0);
    EXPECT_FALSE(model->scan().result());
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));
}

// Follows one run through scan, plan, execution and record, then checks that the same plan cannot
// be executed again, either before or after its undo.
TEST(SortingRun, WholeRunExecutesOnceRecordsAndUndoes) {
    test::RunFixture fixture;
    // The files directly in the source folder.
    fixture.services.countImages = [](const ScanSource& source, const ScanOptions&,
                                      const std::optional<std::string>&,
                                      const std::function<void(std::int64_t)>&, std::stop_token) {
        // Does not go into subfolders and counts a directory as 0, so a file moved out of the
        // source folder itself lowers the number.
        std::int64_t files = 0;
        for (const auto& entry : fs::directory_iterator(source.url))
            files += entry.is_regular_file() ? 1 : 0;
        return files;
    };
    auto model = fixture.makeModel();
    QSignalSpy executing(model.get(), &AppModel::isExecutingChanged);
    model->startScan();
    model->waitForJobs();

    EXPECT_EQ(fixture.scans, 1);
    EXPECT_EQ(fixture.plans, 1);
    EXPECT_EQ(fixture.executions, 1);
    // One signal when the execution begins and one when it ends.
    EXPECT_EQ(executing.count(), 2);
    EXPECT_FALSE(model->isExecuting());
    EXPECT_FALSE(model->execution());
    EXPECT_FALSE(model->alert());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("1 Datei(en) bearbeitet."));
    EXPECT_EQ(model->selectedClusterID(), std::optional<std::int64_t>(0));
    EXPECT_EQ(model->sourceCounts().at(fixture.photos), 1); // counted again after the run
    ASSERT_TRUE(model->completedSummary());
    EXPECT_EQ(model->completedSummary()->quarantineCount, 1);
    EXPECT_EQ(model->completedDestination(), std::optional<std::string>(fixture.duplicates));
    // The model remembers the id of the run it has executed. A plan with that id is refused later,
    // which is what the two repeated attempts below rely on.
    EXPECT_EQ(model->executedRunID(), std::optional<std::string>(model->pendingRunID()));
    ASSERT_TRUE(model->lastRun());
    ASSERT_EQ(model->lastRun()->entries.size(), 1u);
    EXPECT_EQ(model->lastRun()->entries[0].destinationPath, fixture.duplicates + "/a kopie.jpg");
    EXPECT_TRUE(fs::exists(fixture.duplicates + "/a kopie.jpg"));
    EXPECT_FALSE(fs::exists(fixture.photos + "/a kopie.jpg"));
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->history()[0].id, model->lastRun()->id);
    // The journal is needed only until the run's record is saved. A leftover here would be taken
    // up as an unfinished run at the next start.
    EXPECT_TRUE(journalsIn(fixture.runs).empty());

    // A plan of the same run id, even one armed for execution, is not executed again.
    model->setAutoExecuteAfterPlan(true);
    // Makes a second plan under the unchanged run id, so the plan count rises to 2 while the
    // execution count has to stay at 1.
    model->rebuildPlan();
    model->waitForJobs();
    model->executePlan();
    model->waitForJobs();
    EXPECT_EQ(fixture.plans, 2);
    EXPECT_EQ(fixture.executions, 1);
    EXPECT_TRUE(model->plan());

    // The undo is a job of its own: isUndoing is set before the call returns, and a new start is
    // blocked until the job has ended.
    model->undo(*model->lastRun());
    EXPECT_TRUE(model->isUndoing());
    EXPECT_FALSE(model->canStart());
    model->waitForJobs();
    EXPECT_FALSE(model->isUndoing());
    EXPECT_TRUE(model->canStart());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 zurückbewegt"));
    EXPECT_FALSE(model->lastRun());
    EXPECT_FALSE(model->completedSummary());
    EXPECT_FALSE(model->completedDestination());
    // The record is kept and marked as undone instead of being removed, while lastRun, the summary
    // and the destination are cleared.
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_TRUE(model->history()[0].undone);
    EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
    // The undone plan stays applied and is not executed again.
    EXPECT_TRUE(model->plan());
    model->executePlan();
    model->waitForJobs();
    EXPECT_EQ(fixture.executions, 1);
}

// Holds the real execution half-way and tries the actions that would change what it works on. Each
// has to be refused without a side effect, and be possible again afterwards.
TEST(SortingRun, WhileExecutingStartSourcesAndDestinationAreRefused) {
    test::RunFixture fixture;
    test::Gate executeGate;
    std::atomic<bool> executing = false;
    fixture.holdExecution(executeGate, executing);
    fs::create_directories(fixture.dir / "Andere");
    fixture.desktop->answer = {QtPaths::toUrl(fixture.dir / "Andere")};
    auto model = fixture.makeModel();
    QSignalSpy canStart(model.get(), &AppModel::canStartChanged);
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return executing.load(); }));
    EXPECT_TRUE(model->isExecuting());
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->canChangeSources());
    EXPECT_FALSE(model->canChangeDestination());
    // A single change from the start up to the execution, so canStart does not flicker between the
    // phases. The second signal comes when the run has ended.
    EXPECT_EQ(canStart.count(), 1);

    model->startScan();
    model->chooseSources();
    model->chooseDestination();
    model->addSources({QtPaths::toUrl(fixture.dir / "Andere")});
    model->clearSources();
    EXPECT_EQ(fixture.scans, 1);
    // The refusal must come before the folder panel opens, not after the user has chosen
    // something.
    EXPECT_TRUE(fixture.desktop->panels.empty());
    EXPECT_EQ(model->sources().size(), 1u);
    EXPECT_FALSE(model->destination());

    executeGate.open();
    model->waitForJobs();
    EXPECT_TRUE(model->canStart());
    EXPECT_TRUE(model->canChangeDestination());
    EXPECT_EQ(canStart.count(), 2);
    EXPECT_TRUE(model->lastRun());
    // The same call with the same prepared answer now succeeds, which shows that the running
    // execution was the reason for the refusal above.
    model->chooseDestination();
    EXPECT_EQ(model->destination(), std::optional<std::string>(fixture.dir / "Andere"));
}

TEST(SortingRun, DestinationStaysFixedWhileScanningAndPlanning) {
    test::RunFixture fixture;
    test::Gate scanGate;
    fixture.beforeScan = [&] { scanGate.waitOpen(); };
    fixture.desktop->answer = {QtPaths::toUrl(fixture.dir.str())};
    auto model = fixture.makeModel();
    model->startScan();
    EXPECT_FALSE(model->canChangeDestination());
    // Sources and destination follow different rules: during a scan the sources may still be
    // changed, but the destination may not.
    EXPECT_TRUE(model->canChangeSources());
    model->chooseDestination();
    EXPECT_TRUE(fixture.desktop->panels.empty());
    scanGate.open();
    model->waitForJobs();
    EXPECT_TRUE(model->canChangeDestination());
}

// A plan made from an earlier result comes back while a new run is scanning. Taking it over would
// execute old decisions under the new run, so it has to be dropped.
TEST(SortingRun, AnOlderPlanLandingDuringTheNewScanIsDropped) {
    test::RunFixture fixture;
    test::Gate oldPlanGate, scanGate;
    std::atomic<bool> oldPlanReleased = false;
    // Only the first plan is held. The plan of the new run has number 2 and passes straight
    // through.
    fixture.beforePlan = [&](int number) {
        if (number == 1) {
            oldPlanGate.waitOpen();
            oldPlanReleased = true;
        }
    };
    auto model = fixture.makeModel();
    // A rescore of an earlier result is still planning when the start comes.
    model->scan().setResult(fixture.result());
    model->rebuildPlan();
    const std::string oldRunID = model->pendingRunID();
    fixture.beforeScan = [&] { scanGate.waitOpen(); };
    model->startScan();
    ASSERT_TRUE(model->scan().isScanning());
    // The start has already given up the old plan, although its planner is still held on the
    // worker.
    EXPECT_FALSE(model->isPlanning());

    oldPlanGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return oldPlanReleased.load(); }));
    // That something does not happen cannot be waited for with a condition, so the event loop runs
    // for a fixed time in which a wrongly accepted plan would show up.
    QTest::qWait(50); // the old plan's hand-back reaches the main thread
    EXPECT_EQ(fixture.plans, 1);
    EXPECT_FALSE(model->plan());
    EXPECT_FALSE(model->isPlanning());
    EXPECT_EQ(fixture.executions, 0);
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));

    scanGate.open();
    model->waitForJobs();
    EXPECT_EQ(fixture.executions, 1);
    ASSERT_TRUE(model->plan());
    // The surviving plan carries the id drawn by the new start, which is how it can be told from
    // the dropped one.
    EXPECT_NE(model->plan()->runID, oldRunID);
    EXPECT_EQ(model->plan()->runID, model->pendingRunID());
}

TEST(SortingRun, CancelWhilePlanningStopsThePlanAndItsExecution) {
    test::RunFixture fixture;
    test::Gate planGate;
    std::atomic<bool> planning = false;
    fixture.beforePlan = [&](int) {
        planning = true;
        planGate.waitOpen();
    };
    auto model = fixture.makeModel();
    model->startScan();
    // Both conditions are needed: the flag says that the planner is really held on its worker, and
    // isPlanning that the model has reached the same phase.
    ASSERT_TRUE(test::waitUntil([&] { return planning && model->isPlanning(); }));
    model->cancelRun();
    EXPECT_FALSE(model->isPlanning());
    // The order to execute must be withdrawn together with the plan, or the next plan to arrive
    // could be executed without a start.
    EXPECT_FALSE(model->autoExecuteAfterPlan());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Prüfung abgebrochen."));
    // The planner finishes after the cancel, so the late plan has to be thrown away when it is
    // handed back.
    planGate.open();
    model->waitForJobs();
    EXPECT_FALSE(model->plan());
    EXPECT_EQ(fixture.executions, 0);
    EXPECT_FALSE(model->lastRun());
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));
}

TEST(SortingRun, APlanThatLandsAfterTheQuitIsNotExecuted) {
    test::RunFixture fixture;
    test::Gate planGate;
    std::atomic<bool> planning = false;
    fixture.beforePlan = [&](int) {
        planning = true;
        planGate.waitOpen();
    };
    auto model = fixture.makeModel();
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return planning.load(); }));
    // The quit of the application's last window comes straight here; the
    // planner finishes while it waits, and its plan is handed back later.
    std::thread planner([&] {
        // The gate is opened from another thread because prepareToQuit occupies this one. The
        // short delay lets the quit begin first, so the plan finishes during it and not before.
        std::this_thread::sleep_for(20ms);
        planGate.open();
    });
    model->prepareToQuit();
    planner.join();
    EXPECT_TRUE(model->isQuitting());
    // Delivers the plan that was finished during the quit. It must find the model quitting and
    // leave the files alone.
    model->waitForJobs();
    EXPECT_EQ(fixture.executions, 0);
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));
}

TEST(SortingRun, RecordThatCannotBeSavedIsReportedAndRecoveredAtTheNextStart) {
    test::RunFixture fixture;
    {
        // This store fails when it saves the record but can still write the journal, so the files
        // are moved and the run is known from the journal alone.
        auto model = fixture.makeModel(RunStore(fixture.runs, fixture.failingRecords));
        model->startScan();
        model->waitForJobs();
        EXPECT_EQ(fixture.executions, 1);
        EXPECT_EQ(alertTitle(*model), QStringLiteral("Lauf-Protokoll nicht gespeichert"));
        EXPECT_TRUE(model->alert()->message.startsWith(
            QStringLiteral("Der Lauf konnte nicht vollständig protokolliert werden: ")));
        // The fixed beginning of the message has 56 characters, so a length above 60 means that a
        // reason follows it.
        EXPECT_GT(model->alert()->message.size(), 60);
        // The files were moved all the same, so the status line and lastRun report the run as done
        // while the alert tells about its record.
        EXPECT_EQ(model->statusMessage(), QStringLiteral("1 Datei(en) bearbeitet."));
        ASSERT_TRUE(model->lastRun());
        // Read back from the journal, which stays until the record is saved.
        EXPECT_EQ(model->history().size(), 1u);
        EXPECT_EQ(journalsIn(fixture.runs).size(), 1u);
    }
    // The next start reads the run log with a working disk.
    auto model = fixture.makeModel();
    // The new model rebuilds the run from the journal left behind, saves it as a proper record and
    // then removes the journal. The undo below proves that the recovered entries hold usable
    // paths.
    ASSERT_EQ(model->history().size(), 1u);
    ASSERT_EQ(model->history()[0].entries.size(), 1u);
    EXPECT_TRUE(journalsIn(fixture.runs).empty());
    model->undo(model->history()[0]);
    model->waitForJobs();
    EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
}

TEST(SortingRun, JournalThatCannotStartMovesNothing) {
    test::RunFixture fixture;
    FileAccess::FaultInjectingFileSystem noJournal(
        FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
            // Fails just the locking of a journal file. Returning 0 lets the other operations
            // through to the real file system, so the run gets as far as it would on a normal
            // disk.
            return op == FileAccess::Operation::lockFile && path.ends_with(".journal") ? EACCES : 0;
        });
    auto model = fixture.makeModel(RunStore(fixture.runs, noJournal));
    model->startScan();
    model->waitForJobs();
    // The journal has to be started before the first move. Without it nothing could be undone
    // after a crash, so the run ends here with its files untouched.
    EXPECT_EQ(fixture.executions, 0);
    EXPECT_EQ(alertTitle(*model), QStringLiteral("Sortieren nicht möglich"));
    EXPECT_TRUE(model->alert()->message.startsWith(
        QStringLiteral("Das Lauf-Protokoll konnte nicht angelegt werden: ")));
    EXPECT_FALSE(model->isExecuting());
    EXPECT_FALSE(model->lastRun());
    EXPECT_FALSE(model->completedSummary());
    EXPECT_TRUE(fs::exists(fixture.photos + "/a kopie.jpg"));
}

TEST(SortingRun, UndoWithFailuresKeepsTheResultForAnotherTry) {
    test::RunFixture fixture;
    auto model = fixture.makeModel();
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    const std::string moved = fixture.duplicates + "/a kopie.jpg";
    // The undo looks for the file in the duplicates folder and will not find it there, which makes
    // its single entry fail.
    fs::rename(moved, fixture.dir / "beiseite.jpg"); // in neither place now

    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(alertTitle(*model), QStringLiteral("Rückgängig teilweise fehlgeschlagen"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 fehlgeschlagen"));
    // After a failed entry the run and its summary stay available. Clearing them as after a full
    // undo would take away the second try made below.
    ASSERT_TRUE(model->lastRun());
    EXPECT_TRUE(model->completedSummary());

    fs::rename(fixture.dir / "beiseite.jpg", moved);
    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 zurückbewegt"));
    EXPECT_FALSE(model->lastRun());
    EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
}

// A large undo takes a while: it tells how far it has got, at most once an
// interval and at its end, and nothing else starts meanwhile.
TEST(SortingRun, AnUndoTellsItsProgressAndTheOtherActionsWaitForIt) {
    test::RunFixture fixture;
    // Together with the copy that the fixture already has, these make five entries.
    for (const char* name : {"b kopie.jpg", "c kopie.jpg", "d kopie.jpg", "e kopie.jpg"})
        fixture.addCopy(name);
    test::FakeClock clock;
    // The pause between progress reports is measured with this clock, so the reports depend on the
    // steps of 60 ms below and not on the speed of the machine.
    fixture.services.now = clock.function();
    // Each file back takes 60 ms of the clock; the third waits at the gate.
    test::Gate gate;
    std::atomic<bool> undoing = false;
    std::atomic<int> back = 0;
    FileAccess::FaultInjectingFileSystem slow(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string&, const std::string&) {
            // The flag limits the delay and the count to the undo, so moves made earlier through
            // this file system do not disturb the numbers.
            if (undoing && op == FileAccess::Operation::moveItem) {
                clock.advance(60ms);
                if (++back == 3)
                    gate.waitOpen();
            }
            return 0;
        });
    auto model = fixture.makeModel(RunStore(fixture.runs, slow));
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    ASSERT_EQ(model->lastRun()->entries.size(), 5u);
    std::vector<std::optional<UndoStatus>> told;
    QObject::connect(model.get(), &AppModel::undoStatusChanged, [&] { told.push_back(model->undoStatus()); });

    undoing = true;
    model->undo(*model->lastRun());
    ASSERT_TRUE(test::waitUntil([&] { return back.load() == 3; }));
    // The third move is still held, so two files of five are back, and at 120 ms the second one
    // was due for a report.
    ASSERT_TRUE(test::waitUntil([&] { return model->undoStatus() == UndoStatus{2, 5}; }));
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->canChangeSources());
    EXPECT_FALSE(model->canChangeDestination());
    gate.open();
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 5 zurückbewegt"));
    EXPECT_TRUE(model->canStart());
    // Reports 1 and 3 came within 100 ms of the one before.
    const std::vector<std::optional<UndoStatus>> expected = {
        UndoStatus{0, 5}, UndoStatus{2, 5}, UndoStatus{4, 5}, UndoStatus{5, 5}, std::nullopt};
    // The files come back at 60, 120, 180, 240 and 300 ms. 60 is too soon after 0, 120 is
    // reported, 180 is too soon after 120, 240 is reported, and 300 is reported because it is the
    // end. The empty status then marks the undo as over.
    EXPECT_EQ(told, expected);
}

TEST(SortingRun, RescoreAndResetWaitForTheExecution) {
    test::RunFixture fixture;
    test::Gate executeGate;
    std::atomic<bool> executing = false;
    fixture.holdExecution(executeGate, executing);
    auto model = fixture.makeModel();
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return executing.load(); }));
    // Both calls ask for a new plan while the old one is being executed. They have to be put off,
    // since replacing the plan now would pull it away from under the execution.
    model->resetAllSettings();
    model->rebuildPlan();
    // Gives a plan that was wrongly started at once the time to show up in the count.
    QTest::qWait(20);
    EXPECT_EQ(fixture.plans, 1);
    EXPECT_TRUE(model->plan()); // the executing plan stays in place

    executeGate.open();
    model->waitForJobs();
    // The two requests made during the execution are merged: one plan of the run plus one rebuild
    // makes 2. The rebuilt plan has the executed run id, so it is not executed.
    EXPECT_EQ(fixture.plans, 2); // one rebuild after the execution
    EXPECT_EQ(fixture.executions, 1);
    EXPECT_TRUE(model->plan());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("1 Datei(en) bearbeitet."));
}

TEST(SortingRun, WeightChangesRescoreOnceAfterThePause) {
    test::RunFixture fixture;
    test::FakeTimers timers;
    fixture.services.makeTimer = timers.factory();
    auto model = fixture.makeModel();
    ScanResult result = fixture.result();
    result.images[1].sharpness = 0.7;
    model->scan().setResult(result);
    // A cluster that the rescored result will not contain, to show that the selection then moves
    // to an existing one.
    model->setSelectedClusterID(5);
    // Advances the fake time, lets the jobs that became due finish and returns the total number of
    // plans so far, so the expected values below add up over the whole test.
    const auto rescores = [&](std::chrono::milliseconds later) {
        timers.advance(later);
        model->waitForJobs();
        return fixture.plans.load();
    };

    // Neither an equal assignment nor another field schedules a rescore.
    model->setOptions(model->options());
    model->updateOptions([](ScanOptions& o) { o.similarityThreshold = 95; });
    EXPECT_FALSE(model->rescoreTimer().isActive());
    EXPECT_EQ(rescores(1s), 0);

    // Three changes 0.1 s apart: each restarts the whole pause.
    for (double resolution : {50.0, 60.0, 70.0}) {
        model->updateOptions([&](ScanOptions& o) { o.weights.resolution = resolution; });
        EXPECT_TRUE(model->rescoreTimer().isActive());
        EXPECT_EQ(rescores(100ms), 0);
    }
    // The changes came at 0, 100 and 200 ms and the time is now 300. Another 349 ms leads to 649,
    // still 1 ms short of 200 + 450. Without the restarts the first change would have fired at
    // 450.
    EXPECT_EQ(rescores(349ms), 0);
    EXPECT_EQ(rescores(1ms), 1); // 0.45 s after the last change
    EXPECT_EQ(rescores(2s), 1);
    EXPECT_EQ(fixture.executions, 0); // a rescore only stores its plan
    EXPECT_TRUE(model->plan());

    const std::shared_ptr<const ScanResult> rescored = model->scan().result();
    ASSERT_TRUE(rescored);
    // The measured sharpness of the image has to survive the rescoring, and an image without one
    // stays without it instead of getting a 0.
    EXPECT_EQ(rescored->images[1].quality.sharpness, std::optional<double>(0.7));
    EXPECT_FALSE(rescored->images[0].quality.sharpness);
    EXPECT_EQ(rescored->images[0].quality,
              QualityRanker::score(result.images[0].metadata, model->options().weights));
    // A rescore computes the quality anew from the stored metadata and leaves the compared pairs
    // as the scan found them.
    EXPECT_EQ(rescored->pairs, result.pairs);
    EXPECT_EQ(model->selectedClusterID(), std::optional<std::int64_t>(0)); // 5 is no cluster now

    // The slider reports its change as well: the second wait replaces the first.
    model->updateOptions([](ScanOptions& o) { o.weights.format = 30; });
    EXPECT_EQ(rescores(200ms), 1);
    model->scheduleRescore();
    // 649 ms after the weight change but 449 after the second request. If the first wait were
    // still running, a plan would already have been made.
    EXPECT_EQ(rescores(449ms), 1);
    EXPECT_EQ(rescores(1ms), 2);

    model->resetQualityWeights();
    EXPECT_EQ(model->options().weights, QualityWeights::standard);
    // Going back to the standard weights is a weight change like the others, so it schedules a
    // rescore too.
    EXPECT_TRUE(model->rescoreTimer().isActive());
}

// The same path without fake timers: shows that the timer made by the fixture's own services
// really fires and leads to exactly one plan.
TEST(SortingRun, WeightChangeRescoresOnTheRealTimer) {
    test::RunFixture fixture;
    auto model = fixture.makeModel();
    model->scan().setResult(fixture.result());
    model->updateOptions([](ScanOptions& o) { o.weights.resolution = 55; });
    EXPECT_TRUE(model->rescoreTimer().isActive());
    ASSERT_TRUE(test::waitUntil([&] { return model->plan().has_value(); }));
    model->waitForJobs();
    EXPECT_EQ(fixture.plans, 1);
}

TEST(SortingRun, ConnectionTestReportsItsLineOrItsError) {
    test::RunFixture fixture;
    auto gate = std::make_shared<test::Gate>();
    auto provider = std::make_shared<FakeProvider>(true, "Ollama antwortet.", gate);
    // A plain bool is enough, because it is changed after waitForJobs, when no job is left that
    // could read it.
    bool built = false;
    fixture.services.provider = [&](const ScanOptions&) {
        return built ? provider : std::shared_ptr<IntelligenceProviding>();
    };
    auto model = fixture.makeModel();

    model->testAI();
    model->waitForJobs();
    // A null provider is reported as an error text in the same place where a successful test puts
    // its answer.
    EXPECT_EQ(model->aiTestMessage(), QStringLiteral("Ungültige Adresse: Kein Anbieter konfiguriert"));
    EXPECT_FALSE(model->aiTestSucceeded());
    EXPECT_FALSE(model->isTestingAI());

    built = true;
    model->testAI();
    EXPECT_TRUE(model->isTestingAI());
    // The error of the first test is cleared when the second begins, so an old result is not shown
    // beside a running test.
    EXPECT_FALSE(model->aiTestMessage());
    model->testAI(); // ignored while one runs
    gate->open();
    model->waitForJobs();
    EXPECT_EQ(provider->tests, 1);
    EXPECT_EQ(model->aiTestMessage(), QStringLiteral("Ollama antwortet."));
    EXPECT_TRUE(model->aiTestSucceeded());
}

TEST(SortingRun, QuitStopsARunningConnectionTest) {
    test::RunFixture fixture;
    // Nobody opens this gate, so a stop request is the only way out of the connection test. If the
    // quit did not send one, prepareToQuit would hang.
    auto provider = std::make_shared<FakeProvider>(true, "nie", std::make_shared<test::Gate>());
    fixture.services.provider = [&](const ScanOptions&) { return provider; };
    auto model = fixture.makeModel();
    model->testAI();
    // Makes sure that the test is inside its polling loop before the quit begins. Otherwise the
    // quit might catch it before it had started.
    ASSERT_TRUE(test::waitUntil([&] { return provider->tests == 1; }));
    EXPECT_TRUE(model->beginQuit());
    model->prepareToQuit(); // returns: the test saw the stop
    model.reset();
}

TEST(SortingRun, RunLogFolderIsCreatedAndShown) {
    test::RunFixture fixture;
    auto model = fixture.makeModel();
    // Removed after the model was made, so the folder must be created again by the reveal itself
    // and cannot be left over from the model's start.
    fs::remove_all(fixture.runs);
    model->revealRunsFolder();
    EXPECT_TRUE(fs::is_directory(fixture.runs));
    ASSERT_EQ(fixture.desktop->openedFolders.size(), 1u);
    EXPECT_EQ(fixture.desktop->openedFolders[0], QtPaths::toQt(fixture.runs));
}
