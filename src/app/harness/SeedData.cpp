// The seed mode: the sample library scanned, sorted and shown as a demonstration state.
#include "app/harness/SeedData.hpp"

#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/analysis/Clustering.hpp"
#include "kit/base/Paths.hpp"
#include "kit/samples/SampleImages.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace kestrava::app::SeedData {

namespace {

// A constant rather than a generated ID, so repeated seedings give the model the same pending run
// ID.
constexpr const char* kRunID = "DEMO-LAUF";

struct Keyword {
    const char* word;
    ImageCategory::Value category;
};
// The order decides, as category() takes the first word that matches: "portrait-strand.png"
// becomes landscape, not people. The words must be lower case, since they are compared with a
// lower-cased name.
constexpr std::array<Keyword, 7> kKeywords{{
    {"strand", ImageCategory::landscape},
    {"berg", ImageCategory::landscape},
    {"blume", ImageCategory::landscape},
    {"portrait", ImageCategory::people},
    {"katze", ImageCategory::animals},
    {"rechnung", ImageCategory::documents},
    {"screenshot", ImageCategory::screenshots},
}};

// A step that failed as a call; its text follows "SEED failed: ".
struct StepFailure {
    QString description;
};

// Turns a failed status into the exception that start() catches, so writeLibrary() can list its
// steps without checking each one.
void require(const FileAccess::Status& status, const std::string& path) {
    if (!status)
        throw StepFailure{QString::fromStdString(path + ": " + status.message())};
}

class Seeding;

// Travels with the scan's completion callback and notices when the
// controller drops it uncalled.
struct CallbackWatch {
    explicit CallbackWatch(Seeding* seeding) : seeding(seeding) {}
    // Defined after Seeding, because it calls a member of that class, which is still incomplete
    // here.
    ~CallbackWatch();
    // Guarded, because the controller may hold the callback longer than the seeding lives.
    QPointer<Seeding> seeding;
    bool called = false;
};

// One seeding of the model. It waits on the model's signals for the scan,
// the plan and the execution, and goes when it has called `done`; it lives
// no longer than the model.
class Seeding : public QObject {
  public:
    Seeding(AppModel& model, QString workDirectory, Console::Sink print, std::function<void()> done,
            FileAccess::FileSystem& fs)
        : QObject(&model), m_model(model), m_print(std::move(print)), m_done(std::move(done)), m_fs(fs) {
        // The folders nest: the photos lie in the library, and the duplicates folder lies within
        // the photos. Nothing is written before start().
        const std::string work = QtPaths::toEngine(workDirectory);
        m_library = Paths::join(work, "Bibliothek");
        m_photos = Paths::join(m_library, "Fotos");
        m_duplicates = Paths::join(m_photos, Planner::quarantineFolder);
    }

    void start() {
        try {
            writeLibrary();
        } catch (const StepFailure& failure) {
            fail(failure.description);
            return;
        }
        ScanOptions options;
        options.useVision = true;
        options.similarityThreshold = 92;
        options.transferMode = TransferMode::move;
        options.aiEnabled = false;
        const ScanSource source(m_photos, true);
        m_model.setSources({source});
        m_model.setDestination(std::nullopt);
        m_model.setOptions(options);

        ScanRequest request;
        // The request repeats the source and options just set on the model, so the state shown
        // matches what is scanned.
        request.sources = {source};
        request.destination = m_duplicates;
        request.options = options;
        ScanController& scan = m_model.scan();
        // Only keeps the message. The seeding is ended by the dropped callback, and scanDropped()
        // then prints this text.
        connect(&scan, &ScanController::scanFailed, this,
                [this](const QString& message) { m_scanError = message; });
        // Set before the scan starts: scanned() and scanDropped() ignore calls in any other stage.
        m_stage = Stage::scanning;
        // The controller lets go of the callback without calling it when the
        // scan is cancelled, replaced or fails; then the seed ends.
        auto watch = std::make_shared<CallbackWatch>(this);
        // Copies of the callback share one watch, so its destructor runs when the last copy is
        // gone, and not before this function has released its own reference.
        scan.start(request, [watch](const ScanResult& result) {
            watch->called = true;
            if (watch->seeding)
                watch->seeding->scanned(result);
        });
    }

  private:
    friend struct CallbackWatch;
    enum class Stage { starting, scanning, planning, executing, done };

