// The self test of scan, plan, execution, run log and undo on the sample library.
#include "app/harness/SelfTest.hpp"

#include "app/model/JobPool.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/ai/IntelligenceFactory.hpp"
#include "kit/analysis/Similarity.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Uuid.hpp"
#include "kit/samples/SampleImages.hpp"
#include "kit/scan/ScanPipeline.hpp"
#include "kit/sorting/JournaledExecution.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace kestrava::app::SelfTest {

namespace {

constexpr const char* kFlag = "--selftest";
// The run's own folder carries this mark, so removing it can never reach a
// folder the run did not make.
constexpr const char* kRootMarker = ".kestrava-selftest";

// 1 until a complete run has passed: a process that quits early fails.
int s_exitCode = 1;

// The planned texts and messages of the kit are std::string, while check() and the printer take
// QString; the conversion reads the bytes as UTF-8.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A step that failed as a call; ends the run.
struct StepFailure {
    // Becomes the detail of the failed check that failStep() prints.
    std::string description;
};

// Turns a failed file call into a StepFailure that names the path. guarded() is what catches it,
// so a call belongs inside a step that guarded() runs, as writeLibrary() is.
void require(const FileAccess::Status& status, const std::string& path) {
    if (!status)
        throw StepFailure{path + ": " + status.message()};
}

// Makes a name and creates nothing on disk. Each call gives another UUID, which is why
// processFolder() keeps its first result.
std::string newFolder(const std::string& temporaryDirectory) {
    return Paths::join(temporaryDirectory, "kestrava-selftest-" + makeUuidString());
}

// The scan, the plan and the provider check share these options, so the planner works with the
// same threshold the scan used; the plan changes just the transfer mode afterwards.
ScanOptions scanOptions() {
    ScanOptions options;
    options.useVision = false;
    options.similarityThreshold = 94;
    options.aiEnabled = false;
    return options;
}

// One run, passed between the main thread and the job pool: start() writes the library and queues
// the scan, scanned() checks it and queues the execution, executed() checks the moves and undoes
// them, end() reports. The jobs work on copies of the request, plan and store and hand results
// back through queued calls, so the checks and members are touched on this object's thread alone.
// The application object is the parent, and end() schedules the deletion.
class Run : public QObject {
  public:
    // Computes paths without touching the disk. The file system pointer must not be null, and its
    // object must outlive the run, because m_fs is a plain reference to it.
    Run(Setup setup, std::function<void(const Summary&)> finished)
        : QObject(QCoreApplication::instance()), m_setup(std::move(setup)), m_finished(std::move(finished)),
          m_fs(*m_setup.fileSystem), m_jobs(1) {
        m_root = m_setup.folder.empty() ? newFolder(m_setup.temporaryDirectory) : m_setup.folder;
        m_library = Paths::join(m_root, "Bibliothek");
        m_photos = Paths::join(m_library, "Fotos");
        m_sorted = Paths::join(m_root, "Sortiert");
    }

    // An application that quits before the run has ended takes the run with
    // it: the scan or execution stops first, then the run's folder goes.
    ~Run() override {
        // The jobs hold a bare pointer to this object, and a running execution still writes into
        // the folder, so both calls must come before the removal. Queued results that have not
        // been delivered by then are dropped by Qt together with their receiver.
        m_jobs.stopAll();
        m_jobs.waitForDone();
        if (!m_ended && m_rootCreated)
            (void)m_fs.removeMarkedFolder(m_root, kRootMarker);
    }

    void start() {
        // On false, failStep() has already printed the summary and called the finished callback,
        // so there is nothing left to do here. In that case the callback runs before start()
        // returns.
        if (!guarded([this] { writeLibrary(); }))
            return;
        ScanRequest request;
        request.sources = {ScanSource(m_photos, true)};
        request.destination = m_sorted;
        request.options = scanOptions();
        // The request is captured by value because this function returns before the scan has run.
        m_jobs.start([this, request](std::stop_token stop) {
            try {
                // The shared pointer keeps the result alive until the queued call runs and spares
                // copying it along with the lambda.
                auto result = std::make_shared<ScanResult>(ScanPipeline::scan(request, {}, stop));
                QMetaObject::invokeMethod(
                    this, [this, result] { scanned(*result); }, Qt::QueuedConnection);
            } catch (const std::exception& e) {
                // The text is copied because the exception object is gone by the time the queued
                // call runs. The catch itself keeps the exception from leaving the job.
                const std::string description = e.what();
                QMetaObject::invokeMethod(
                    this, [this, description] { failStep(description); }, Qt::QueuedConnection);
            }
        });
    }

