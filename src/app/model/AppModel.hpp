#pragma once
// The single application state: the chosen sources and destination, the photo
// count of each source, the scan options and the cloud consent with their
// saved settings, the scan controller, the sort plan, execution and undo, the
// last run, the status line and the pending alert. It lives on the main
// thread; every view reads it and every user action goes through it. Work off
// the main thread runs as jobs that hand their results back with queued
// calls, stamped so that a stale result is dropped.
#include "app/model/AppServices.hpp"
#include "app/model/JobPool.hpp"
#include "app/model/OneShotTimer.hpp"
#include "app/model/RunSummary.hpp"
#include "app/model/ScanEngine.hpp"
#include "app/model/SettingsTab.hpp"
#include "kit/base/Uuid.hpp"
#include "kit/records/ScanOptions.hpp"
#include "kit/records/ScanSource.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"
#include "kit/sorting/VolumeInfo.hpp"

#include <QFile>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrava::app {

/// An alert for the user: a title and a message. Each alert is new: two
/// alerts with the same texts are different alerts.
struct AppAlert {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;

    AppAlert(QString title, QString message) : title(std::move(title)), message(std::move(message)) {}
    friend bool operator==(const AppAlert& a, const AppAlert& b) { return a.id == b.id; }
};

/// How far an undo has got: the files and left copies it has handled, of all.
struct UndoStatus {
    std::int64_t done = 0;
    std::int64_t total = 0;

    friend bool operator==(const UndoStatus&, const UndoStatus&) = default;
};

/// Decides whether a running photo count may be shown: at most once per
/// interval, the first time one interval after the count began. Any thread
/// may ask.
class CountThrottle {
  public:
    static constexpr std::chrono::milliseconds kInterval{500};

    explicit CountThrottle(AppServices::Clock now);
    bool shouldPublish();

  private:
    AppServices::Clock m_now;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_last;
};

class AppModel : public QObject {
    Q_OBJECT

  public:
    /// Saved settings keys.
    static constexpr const char* kOptionsKey = "scan.options.v1";
    static constexpr const char* kSourcesKey = "sources.v2";
    static constexpr const char* kLegacySourcesKey = "sources.paths";
    static constexpr const char* kDestinationKey = "destination.path";
    static constexpr const char* kCloudConsentKey = "ai.cloudConsent";
    /// The pause after the last change of a quality weight before the stored
    /// result is rescored.
    static constexpr std::chrono::milliseconds kRescoreDelay{450};
    /// An undo's progress reaches the main thread at most this often.
    static constexpr std::chrono::milliseconds kUndoProgressInterval{100};
    /// What the window shows while quitting waits for an execution or an undo.
    static QString quittingMessage() {
        return QStringLiteral("Bitte warten – der Lauf wird sicher beendet …");
    }

    /// Restores the saved options, consent, sources and destination (none of
    /// them in working-folder mode), loads the run history and the mounted
    /// volumes in the background, follows mount changes and counts the photos
    /// of every source. Without `runStore` the run log is "runs" inside the
    /// working folder, or the default run-log folder.
    explicit AppModel(AppServices services, std::optional<RunStore> runStore = {}, QObject* parent = nullptr);
    /// Stops every job and waits for it (see `prepareToQuit`).
    ~AppModel() override;

    const AppServices& services() const { return m_services; }

    // Tracked members. A setter stores the value and announces a change only
    // when it differs from the stored one; members without equality (plan,
    // execution, alert) announce every assignment.

    SettingsTab settingsTab() const { return m_settingsTab; }
    void setSettingsTab(SettingsTab tab);

    /// The source folders, in the order of adding.
    const std::vector<ScanSource>& sources() const { return m_sources; }
    void setSources(std::vector<ScanSource> sources);

    /// The chosen base folder of the duplicates folder (standardized path);
    /// none means the first source.
    const std::optional<std::string>& destination() const { return m_destination; }
    void setDestination(std::optional<std::string> destination);

    const std::vector<VolumeInfo>& volumes() const { return m_volumes; }
    void setVolumes(std::vector<VolumeInfo> volumes);