    // The library comes first, as the sidecars go into its photo folder. Exceptions from the
    // sample writer are converted, so that start() has a single type to catch.
    void writeLibrary() {
        try {
            m_samples = SampleImages::createLibrary(m_library, true, m_fs).size();
        } catch (const std::exception& e) {
            throw StepFailure{QString::fromUtf8(e.what())};
        }
        if (auto failure = Console::writeSampleSidecars(m_photos, m_fs))
            throw StepFailure{QString::fromStdString(*failure)};
        require(m_fs.createDirectories(m_duplicates), m_duplicates);
    }

    // Runs a step after the signal in hand has been delivered everywhere.
    void later(void (Seeding::*step)()) {
        // With this object as the timer's context, a step still waiting is dropped when the
        // seeding is deleted.
        QTimer::singleShot(0, this, [this, step] { (this->*step)(); });
    }

    // A failed scan has left its message in m_scanError; a cancelled or replaced one without a
    // message gets the general text.
    void scanDropped() {
        if (m_stage == Stage::scanning)
            fail(m_scanError.isEmpty() ? QStringLiteral("Prüfung abgebrochen.") : m_scanError);
    }

    void scanned(const ScanResult& scanned) {
        if (m_stage != Stage::scanning)
            return;
        m_stage = Stage::planning;
        // The result arrives as const, and the categories are about to be overwritten, so the work
        // is done on a copy.
        ScanResult result = scanned;
        for (ScannedImage& image : result.images)
            image.category = category(QString::fromStdString(image.name()));
        // Built again from the images with their new categories, in place of the groups the scan
        // delivered.
        result.clusters = ClusterBuilder::clusters(result.images, result.pairs);
        // Counted now for the line ready() prints, because the result is moved into the model
        // below.
        m_images = result.images.size();
        m_clusters = result.clusters.size();
        // Prefers the first group with more than two members, then the first group at all, then
        // none. Groups of 2, 2 and 4 images select the third; groups of 2 and 2 select the first.
        const auto selected = std::find_if(result.clusters.begin(), result.clusters.end(),
                                           [](const DuplicateCluster& c) { return c.members.size() > 2; });
        std::optional<std::int64_t> selectedID;
        if (selected != result.clusters.end())
            selectedID = selected->id;
        else if (!result.clusters.empty())
            selectedID = result.clusters.front().id;
        m_model.scan().setResult(std::move(result));
        m_model.setPendingRunID(kRunID);
        m_model.setSelectedClusterID(selectedID);

        // Connected before the plan is requested, with a direct call afterwards, so it does not
        // matter whether planning ends at once or later. Whichever call first finds planning
        // finished moves the stage on; the others return at the stage check.
        connect(&m_model, &AppModel::isPlanningChanged, this, [this] { later(&Seeding::planned); });
        m_model.rebuildPlan();
        planned();
    }

    void planned() {
        if (m_stage != Stage::planning || m_model.isPlanning())
            return;
        const std::optional<SortPlan>& plan = m_model.plan();
        // Nothing to execute is no failure: the seeding ends as ready with the scan result shown.
        if (!plan || !plan->canExecute()) {
            ready();
            return;
        }
        // The model's own execution: journaled, and the start command waits
        // while files move.
        m_stage = Stage::executing;
        // Remembered before the run starts, so that executed() can tell a new run from the one the
        // model already had.
        m_previousRun = m_model.lastRun() ? std::optional(m_model.lastRun()->id) : std::nullopt;
        // The text is copied when the alert is raised, so it is still there for the console if the
        // alert has been dismissed by the time executed() looks.
        connect(&m_model, &AppModel::alertChanged, this, [this] {
            if (m_model.alert())
                m_runAlert = m_model.alert()->message;
        });
        connect(&m_model, &AppModel::isExecutingChanged, this, [this] { later(&Seeding::executed); });
        m_model.executePlan();
        // The same pattern as in scanned(): the direct call covers an execution that is over
        // already or never began, the signal one that is still running.
        executed();
    }