  private:
    // The library, the destination and the two sidecars; check 1 in between.
    void writeLibrary() {
        require(m_fs.createPrivateDirectory(m_root), m_root);
        // Set after the folder was created successfully, so a run that could not make its folder
        // never tries to remove one.
        m_rootCreated = true;
        // The marker is written before the library, so a later step that fails leaves a folder
        // end() can recognise and remove.
        const std::string marker = Paths::join(m_root, kRootMarker);
        require(m_fs.writeFileAtomically(marker, {}), marker);
        std::vector<SampleImages::Sample> samples;
        try {
            samples = SampleImages::createLibrary(m_library, true, m_fs);
        } catch (const std::exception& e) {
            // Translated because guarded() catches StepFailure and no other type.
            throw StepFailure{e.what()};
        }
        // A wrong count is recorded as a failed check and the run goes on, unlike the calls around
        // it, which end the run when they fail.
        check(QStringLiteral("Beispielbilder erzeugt"), samples.size() == 10,
              QString::number(samples.size()));
        require(m_fs.createDirectories(m_sorted), m_sorted);
        // The call returns a text when it failed and nothing on success.
        if (auto failure = Console::writeSampleSidecars(m_photos, m_fs))
            throw StepFailure{*failure};
    }

    void scanned(const ScanResult& result) {
        // Kept as a member because the checks and keeperItem() read it after the queued result is
        // released.
        m_result = result;
        checkScan();
        checkRules();

        PlanRequest request;
        request.images = m_result.images;
        request.clusters = m_result.clusters;
        request.destination = m_sorted;
        request.options = scanOptions();
        // A move is what the later checks rely on: they expect the duplicate's source path to be
        // gone after the execution and back after the undo.
        request.options.transferMode = TransferMode::move;
        request.runID = "SELFTEST";
        request.availableBytes = std::nullopt;
        request.destinationIsWritable = true;
        m_plan = m_setup.makePlan(request);
        check(QStringLiteral("Plan blockiert nicht"), m_plan.canExecute());
        check(QStringLiteral("Quarantäne geplant"), m_plan.summary.quarantineCount > 0,
              QString::number(m_plan.summary.quarantineCount));
        check(QStringLiteral("Größe der Duplikate erfasst"), m_plan.summary.duplicateBytes > 0,
              QString::number(m_plan.summary.duplicateBytes));

        // Stored now because executed() needs the keeper's source path again. Without a keeper
        // both checks below fail before the optional is dereferenced.
        m_keeper = keeperItem();
        check(QStringLiteral("Beste Version bleibt liegen"),
              m_keeper && m_keeper->action == PlanAction::skip);
        check(QStringLiteral("Keeper hat keine verschobenen Begleitdateien"),
              m_keeper && m_keeper->sidecars.empty());

        // The execution with its journal: the record is written as the run ends.
        const RunStore store(Paths::join(m_root, "runs"), m_fs);
        // The job gets its own copy of the plan, while m_plan stays here for executed(). The store
        // travels along to the result, so loading and undoing use the same run log the execution
        // wrote.
        m_jobs.start([this, plan = m_plan, store](std::stop_token stop) {
            try {
                auto run = std::make_shared<FileExecutor::JournaledRun>(
                    FileExecutor::executeJournaled(plan, store, {}, stop));
                QMetaObject::invokeMethod(
                    this, [this, run, store] { executed(*run, store); }, Qt::QueuedConnection);
            } catch (const std::exception& e) {
                const std::string description = e.what();
                QMetaObject::invokeMethod(
                    this, [this, description] { failStep(description); }, Qt::QueuedConnection);
            }
        });
    }

    // Checks 2 to 6.
    void checkScan() {
        check(QStringLiteral("Prüfung liest alle Bilder"), m_result.images.size() == 10,
              QString::number(m_result.images.size()));
        check(QStringLiteral("Exakte Duplikate gefunden"),
              std::any_of(m_result.clusters.begin(), m_result.clusters.end(),
                          [](const DuplicateCluster& c) { return c.hasExactPair; }));
        // A cluster counts as visual when it is not exact and has at least two members; a single
        // image would prove no match.
        check(QStringLiteral("Visuelle Duplikate gefunden"),
              std::any_of(m_result.clusters.begin(), m_result.clusters.end(),
                          [](const DuplicateCluster& c) { return !c.isExact && c.members.size() > 1; }));
        check(QStringLiteral("Beste Version ist nie kleiner als ihre Kopien"), keepersAreLargest());
        const auto strand =
            std::find_if(m_result.images.begin(), m_result.images.end(),
                         [](const ScannedImage& image) { return image.name() == "strand.png"; });
        // Stays 0 when the image is missing, so the failed check has a number to print and the end
        // iterator is never dereferenced.
        const std::size_t sidecars = strand == m_result.images.end() ? 0 : strand->sidecarAttachments.size();
        check(QStringLiteral("XMP in beiden Schreibweisen zugeordnet"),
              strand != m_result.images.end() && sidecars == 2, QString::number(sidecars));
    }