    /// Photo count per source, keyed by the source's standardized path.
    const std::map<std::string, std::int64_t>& sourceCounts() const { return m_sourceCounts; }
    void setSourceCounts(std::map<std::string, std::int64_t> counts);
    /// Keys of the sources being counted.
    const std::set<std::string>& countingSources() const { return m_countingSources; }
    void setCountingSources(std::set<std::string> keys);
    /// Why a source could not be counted, by key.
    const std::map<std::string, QString>& sourceCountErrors() const { return m_sourceCountErrors; }
    void setSourceCountErrors(std::map<std::string, QString> errors);

    /// The scan options. Every assignment saves them, also one that changes
    /// nothing (and then announces nothing).
    const ScanOptions& options() const { return m_options; }
    void setOptions(ScanOptions options);
    /// Changes fields of the options through `edit` and assigns the result.
    template <class Edit> void updateOptions(Edit&& edit) {
        ScanOptions changed = m_options;
        edit(changed);
        setOptions(std::move(changed));
    }

    ScanController& scan() const { return *m_scan; }

    const std::optional<SortPlan>& plan() const { return m_plan; }
    void setPlan(std::optional<SortPlan> plan);
    bool isPlanning() const { return m_isPlanning; }
    void setIsPlanning(bool planning);

    /// Cluster id to the image id that must stay.
    const std::map<std::int64_t, std::int64_t>& keeperOverrides() const { return m_keeperOverrides; }
    void setKeeperOverrides(std::map<std::int64_t, std::int64_t> overrides);
    const std::set<std::int64_t>& excludedClusters() const { return m_excludedClusters; }
    void setExcludedClusters(std::set<std::int64_t> clusters);
    const std::optional<std::int64_t>& selectedClusterID() const { return m_selectedClusterID; }
    void setSelectedClusterID(std::optional<std::int64_t> id);
    /// Run id that the next plan gets (upper-case UUID text).
    const std::string& pendingRunID() const { return m_pendingRunID; }
    void setPendingRunID(std::string runID);

    bool isExecuting() const { return m_isExecuting; }
    void setIsExecuting(bool executing);
    const std::optional<ExecutionProgress>& execution() const { return m_execution; }
    void setExecution(std::optional<ExecutionProgress> progress);
    const std::optional<RunRecord>& lastRun() const { return m_lastRun; }
    void setLastRun(std::optional<RunRecord> run);
    /// Run id of the plan executed last; a plan with this id is not executed again.
    const std::optional<std::string>& executedRunID() const { return m_executedRunID; }
    void setExecutedRunID(std::optional<std::string> runID);
    /// Every record of the run log, newest first.
    const std::vector<RunRecord>& history() const { return m_history; }
    void setHistory(std::vector<RunRecord> history);
    bool isUndoing() const { return m_isUndoing; }
    void setIsUndoing(bool undoing);
    /// How far the running undo has got; none while no undo runs.
    const std::optional<UndoStatus>& undoStatus() const { return m_undoStatus; }
    void setUndoStatus(std::optional<UndoStatus> status);

    /// What the status line says of the folders a scan could not enter;
    /// absent when it entered every one.
    static std::optional<QString> unreadableFoldersMessage(const UnreadableFolders& folders);
    /// `unreadableFoldersMessage` of the stored scan result.
    std::optional<QString> passedOverFolders() const;
    /// The status line under the assistant.
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    void setStatusMessage(std::optional<QString> message);
    /// What the result card tells of the last run: what moved and what
    /// failed, or what a run cut short had moved.
    const std::optional<RunSummary>& completedSummary() const { return m_completedSummary; }
    void setCompletedSummary(std::optional<RunSummary> summary);
    const std::optional<std::string>& completedDestination() const { return m_completedDestination; }
    void setCompletedDestination(std::optional<std::string> destination);
    bool autoExecuteAfterPlan() const { return m_autoExecuteAfterPlan; }
    void setAutoExecuteAfterPlan(bool armed);

    /// The user's consent to cloud AI; every assignment is saved (outside
    /// working-folder mode).
    bool cloudConsent() const { return m_cloudConsent; }
    void setCloudConsent(bool consent);
    const std::optional<QString>& aiTestMessage() const { return m_aiTestMessage; }
    void setAiTestMessage(std::optional<QString> message);
    bool aiTestSucceeded() const { return m_aiTestSucceeded; }
    void setAiTestSucceeded(bool succeeded);
    bool isTestingAI() const { return m_isTestingAI; }
    void setIsTestingAI(bool testing);

