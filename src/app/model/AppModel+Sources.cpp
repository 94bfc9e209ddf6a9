// Sources, destination and the background count of each source's photos.
#include "app/model/AppModel.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/scan/FileIndexer.hpp"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <string_view>
#include <unordered_map>

namespace kestrava::app {

namespace {

// A folder by what the file system says; when it cannot say, by the URL's
// own form (a path that ends in a separator).
bool isFolder(const QUrl& url, const std::string& path) {
    // Links are followed, so a link to a folder counts as a folder. The URL's form decides only
    // when no values come back; a path known to be a file is refused even if its URL ends in a
    // slash.
    if (const auto values = FileAccess::real().resourceValuesFollowingLinks(path))
        return values->isDirectory;
    return url.path().endsWith(QLatin1Char('/'));
}

std::set<std::string> keysOf(const std::vector<ScanSource>& sources) {
    std::set<std::string> keys;
    for (const ScanSource& source : sources)
        keys.insert(source.id());
    return keys;
}

} // namespace

// The lock is tested before the panel opens, and addSources tests it again when the answer
// arrives, since a run may have begun in between. The QPointer covers an answer that comes after
// the model is gone.
void AppModel::chooseSources() {
    if (!m_canChangeSources)
        return;
    const FolderPanel panel{QStringLiteral("Ordner auswählen"),
                            QStringLiteral("Wähle einen oder mehrere Ordner mit Fotos."),
                            QStringLiteral("Auswählen"), true};
    m_services.chooseFolders(panel, [model = QPointer<AppModel>(this)](const QList<QUrl>& chosen) {
        if (model && !chosen.isEmpty())
            model->addSources(chosen);
    });
}

void AppModel::chooseDestination() {
    if (!m_canChangeDestination)
        return;
    const FolderPanel panel{QStringLiteral("Zielordner wählen"),
                            QStringLiteral("Hierhin werden die doppelten Fotos verschoben."),
                            QStringLiteral("Wählen"), false};
    m_services.chooseFolders(panel, [model = QPointer<AppModel>(this)](const QList<QUrl>& chosen) {
        // The state may have changed while the panel was open, for instance through a scan that
        // started, so the lock is read anew here. An empty choice keeps the old destination.
        if (!model || chosen.isEmpty() || !model->canChangeDestination())
            return;
        const std::optional<std::string> path = QtPaths::fromUrl(chosen.first());
        if (!path)
            return;
        // Standardized first, because changeDestination compares plain strings and another
        // spelling of the same folder would otherwise pass for a new one.
        model->changeDestination(Paths::standardized(*path));
    });
}

void AppModel::changeDestination(std::optional<std::string> destination) {
    // The same folder chosen again is no new destination: the card stays.
    if (!m_canChangeDestination || destination == m_destination)
        return;
    // The order matters: persistPaths writes m_destination, so the new value has to be in place.
    // An empty value is allowed and makes duplicateBaseDestination fall back to the first source.
    setDestination(std::move(destination));
    persistPaths();
    resetOutcome();
}

void AppModel::addSources(const QList<QUrl>& urls, PreviousOutcome outcome) {
    // While files move, the sources stay as the run found them (a drop is
    // ignored then).
    if (!m_canChangeSources)
        return;
    // The set grows along with the loop, so it catches folders the window already has as well as
    // repeats within the list. With A present, a drop of A, B, B adds B once.
    std::set<std::string> known = keysOf(m_sources);
    std::vector<ScanSource> sources = m_sources;
    std::vector<ScanSource> added;
    for (const QUrl& url : urls) {
        const std::optional<std::string> path = QtPaths::fromUrl(url);
        if (!path || !isFolder(url, *path))
            continue;
        ScanSource source(*path, m_options.includeSubfolders);
        if (!known.insert(source.id()).second)
            continue;
        sources.push_back(source);
        added.push_back(std::move(source));
    }
    // Folders the window has already (a second start, a drop, picking them
    // again) change nothing, so the card and its undo stay.
    if (added.empty())
        return;
    // The sources are stored before anything else happens: persistPaths saves m_sources, and
    // startTotalCount decides by its size and hands a copy of it to the job.
    setSources(std::move(sources));
    persistPaths();
    if (outcome == PreviousOutcome::clear)
        resetOutcome();
    for (const ScanSource& source : added)
        startCounting(source);
    startTotalCount();
}

void AppModel::clearSources() {
    if (!m_canChangeSources)
        return;
    // This stops the jobs and clears their busy marks but leaves the numbers in m_sourceCounts.
    // They do no harm there: totalSourceCount looks up current sources only, and startCounting
    // sets the entry back to 0.
    for (const ScanSource& source : std::vector<ScanSource>(m_sources))
        cancelCounting(source);
    stopTotalCount();
    setSources({});
    persistPaths();
    resetOutcome();
}

void AppModel::setIncludeSubfoldersForAll(bool include) {
    if (!m_canChangeSources)
        return;
    // The option changes even when there are no sources, because addSources gives it to each
    // folder added later. It also comes before the recount, whose jobs copy m_options when they
    // start.
    updateOptions([include](ScanOptions& options) { options.includeSubfolders = include; });
    if (m_sources.empty())
        return;
    std::vector<ScanSource> sources = m_sources;
    for (ScanSource& source : sources)
        source.includeSubfolders = include;
    setSources(std::move(sources));
    persistPaths();
    resetOutcome();
    for (const ScanSource& source : std::vector<ScanSource>(m_sources))
        startCounting(source);
    startTotalCount();
}

void AppModel::countSourcesAgain() {
    for (const ScanSource& source : m_sources)
        startCounting(source);
    startTotalCount();
}

void AppModel::resetOutcome() {
    // Called while m_lastRun and m_completedSummary still hold the finished run. Once both are
    // cleared below, they no longer keep offerRun from presenting a run.
    leaveLastRun(true);
    setPlan(std::nullopt);
    setCompletedSummary(std::nullopt);
    setCompletedDestination(std::nullopt);
    setLastRun(std::nullopt);
    setExecutedRunID(std::nullopt);
    setStatusMessage(std::nullopt);
}

// --- Counting ----------------------------------------------------------------------------------

void AppModel::cancelCounting(const ScanSource& source, bool /*markCancelled*/) {
    const std::string key = source.id();
    // A stop is only a request, and the worker may still post steps afterwards. Erasing the entry
    // is what silences them, since isCurrentCount then finds no matching stamp.
    if (auto task = m_sourceCountTasks.find(key); task != m_sourceCountTasks.end()) {
        task->second.job.requestStop();
        m_sourceCountTasks.erase(task);
    }
    std::set<std::string> counting = m_countingSources;
    counting.erase(key);
    setCountingSources(std::move(counting));
}

void AppModel::startCounting(const ScanSource& source) {
    cancelCounting(source);
    const std::string key = source.id();
    std::map<std::string, QString> errors = m_sourceCountErrors;
    errors.erase(key);
    setSourceCountErrors(std::move(errors));
    std::map<std::string, std::int64_t> counts = m_sourceCounts;
    // The entry exists from the start, so totalSourceCount adds the running number for this source
    // instead of falling back to the images of the last scan.
    counts[key] = 0;
    setSourceCounts(std::move(counts));
    std::set<std::string> counting = m_countingSources;
    counting.insert(key);
    setCountingSources(std::move(counting));

    // Every step of the job carries its stamp, so a job that a newer count of
    // the same source replaced never changes that source's state. The
    // counter gets the destination as chosen, not the base folder.
    const std::uint64_t id = ++m_lastCountStamp;
    // Options, destination and services are captured by value, so the worker never reads members
    // that the model's thread may be changing. The raw this holds because the destructor waits for
    // the jobs.
    JobHandle job =
        m_countJobs.start([this, source, key, id, options = m_options, destination = m_destination,
                           count = m_services.countImages, now = m_services.now](std::stop_token stop) {
            // Steps run later in the model's thread, which alone touches the count maps. Qt
            // delivers them in the order posted, so the final number arrives after the running
            // ones.
            const auto post = [this](auto step) {
                QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
            };
            // The interval starts here, not at the first image, so a count that ends within it
            // posts no running number, just its result.
            CountThrottle throttle(now);
            try {
                const std::int64_t total = count(
                    source, options, destination,
                    [&](std::int64_t running) {
                        if (throttle.shouldPublish())
                            post([this, key, running, id] { updateSourceCount(key, running, id); });
                    },
                    stop);
                post([this, key, total, id] { finishSourceCount(key, total, id); });
            } catch (const FileIndexer::CountCancelled&) {
                // Cancelling is not an error. This handler stands before the general ones, which
                // would otherwise show a message for it. It matters when stopAll ends a job whose
                // entry is still stored.
                post([this, key, id] { endCancelledCount(key, id); });
            } catch (const std::exception& e) {
                const QString message = QString::fromUtf8(e.what());
                post([this, key, message, id] { failSourceCount(key, message, id); });
            } catch (...) {
                post([this, key, id] { failSourceCount(key, QStringLiteral("Unbekannter Fehler"), id); });
            }
        });
    // Storing the handle after the start is early enough: even a job that is done at once has only
    // queued its steps, and they wait until this method has returned to the event loop.
    m_sourceCountTasks[key] = CountTask{std::move(job), id};
}

// Example: count 5 of a folder is replaced by count 6. A late step with stamp 5 finds 6 in the
// entry and is dropped; after forgetCount there is no entry at all, with the same effect.
bool AppModel::isCurrentCount(const std::string& key, std::uint64_t stamp) const {
    const auto task = m_sourceCountTasks.find(key);
    return task != m_sourceCountTasks.end() && task->second.stamp == stamp;
}

void AppModel::updateSourceCount(const std::string& key, std::int64_t count, std::uint64_t stamp) {
    if (!isCurrentCount(key, stamp) || !m_countingSources.contains(key))
        return;
    std::map<std::string, std::int64_t> counts = m_sourceCounts;
    counts[key] = count;
    setSourceCounts(std::move(counts));
}

void AppModel::finishSourceCount(const std::string& key, std::int64_t count, std::uint64_t stamp) {
    if (!isCurrentCount(key, stamp))
        return;
    // The final number goes in before forgetCount removes the busy mark, so whoever reacts to the
    // end of counting already reads the full count.
    std::map<std::string, std::int64_t> counts = m_sourceCounts;
    counts[key] = count;
    setSourceCounts(std::move(counts));
    forgetCount(key);
}

void AppModel::endCancelledCount(const std::string& key, std::uint64_t stamp) {
    // The number reached so far stays in m_sourceCounts; only the entry and the busy mark go.
    if (isCurrentCount(key, stamp))
        forgetCount(key);
}

void AppModel::failSourceCount(const std::string& key, const QString& message, std::uint64_t stamp) {
    if (!isCurrentCount(key, stamp))
        return;
    forgetCount(key);
    // Without an entry the source counts as unknown, not as 0: totalSourceCount then takes its
    // images from the scan result, or gives no total if there is none.
    std::map<std::string, std::int64_t> counts = m_sourceCounts;
    counts.erase(key);
    setSourceCounts(std::move(counts));
    std::map<std::string, QString> errors = m_sourceCountErrors;
    errors[key] = message;
    setSourceCountErrors(std::move(errors));
}

// Runs when a job's last step has arrived, hence no stop request as in cancelCounting.
void AppModel::forgetCount(const std::string& key) {
    m_sourceCountTasks.erase(key);
    std::set<std::string> counting = m_countingSources;
    counting.erase(key);
    setCountingSources(std::move(counting));
}

void AppModel::stopTotalCount() {
    m_totalCount.job.requestStop();
    // The optional is tested for holding a value, so a finished total of 0 is a change too.
    const bool changed = m_totalCount.running || m_totalCount.count;
    // The stamp survives the reset. Were it to restart at 0, a late step of an old job could match
    // a new one. Stopped at 3, the next start uses 4, and until then running is false, which also
    // rejects the late step.
    m_totalCount = TotalCount{{}, m_totalCount.stamp, false, std::nullopt};
    if (changed)
        emit sourceTotalChanged();
}

void AppModel::startTotalCount() {
    stopTotalCount();
    // One source cannot share its folders; its own count is the total.
    if (m_sources.size() < 2 || !m_services.countTogether)
        return;
    const std::uint64_t stamp = ++m_totalCount.stamp;
    const auto post = [this](auto step) {
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    };
    m_totalCount.running = true;
    m_totalCount.job = m_countJobs.start([this, post, stamp, sources = m_sources, options = m_options,
                                          destination = m_destination,
                                          count = m_services.countTogether](std::stop_token stop) {
        std::optional<std::int64_t> together;
        try {
            together = count(sources, options, destination, stop);
        } catch (...) {
            // Stopped, or a source that cannot be read: its own count says
            // so, and the counts are added up.
            together.reset();
        }
        // An empty result still ends the running state; totalSourceCount then returns the sum of
        // the single counts.
        post([this, stamp, together] {
            if (stamp != m_totalCount.stamp || !m_totalCount.running)
                return;
            m_totalCount.job = {};
            m_totalCount.running = false;
            m_totalCount.count = together;
            emit sourceTotalChanged();
        });
    });
    emit sourceTotalChanged();
}

std::map<std::string, std::int64_t> AppModel::imagesPerSourceRoot(const ScanResult& result) {
    // The images share a few roots: each distinct spelling is standardized
    // once, not once per image and source (a 100,000-image result would hold
    // the main thread for a noticeable time).
    std::unordered_map<std::string_view, std::int64_t> bySpelling;
    for (const ScannedImage& image : result.images)
        ++bySpelling[image.sourceRoot];
    std::map<std::string, std::int64_t> byKey;
    // Added rather than assigned, because several spellings can standardize to one key: 3 and 2
    // images become 5.
    for (const auto& [root, count] : bySpelling)
        byKey[Paths::standardized(root)] += count;
    return byKey;
}

// With single counts of 100 and 40, the total reads 140 while the joint count runs, and 100 if the
// joint count then gives 100.
std::optional<std::int64_t> AppModel::totalSourceCount() const {
    if (m_sources.empty())
        return std::nullopt;
    const std::shared_ptr<const ScanResult>& result = m_scan->result();
    std::optional<std::map<std::string, std::int64_t>> fromResult;
    std::int64_t total = 0;
    for (const ScanSource& source : m_sources) {
        const std::string key = source.id();
        if (const auto count = m_sourceCounts.find(key); count != m_sourceCounts.end()) {
            total += count->second;
            continue;
        }
        // A source with neither a count nor a scan result makes the whole total unknown; a partial
        // sum would look complete.
        if (!result)
            return std::nullopt;
        // Built at most once per call, and only if some source lacks its own count.
        if (!fromResult)
            fromResult = imagesPerSourceRoot(*result);
        if (const auto count = fromResult->find(key); count != fromResult->end())
            total += count->second;
    }
    // The sources taken together, where they share folders.
    if (m_totalCount.count)
        return m_totalCount.count;
    return total;
}

// The joint count usually outlives no mark in m_countingSources, so it is asked separately.
bool AppModel::isCountingSources() const {
    if (m_totalCount.running)
        return true;
    for (const ScanSource& source : m_sources)
        if (m_countingSources.contains(source.id()))
            return true;
    return false;
}

std::optional<std::int64_t> AppModel::destinationFreeBytes() const {
    const std::optional<std::string> folder = duplicatesFolder();
    if (!folder || !m_services.freeBytes)
        return std::nullopt;
    return m_services.freeBytes(*folder);
}

bool AppModel::destinationWritable() const {
    const std::optional<std::string> folder = duplicatesFolder();
    if (!folder || !m_services.isWritable)
        return false;
    // The duplicates folder may not exist yet. Then the question goes to the folder above it,
    // where it would have to be created.
    if (defaultFileExists(*folder))
        return m_services.isWritable(*folder);
    return m_services.isWritable(Paths::parent(*folder));
}

} // namespace kestrava::app