    // Compares pixel counts, not file sizes. For example, a keeper of 400 x 300 has 120000 pixels
    // and passes against a copy of 200 x 150 with 30000; equal counts pass too. An ID without an
    // image fails, while an empty cluster list returns true and is left to the duplicate checks
    // before it.
    bool keepersAreLargest() const {
        for (const DuplicateCluster& cluster : m_result.clusters) {
            const ScannedImage* keeper = m_result.image(cluster.keeperID);
            if (!keeper)
                return false;
            const std::int64_t keeperPixels = keeper->metadata.pixelWidth * keeper->metadata.pixelHeight;
            for (std::int64_t id : cluster.members) {
                const ScannedImage* member = m_result.image(id);
                if (!member || keeperPixels < member->metadata.pixelWidth * member->metadata.pixelHeight)
                    return false;
            }
        }
        return true;
    }

    // Checks 7 to 9.
    void checkRules() {
        // These rules need no scan result; they test the option and similarity functions directly.
        ScanOptions unlimited;
        unlimited.aiUnlimited = true;
        check(QStringLiteral("KI-Limit kann unbegrenzt sein"), !unlimited.aiLimit().has_value());
        // AI is off, so the key store is never asked.
        check(QStringLiteral("KI aus erzeugt keinen Provider"),
              IntelligenceFactory::provider(scanOptions()) == nullptr);
        // A threshold of 94 % leaves 6 % of 64 features, which is 3.84; the expected limit is the
        // whole number 4.
        check(QStringLiteral("Schwelle 94 % erlaubt 4 von 64 Merkmalen"),
              PerceptualSimilarity::maxBits(94) == 4);
    }

    // Returns a copy of the first item, in plan order, whose image is the keeper of some cluster.
    // One keeper is enough for the checks.
    std::optional<PlanItem> keeperItem() const {
        for (const PlanItem& item : m_plan.items)
            for (const DuplicateCluster& cluster : m_result.clusters)
                if (item.imageID == cluster.keeperID)
                    return item;
        return std::nullopt;
    }

    void executed(const FileExecutor::JournaledRun& run, const RunStore& store) {
        // Without a journal there is no outcome to check, so the run ends as incomplete.
        if (!run.started()) {
            failStep("Das Lauf-Protokoll konnte nicht angelegt werden: " + run.journal.message());
            return;
        }
        const ExecutionOutcome& outcome = run.outcome;
        // An outcome with no entries fails as well, since an execution that moved nothing has no
        // failures either.
        check(QStringLiteral("Dateien verschoben"), outcome.failures.empty() && !outcome.entries.empty(),
              outcome.failures.empty() ? QString() : text(outcome.failures.front().message));
        check(QStringLiteral("Beste Version bleibt vorhanden"), m_keeper && m_fs.exists(m_keeper->source));

        // The iterator stays valid through the undo checks because m_plan is not changed after
        // scanned().
        const auto duplicate =
            std::find_if(m_plan.items.begin(), m_plan.items.end(),
                         [](const PlanItem& item) { return item.action == PlanAction::quarantine; });
        // The remaining checks need this item's paths, so the run stops here as incomplete.
        if (duplicate == m_plan.items.end()) {
            check(QStringLiteral("Quarantäne-Eintrag vorhanden"), false);
            end(false);
            return;
        }
        // Together with the next check this shows a move: the source is gone and the destination
        // is there.
        check(QStringLiteral("Duplikat wurde verschoben"), !m_fs.exists(duplicate->source));
        check(QStringLiteral("Duplikat liegt im Zielordner"), m_fs.exists(duplicate->destination));
        // Tested after the move checks so those are still counted; loading and undoing below need
        // the saved record.
        if (!run.saved) {
            failStep("Lauf-Protokoll nicht gespeichert: " + run.saved.message());
            return;
        }

        // The log lies in the run's own folder, so exactly the one record of this execution is
        // expected.
        check(QStringLiteral("Lauf-Protokoll gespeichert"), store.loadAll().size() == 1);
        const UndoOutcome undone = store.undo(run.record);
        check(QStringLiteral("Rückgängig ohne Fehler"), undone.failed.empty(),
              undone.failed.empty() ? QString() : text(undone.failed.front()));
        check(QStringLiteral("Duplikat ist zurück"), m_fs.exists(duplicate->source));
        check(QStringLiteral("Ziel-Duplikat entfernt"), !m_fs.exists(duplicate->destination));
        // A missing keeper passes here because the earlier keeper checks have already counted it
        // as a failure.
        check(QStringLiteral("Beste Version weiterhin vorhanden"),
              !m_keeper || m_fs.exists(m_keeper->source));
        end(true);
    }