    const std::optional<AppAlert>& alert() const { return m_alert; }
    void setAlert(std::optional<AppAlert> alert);
    /// A new alert with these texts.
    void raiseAlert(const QString& title, const QString& message) { setAlert(AppAlert(title, message)); }

    // What the user may do now. Each is recomputed when one of its inputs
    // changes and announced only when it differs.

    /// Whether the start command may run (also as the cancel of a running
    /// scan): not while an execution or an undo runs or the application quits.
    bool canStart() const { return m_canStart; }
    /// Whether sources may be chosen, added (also by a drop or a hand-over)
    /// or removed: under the same condition as `canStart`.
    bool canChangeSources() const { return m_canChangeSources; }
    /// Whether the destination may be chosen: as `canChangeSources`, and not
    /// while a scan runs or a plan is being built, since the scan left out
    /// the duplicates folder of the destination it started with.
    bool canChangeDestination() const { return m_canChangeDestination; }
    /// True from a quit request on; while an execution or an undo is still
    /// under way the window shows `quittingMessage()`.
    bool isQuitting() const { return m_isQuitting; }
    /// Whether an execution or an undo is under way: what quitting waits for.
    bool isRunActive() const { return m_isExecuting || m_isUndoing; }

    const RunStore& runStore() const { return m_runStore; }
    /// Working-folder mode (APP_WORKDIR set): no saved setting is read or written.
    bool ephemeral() const { return m_ephemeral; }

    // Saved settings.

    /// The saved options, or the defaults when there are none or they cannot be read.
    static ScanOptions loadOptions(QSettings& settings);
    /// The saved sources whose folders still exist; the older list of paths
    /// only when the current one is missing or cannot be read.
    static std::vector<ScanSource> loadSources(QSettings& settings, bool defaultSubfolders);
    /// Saves the sources and the destination, and removes the older list.
    void persistPaths();
    void saveOptions();

    /// The chosen destination, else the first source's folder, else none.
    std::optional<std::string> duplicateBaseDestination() const;
    /// "Doppelte Bilder" inside the base folder; none without a base folder.
    std::optional<std::string> duplicatesFolder() const;

    // Background reads.

    /// Reloads the run history off the main thread (loading recovers the
    /// journals of dead runs, which touches files); only the newest load is
    /// taken.
    void reloadHistory();
    /// Reads the mounted volumes off the main thread; assigns them only when
    /// the list differs.
    void refreshVolumes();

    // Sources, destination and photo counting.

    /// Shows the folder dialog for sources and adds what was chosen.
    void chooseSources();
    /// Shows the folder dialog for the destination; a chosen folder becomes
    /// the destination and clears the previous outcome (counts stay).
    void chooseDestination();
    /// What adding sources does to the outcome of the last run.
    enum class PreviousOutcome { clear, keep };
    /// Adds the local folders among `urls`, each once and in order, saves the
    /// list, clears the previous outcome unless told to keep it, and counts
    /// each new source. Folders that are all sources already change nothing.
    void addSources(const QList<QUrl>& urls, PreviousOutcome outcome = PreviousOutcome::clear);
    /// Makes `destination` the destination (none: the first source's folder),
    /// saves it and clears the previous outcome; the destination it is
    /// already changes nothing.
    void changeDestination(std::optional<std::string> destination);
    /// Removes every source, stopping their counts.
    void clearSources();
    /// Sets the include-subfolders option and, with sources, the flag of every
    /// source, then recounts them all.
    void setIncludeSubfoldersForAll(bool include);
    /// Clears the plan, the completed outcome, the last run and the status
    /// line. Leaving a run's card this way means the user is done with it:
    /// a run cut short is no longer offered, and the next one is.
    void resetOutcome();
    /// Counts every source's photos again, and the sources taken together.
    void countSourcesAgain();
    /// Counts a source's photos in the background, replacing a running count of it.
    void startCounting(const ScanSource& source);
    /// Stops a source's count; its stored count and error stay.
    void cancelCounting(const ScanSource& source, bool markCancelled = false);
    /// The sources' photos, each file once however the sources nest or
    /// repeat: the sum of their counts (running counts included, a source
    /// without one taken from the stored scan result), or the count of the
    /// sources taken together where they share folders; none without sources
    /// or when a source has no count.
    std::optional<std::int64_t> totalSourceCount() const;
    /// Whether a source, or the sources taken together, are being counted.
    bool isCountingSources() const;
    /// Free bytes at the duplicates folder; none without a base folder or
    /// when they cannot be read.
    std::optional<std::int64_t> destinationFreeBytes() const;
    /// Whether the duplicates folder (or, while it does not exist, the base
    /// folder) may be written; false without a base folder.
    bool destinationWritable() const;