    void executed() {
        if (m_stage != Stage::executing || m_model.isExecuting())
            return;
        const std::optional<RunRecord>& run = m_model.lastRun();
        // The model has raised its alert already; the console says it too.
        const QString& alert = m_runAlert;
        // An unchanged ID means that the model still shows the earlier run and this execution
        // produced none.
        if (!run || run->id == m_previousRun) {
            fail(alert.isEmpty() ? QStringLiteral("Der Lauf wurde nicht ausgeführt.") : alert);
            return;
        }
        // A run held in memory is not enough; its record must also exist in the run store's file
        // system.
        if (!m_model.runStore().fileSystem().exists(m_model.runStore().recordPath(run->id))) {
            fail(alert.isEmpty() ? QStringLiteral("Der Lauf konnte nicht vollständig protokolliert werden.")
                                 : alert);
            return;
        }
        // The files have moved, so the old plan no longer fits. The seeding does not wait for this
        // plan: ready() ends it right away.
        m_model.rebuildPlan();
        ready();
    }

    void ready() {
        m_print(QStringLiteral("SEED ready: %1 Bilder, %2 Gruppen, %3 Beispiele")
                    .arg(m_images)
                    .arg(m_clusters)
                    .arg(m_samples));
        end();
    }

    // A failure ends like a success, through end(), so whoever waits for `done` goes on in both
    // cases.
    void fail(const QString& description) {
        m_print(QStringLiteral("SEED failed: ") + description);
        end();
    }

    // The stage is set and the signals are cut before `done` runs, so nothing it does to the model
    // can restart a step. Deletion is deferred because this may run inside one of the object's own
    // calls, and the exchange lets `done` run once at most.
    void end() {
        m_stage = Stage::done;
        disconnect(&m_model.scan(), nullptr, this, nullptr);
        disconnect(&m_model, nullptr, this, nullptr);
        deleteLater();
        if (const auto done = std::exchange(m_done, nullptr))
            done();
    }

    AppModel& m_model;
    Console::Sink m_print;
    std::function<void()> m_done;
    FileAccess::FileSystem& m_fs;
    std::string m_library;
    std::string m_photos;
    std::string m_duplicates;
    Stage m_stage = Stage::starting;
    QString m_scanError;
    QString m_runAlert;
    qsizetype m_samples = 0;
    qsizetype m_images = 0;
    qsizetype m_clusters = 0;
    std::optional<Uuid> m_previousRun;
};

CallbackWatch::~CallbackWatch() {
    // Posted rather than called, because the callback may be dropped in the middle of the
    // controller's own work. The delay also lets a scanFailed emitted just after the drop store
    // its message first.
    if (!called && seeding)
        QTimer::singleShot(0, seeding, [seeding = seeding] { seeding->scanDropped(); });
}

} // namespace

Environment Environment::current() {
    // Keeps a variable that is set but empty apart from one that is not set; requestsSeed()
    // depends on this for the snapshot.
    const auto read = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    return {read("APP_SEED"), read("APP_SNAPSHOT"), read("APP_WORKDIR")};
}

bool Environment::requestsSeed() const {
    // The seed variable counts only with the value "1", while the snapshot variable counts by
    // being set, even when empty, since a snapshot needs the seeded state.
    return seed == QStringLiteral("1") || snapshot.has_value();
}

// Matches anywhere in the name, whatever its case: "Bergblume.JPG" contains "berg" and becomes
// landscape. A name without a known word becomes other.
ImageCategory category(const QString& fileName) {
    const QString lower = fileName.toLower();
    for (const Keyword& keyword : kKeywords)
        if (lower.contains(QLatin1String(keyword.word)))
            return keyword.category;
    return ImageCategory::other;
}

void prepareIfRequested(AppModel& model, std::function<void()> done) {
    prepare(model, Environment::current(), Console::standardOutput(), std::move(done));
}

// The early exits call `done` before returning; a started seeding calls it when it ends, possibly
// much later, and not at all if the model is destroyed first.
void prepare(AppModel& model, const Environment& environment, Console::Sink print, std::function<void()> done,
             FileAccess::FileSystem& fs) {
    if (!environment.requestsSeed()) {
        done();
        return;
    }
    if (!environment.workDirectory || environment.workDirectory->isEmpty()) {
        print(QStringLiteral("SEED refused: APP_WORKDIR must point to /tmp"));
        done();
        return;
    }
    // Seeded already, or the user has scanned: the state stays.
    if (model.scan().result()) {
        done();
        return;
    }
    (new Seeding(model, *environment.workDirectory, std::move(print), std::move(done), fs))->start();
}

} // namespace kestrava::app::SeedData
