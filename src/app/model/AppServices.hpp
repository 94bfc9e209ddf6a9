#pragma once
// Everything the application model asks of the engine and of the desktop, in
// one injected structure: the real services wrap the engine, the folder
// dialogs and the file manager; tests replace any of them with fakes, so the
// model runs without windows, dialogs or real files where that is simpler.
#include "app/model/OneShotTimer.hpp"
#include "kit/ai/Keychain.hpp"
#include "kit/records/Intelligence.hpp"
#include "kit/records/ScanModels.hpp"
#include "kit/scan/ScanPipeline.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/RunLog.hpp"
#include "kit/sorting/VolumeInfo.hpp"

#include <QList>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrava::app {

/// The texts and the selection rule of one folder dialog.
struct FolderPanel {
    QString title;
    QString message;
    QString prompt; ///< text of the accepting button
    bool allowsMultipleSelection = false;
};

struct AppServices {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ScanFunction =
        std::function<ScanResult(const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token)>;
    using CountFunction =
        std::function<std::int64_t(const ScanSource&, const ScanOptions&, const std::optional<std::string>&,
                                   const std::function<void(std::int64_t)>&, std::stop_token)>;
    /// How many photos the sources hold taken together, each file once
    /// however they nest or repeat; none for a single source, whose own
    /// count is the total. Throws `FileIndexer::CountCancelled` when stopped.
    using CountTogetherFunction =
        std::function<std::optional<std::int64_t>(const std::vector<ScanSource>&, const ScanOptions&,
                                                  const std::optional<std::string>&, std::stop_token)>;
    using PlanFunction = std::function<SortPlan(const PlanRequest&, std::stop_token)>;
    using ExecuteFunction = std::function<ExecutionOutcome(
        const SortPlan&, const FileExecutor::ProgressCallback&, RunEntrySink*, std::stop_token)>;
    using ProviderFunction = std::function<std::shared_ptr<IntelligenceProviding>(const ScanOptions&)>;
    /// Called once with the chosen folders, or with none when the dialog was cancelled.
    using FolderCompletion = std::function<void(const QList<QUrl>& chosen)>;
    /// Called once, on the main thread, with whether the folder was shown.
    using ShownCompletion = std::function<void(bool shown)>;

    // The engine. Every call blocks and is made off the main thread, except
    // `provider`, `freeBytes` and `isWritable`.
    ScanFunction scan;
    CountFunction countImages;
    /// Empty: the sources' own counts are added up.
    CountTogetherFunction countTogether;
    PlanFunction makePlan;
    /// The executor inside a journaled run: it hands every file it places
    /// to the journal it is given.
    ExecuteFunction execute;
    ProviderFunction provider;
    std::function<std::vector<VolumeInfo>()> mountedVolumes;
    std::function<std::optional<std::int64_t>(const std::string& path)> freeBytes;
    std::function<bool(const std::string& path)> isWritable;
    /// The run-log folder outside working-folder mode.
    std::function<std::string()> defaultRunDirectory;
    /// The key store of the cloud services' API keys.
    KeyStore* keyStore = nullptr;

    // The desktop.
    /// Shows a folder dialog and returns at once; the dialog opens when the
    /// folders it offers have been checked, off the main thread.
    std::function<void(const FolderPanel&, FolderCompletion)> chooseFolders;
    /// Shows a folder (the engine's path) in the file manager and returns at
    /// once; the completion tells whether that worked.
    std::function<void(const std::string& folder, ShownCompletion)> openFolder;
    /// A monotonic clock; any thread may call it.
    Clock now;
    /// The restartable waits of the main thread (the debounced rescore);
    /// empty: precise Qt timers.
    OneShotTimerFactory makeTimer;
    /// The saved settings; never touched in working-folder mode.
    std::shared_ptr<QSettings> settings;
    /// The value of APP_WORKDIR when it is set (an empty value counts).
    std::optional<QString> workDirectory;
    /// The mount table, whose priority event tells of every mount and
    /// unmount; empty: mount changes are not followed.
    QString mountTable;
    /// How many sources are counted at the same time.
    int countThreads = 4;

    /// The engine, the desktop and the process environment as they are.
    static AppServices real();
    /// `countTogether` on the disk: the sources walked together, as the scan
    /// walks them, so that a file reached below two of them (a nested or
    /// repeated folder, a bind mount, a second name) counts once.
    static std::optional<std::int64_t> countSourcesTogether(const std::vector<ScanSource>& sources,
                                                            const ScanOptions& options,
                                                            const std::optional<std::string>& destination,
                                                            std::stop_token stop);
};

} // namespace kestrava::app