    // The sorting run.

    /// The scan request of a sorting run: the sources, the duplicates folder,
    /// the options and, with AI switched on, the configured provider (built
    /// here, which reads the key store).
    ScanRequest scanRequest() const;
    /// The start command: cancels a running scan, else checks the
    /// preconditions and starts scan, plan and execution in a row. With AI
    /// switched on, the provider is built on a worker first (it reads the key
    /// store) and the start goes on when it is there; a start meanwhile is
    /// ignored.
    void startScan();
    /// The progress card's cancel: stops the scan, or the plan being built
    /// together with its automatic execution; never an execution.
    void cancelRun();
    /// The completion of a scan started by `startScan`: stores each source's
    /// photo count from the result and plans it, or raises the alert of an
    /// empty result.
    void handleScanFinished(const ScanResult& result);
    /// Builds a new plan from the stored scan result in the background; only
    /// the newest plan is applied. During an execution the plan is rebuilt
    /// once the execution has ended.
    void rebuildPlan();
    /// Carries out the applied plan once per run id, with its journal and
    /// record, in the background.
    void executePlan();
    /// Undoes a logged run in the background, with its progress in
    /// `undoStatus`. After an undo that left failed entries the result card
    /// stays, telling the files still in the duplicates folder, so it can be
    /// tried again. An undo that another window holds does nothing but say
    /// so. An undo that put files back or removed copies counts the sources
    /// again. After an undo without failures the next run is offered.
    void undo(const RunRecord& run);

    // Settings actions.

    /// Shows the run-log folder in the file manager, creating it if needed.
    void revealRunsFolder();
    /// Shows a folder in the file manager; raises the alert "Dateimanager
    /// nicht geöffnet" when neither the file manager nor the desktop's URL
    /// handler took it.
    void showInFileManager(const std::string& folder);
    /// Rescores the stored result `kRescoreDelay` after the last call;
    /// every call restarts the wait.
    void scheduleRescore();
    /// Recomputes the quality scores and the clusters of the stored result
    /// with the current weights in the background, stores the new result and
    /// plans it again. Nothing without a stored result with images.
    void rescoreResults();
    /// The pending wait of `scheduleRescore`.
    const OneShotTimer& rescoreTimer() const { return *m_rescoreTimer; }
    /// Restores the standard quality weights.
    void resetQualityWeights();
    /// Restores the default options and withdraws the cloud consent
    /// (sources, destination, keys and theme stay), and rebuilds the plan.
    void resetAllSettings();
    /// Tests the configured AI provider's connection in the background.
    void testAI();

    // Ending.

    /// The start of quitting: stops the scan, the plan with its automatic
    /// execution, the counts, the rescore and the AI test, and asks a running
    /// execution to stop after the file in hand (its journal and record are
    /// finished); an undo goes on. Nothing new starts afterwards. Returns
    /// true when nothing is left to wait for; otherwise `readyToQuit` follows
    /// once the execution or the undo has ended.
    bool beginQuit();
    /// Stops every job (scan, plan, counts, reads, AI test; an execution
    /// after the file in hand) and waits for all of them, an undo included;
    /// what they hand back afterwards is dropped. Called when the
    /// application quits, before the model goes away.
    void prepareToQuit();
    /// Waits until every job has ended, also those started by what the
    /// others handed back, and delivers their results. Blocks the main
    /// thread meanwhile (tests, benchmarks).
    void waitForJobs();