    // Runs a step that may fail as a call; false when it did.
    template <class Step> bool guarded(Step step) {
        try {
            step();
            return true;
        } catch (const StepFailure& failure) {
            failStep(failure.description);
        }
        return false;
    }

    // Counts the failed call as a check of its own, so the summary line reports a failure even
    // when the checks before it passed.
    void failStep(const std::string& description) {
        check(QStringLiteral("Selbsttest ohne Ausnahme"), false, text(description));
        end(false);
    }

    // Records and prints one result without ending the run; the detail appears on failure alone.
    void check(const QString& name, bool ok, const QString& detail = {}) {
        ++m_summary.checks;
        if (ok) {
            m_setup.print(QStringLiteral("PASS ") + name);
            return;
        }
        ++m_summary.failures;
        m_setup.print(QStringLiteral("FAIL ") + name +
                      (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
    }

    void end(bool complete) {
        // Only the marked folder of this run is removed; a failure is ignored.
        if (m_rootCreated)
            (void)m_fs.removeMarkedFolder(m_root, kRootMarker);
        // Tells the destructor that the folder has been dealt with.
        m_ended = true;
        m_summary.complete = complete;
        if (m_summary.failures == 0)
            m_setup.print(QStringLiteral("SELFTEST PASS ") + QString::number(m_summary.checks) +
                          QStringLiteral(" checks"));
        else
            m_setup.print(QStringLiteral("SELFTEST FAIL ") + QString::number(m_summary.failures) +
                          QStringLiteral(" of ") + QString::number(m_summary.checks) +
                          QStringLiteral(" checks"));
        // The summary and the callback are moved out of the object first, so the callback depends
        // on no member even if it leads to this object's deletion.
        const Summary summary = m_summary;
        const auto finished = std::move(m_finished);
        deleteLater();
        if (finished)
            finished(summary);
    }

    Setup m_setup;
    std::function<void(const Summary&)> m_finished;
    // Bound from m_setup, which must therefore stay declared before it.
    FileAccess::FileSystem& m_fs;
    std::string m_root;
    std::string m_library;
    std::string m_photos;
    std::string m_sorted;
    bool m_rootCreated = false;
    bool m_ended = false;
    ScanResult m_result;
    SortPlan m_plan;
    std::optional<PlanItem> m_keeper;
    Summary m_summary;
    // Last: it stops and waits for the scan or the execution before the rest goes.
    JobPool m_jobs;
};

} // namespace

// The static is initialised on the first call, so the application's folder and the self test share
// one UUID within the process.
const std::string& processFolder() {
    static const std::string folder = newFolder(FileAccess::temporaryDirectory());
    return folder;
}

QString applicationFolder() {
    return QtPaths::toQt(Paths::join(processFolder(), "Anwendung"));
}

bool isRequested(const QStringList& arguments) {
    return arguments.contains(QLatin1String(kFlag));
}

void runIfRequested(std::function<void()> done) {
    if (!isRequested(QCoreApplication::arguments())) {
        done();
        return;
    }
    // Line buffering passes each finished line on at once, also when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Setup setup;
    setup.folder = processFolder();
    run(std::move(setup), [](const Summary& summary) {
        // Stored before the quit is requested, because exitStatus() reads it once the application
        // is ending.
        s_exitCode = summary.exitCode();
        Console::endSheetsAndQuit();
    });
}

std::optional<int> exitStatus(const QStringList& arguments) {
    if (!isRequested(arguments))
        return std::nullopt;
    return s_exitCode;
}

std::optional<int> exitStatus() {
    return exitStatus(QCoreApplication::arguments());
}

// Needs an existing application object, which becomes the parent of the run; no pointer is kept
// here because the run deletes itself.
void run(Setup setup, std::function<void(const Summary&)> finished) {
    (new Run(std::move(setup), std::move(finished)))->start();
}

} // namespace kestrava::app::SelfTest