  signals:
    void settingsTabChanged();
    void sourcesChanged();
    void destinationChanged();
    void volumesChanged();
    void sourceCountsChanged();
    void countingSourcesChanged();
    void sourceCountErrorsChanged();
    /// The count of the sources taken together began or ended.
    void sourceTotalChanged();
    void optionsChanged();
    void planChanged();
    void isPlanningChanged();
    void keeperOverridesChanged();
    void excludedClustersChanged();
    void selectedClusterIDChanged();
    void pendingRunIDChanged();
    void isExecutingChanged();
    void executionChanged();
    void lastRunChanged();
    void executedRunIDChanged();
    void historyChanged();
    void isUndoingChanged();
    void undoStatusChanged();
    void statusMessageChanged();
    void completedSummaryChanged();
    void completedDestinationChanged();
    void autoExecuteAfterPlanChanged();
    void cloudConsentChanged();
    void aiTestMessageChanged();
    void aiTestSucceededChanged();
    void isTestingAIChanged();
    void alertChanged();
    void canStartChanged();
    void canChangeSourcesChanged();
    void canChangeDestinationChanged();
    void isQuittingChanged();
    /// Quitting no longer waits for an execution or an undo.
    void readyToQuit();

  private:
    template <class T, class Signal> void assign(T& member, T value, Signal changed) {
        if (member == value) {
            member = std::move(value);
            return;
        }
        member = std::move(value);
        emit(this->*changed)();
    }

    /// How many of the result's images lie under each source root, keyed by
    /// the root's standardized path.
    static std::map<std::string, std::int64_t> imagesPerSourceRoot(const ScanResult& result);
    void restoreSavedSettings();
    /// Loads the run history off the main thread; with `offer` (at
    /// start, after an execution that died in this process, and once the
    /// user is done with a run) the newest run that is not wholly undone,
    /// that the user has not left and that still has a file of its own in
    /// its duplicates folder is offered, on the card that fits it; what the
    /// card tells is counted on the worker. `doneWith`: a run the user is
    /// done with, marked as left in its record on the worker first (a large
    /// run's record is megabytes, and the window never waits on the disk).
    void loadHistory(bool offer, std::optional<Uuid> doneWith = std::nullopt);
    /// Shows a run from the run log as the last run, unless another outcome
    /// or a run came first.
    void offerRun(const RunRecord& run, const RunSummary& summary);
    /// The user is done with the run on the card: its record is marked as
    /// left (after an undo of it has ended), so no later start offers it;
    /// with `offerNext` the next one is offered.
    void leaveLastRun(bool offerNext);
    void observeVolumeChanges();
    bool isCurrentCount(const std::string& key, std::uint64_t stamp) const;
    void updateSourceCount(const std::string& key, std::int64_t count, std::uint64_t stamp);
    void finishSourceCount(const std::string& key, std::int64_t count, std::uint64_t stamp);
    void endCancelledCount(const std::string& key, std::uint64_t stamp);
    void failSourceCount(const std::string& key, const QString& message, std::uint64_t stamp);
    void forgetCount(const std::string& key);
    /// Counts the sources taken together in the background when they may
    /// share folders, replacing a running count of them.
    void startTotalCount();
    /// Stops that count and forgets its result.
    void stopTotalCount();
    /// Counts the sources together again once a scan was stopped.
    void recountTotalAfterStoppedScan();
    void setIsQuitting(bool quitting);
    void updateLocks();
    ScanRequest scanRequest(std::shared_ptr<IntelligenceProviding> intelligence) const;
    /// The checks of a start after the running scan's; the provider check
    /// goes through `finishStartCheck`.
    void checkAndStart();
    /// `failure`: why the provider could not be built, empty when it is just absent.
    void finishStartCheck(std::uint64_t stamp, const ScanOptions& checked,
                          std::shared_ptr<IntelligenceProviding> built, const QString& failure);
    /// A start that passed its checks: clears the previous outcome and starts the scan.
    void startRun(std::shared_ptr<IntelligenceProviding> intelligence);
    /// Ends the plan job in hand so that nothing it hands back is applied.
    void dropPlanJob();
    void applyPlan(const Uuid& generation, SortPlan plan);
    void failPlan(const Uuid& generation, const QString& message);
    void finishExecution(const SortPlan& plan, FileExecutor::JournaledRun run);
    void failExecution(const QString& message);
    /// `stillThere`: the run's files still in the duplicates folder, counted
    /// after an undo with failures.
    void finishUndo(const RunRecord& run, const UndoOutcome& outcome, std::optional<std::int64_t> stillThere);
    /// After an execution or an undo: the plan rebuild that waited for it, or
    /// the quit that waited for it.
    void runEnded();
    void applyRescore(std::uint64_t generation, const std::shared_ptr<const ScanResult>& source,
                      ScanResult rescored);

    AppServices m_services;
    // Declared before the controller, which runs its scans on the job pool.
    JobPool m_jobs;
    JobPool m_countJobs;

    SettingsTab m_settingsTab = SettingsTab::general;
    std::vector<ScanSource> m_sources;
    std::optional<std::string> m_destination;
    std::vector<VolumeInfo> m_volumes;
    std::map<std::string, std::int64_t> m_sourceCounts;
    std::set<std::string> m_countingSources;
    std::map<std::string, QString> m_sourceCountErrors;
    // The running count of a source and its stamp; only the newest job of a
    // source may change that source's count state.
    struct CountTask {
        JobHandle job;
        std::uint64_t stamp = 0;
    };
    std::map<std::string, CountTask> m_sourceCountTasks;
    std::uint64_t m_lastCountStamp = 0;
    // The count of the sources taken together: its job and stamp while it
    // runs, and its result, absent while none is known or the sources share
    // no folder (then their sum is the total).
    struct TotalCount {
        JobHandle job;
        std::uint64_t stamp = 0;
        bool running = false;
        std::optional<std::int64_t> count;
    };
    TotalCount m_totalCount;
    ScanOptions m_options;
    std::unique_ptr<ScanController> m_scan;
    std::optional<SortPlan> m_plan;
    bool m_isPlanning = false;
    Uuid m_planGeneration = Uuid::random();
    JobHandle m_planTask;
    std::map<std::int64_t, std::int64_t> m_keeperOverrides;
    std::set<std::int64_t> m_excludedClusters;
    std::optional<std::int64_t> m_selectedClusterID;
    std::string m_pendingRunID = makeUuidString();
    bool m_isExecuting = false;
    std::optional<ExecutionProgress> m_execution;
    std::optional<RunRecord> m_lastRun;
    std::optional<std::string> m_executedRunID;
    std::vector<RunRecord> m_history;
    bool m_isUndoing = false;
    std::optional<UndoStatus> m_undoStatus;
    JobHandle m_executionTask;
    JobHandle m_undoTask;
    // A run whose card the user left while its undo ran: its mark is
    // cleared once the undo has ended.
    std::optional<Uuid> m_leftDuringUndo;
    // A start waiting for its AI provider, and its stamp.
    bool m_startCheckPending = false;
    std::uint64_t m_startCheckGeneration = 0;
    // A plan rebuild asked for while an execution ran.
    bool m_rebuildAfterExecution = false;
    std::optional<QString> m_statusMessage;
    std::optional<RunSummary> m_completedSummary;
    std::optional<std::string> m_completedDestination;
    bool m_autoExecuteAfterPlan = false;
    bool m_cloudConsent = false;
    std::optional<QString> m_aiTestMessage;
    bool m_aiTestSucceeded = false;
    bool m_isTestingAI = false;
    JobHandle m_aiTestTask;
    std::optional<AppAlert> m_alert;
    bool m_canStart = true;
    bool m_canChangeSources = true;
    bool m_canChangeDestination = true;
    bool m_isQuitting = false;
    std::unique_ptr<OneShotTimer> m_rescoreTimer;
    std::uint64_t m_rescoreGeneration = 0;
    RunStore m_runStore;
    const bool m_ephemeral;
    QFile m_mountTable;
    // Goes before the file whose descriptor it watches.
    std::unique_ptr<QSocketNotifier> m_mountWatcher;

    // Stamps of the background reads: only the newest one is taken.
    std::uint64_t m_historyGeneration = 0;
    std::uint64_t m_volumesGeneration = 0;
};

} // namespace kestrava::app
