// The scan's phases of parallel work, from source folders to the complete result.
#include "kit/scan/ScanPipeline.hpp"

#include "kit/analysis/Clustering.hpp"
#include "kit/analysis/Hashing.hpp"
#include "kit/analysis/Similarity.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Status.hpp"
#include "kit/base/Text.hpp"
#include "kit/platform/ImageAccess.hpp"
#include "kit/records/ImageMetadata.hpp"
#include "kit/scan/FileIndexer.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace kestrava::ScanPipeline {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Recorded for each file whose metadata read comes back empty. The three escaped bytes are a UTF-8
// en dash. The space after \x93 has to stay: a hex escape takes in every hex digit that follows,
// and the F of "Format" is one.
constexpr const char* kUnreadable = "Nicht lesbar \xE2\x80\x93 Format oder Rechte";
// One decode at this size feeds the hashes, the sharpness and the face analysis, so a change here
// alters the input of all three.
constexpr int kThumbnailSize = 512;
constexpr int kPreviewSize = 640;
constexpr double kPreviewQuality = 0.7;
// Bounds only the list of messages; images that fail beyond it are still asked for and still count
// as processed.
constexpr std::size_t kMaxFailureLines = 5;

// Items per second since the scan began; 0 until more than 0.2 s have passed.
double rate(std::int64_t handled, TimePoint started, TimePoint now) {
    // The threshold keeps a tiny divisor from producing zero division or absurd peaks: 50 items
    // after 0.1 s report 0 rather than 500, while 300 items after 4 s report 75.
    const double seconds = std::chrono::duration<double>(now - started).count();
    return seconds > 0.2 ? static_cast<double>(handled) / seconds : 0;
}

// Carries one worker's findings back to the calling thread, where apply() copies them into the
// image at position `id`. Empty hashes are a valid outcome and lead to a note on the image.
struct Fingerprint {
    std::int64_t id = 0;
    std::optional<PerceptualHashes> hashes;
    std::optional<double> sharpness;
    std::optional<double> faceQuality;
};

// One thumbnail per call, dropped before it returns: a worker never holds
// more. Nothing when a stop came before the face analysis, the costly step
// after the decode.
std::optional<Fingerprint> fingerprint(std::int64_t id, const std::string& url, bool useVision,
                                       const std::stop_token& stop) {
    Fingerprint fp{id, std::nullopt, std::nullopt, std::nullopt};
    const std::optional<Picture> thumbnail = ImageDecoder::thumbnail(url, kThumbnailSize);
    // A failed decode returns a fingerprint holding just the id, not nullopt. Nullopt means "cut
    // short by a stop" and would make inWaves drop the wave and end the phase because of one bad
    // picture.
    if (!thumbnail)
        return fp;
    // One grey conversion serves the hashes, the sharpness and the faces.
    const std::optional<GreyPicture> grey = Pictures::grey(*thumbnail);
    if (grey) {
        // The two hashes are stored together or not at all, so later code never meets an image
        // with just one of them.
        if (auto d = DHash::hash(*grey)) {
            if (auto p = PHash::hash(*grey))
                fp.hashes = PerceptualHashes{*d, *p};
        }
    }
    // Sharpness is 0.0 when the thumbnail decoded but gave no grey picture, and stays empty when
    // the decode itself failed.
    fp.sharpness = grey ? Sharpness::score(*grey) : 0.0;
    if (useVision) {
        // This is the one place that yields nullopt; with vision off, an item that has begun runs
        // to its end even after a stop.
        if (stop.stop_requested())
            return std::nullopt;
        if (grey)
            fp.faceQuality = VisionAnalysis::faceQuality(*grey);
    }
    return fp;
}

// Holds the state of a single run. Workers fill slot vectors local to each phase, while m_images
// and the skip lists are changed on the calling thread alone, in the merge callbacks or between
// phases, and so need no lock. run() moves the members into its result, so an object serves one
// run.
class Scan {
  public:
    // The request, the progress handler and the file system are kept by reference and must outlive
    // the object. The environment itself is read only here.
    Scan(const ScanRequest& request, const ProgressHandler& progress, std::stop_token stop,
         const Environment& environment)
        : m_request(request), m_options(request.options), m_progress(progress), m_stop(std::move(stop)),
          m_now(environment.now ? environment.now : Clock([] { return std::chrono::steady_clock::now(); })),
          m_fs(environment.fileSystem ? *environment.fileSystem : FileAccess::real()) {
        m_started = m_now();
        // hardware_concurrency() may return 0 when the count is unknown; it is raised to 1 here,
        // and waveWidth() then lifts it to 2.
        int processors = environment.processorCount;
        if (processors <= 0)
            processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        m_width = waveWidth(processors);
        m_perceptualWidth = perceptualWidth(processors);
    }

    // Each phase builds on the one before: the metadata pass assigns ids and file sizes, sizes
    // select what gets hashed, digests decide which copies sit out the visual comparison, and
    // fingerprints feed the visual pairs. After a stop the remaining costly phases are skipped,
    // but the clusters are still built from what exists and the final report is still sent.
    ScanResult run() {
        // The metadata library wants its one-time set-up before the workers start.
        ImageAccess::initialize();
        report(ScanProgress::Phase::indexing, 0, 0, "", 0);

        FileIndexer::Output indexed =
            FileIndexer::index(m_request.sources, m_options, m_request.destination, m_stop, m_fs);
        m_skipped = indexed.skipped;
        m_unreadableFolders = indexed.unreadableFolders;
        const auto fileCount = static_cast<std::int64_t>(indexed.files.size());
        report(ScanProgress::Phase::metadata, 0, fileCount, "", 0);

        readMetadata(indexed);
        std::vector<SimilarityPair> exactPairs;
        if (m_options.detectExact)
            exactPairs = hashExactCandidates();
        // Must follow the hashing, since it groups images by their digests.
        const std::unordered_set<std::int64_t> excluded = exclusionSet();
        if (!cancelled())
            fingerprintImages();

        // Copied rather than moved, because the size of exactPairs is still needed for the
        // matching report below.
        std::vector<SimilarityPair> pairs = exactPairs;
        if (!cancelled()) {
            std::vector<SimilarityPair> visual =
                PairBuilder::perceptualPairs(m_images, m_options.similarityThreshold, excluded);
            pairs.insert(pairs.end(), visual.begin(), visual.end());
        }
        // Taken before m_images is handed to categorize(), and used again for the last report.
        const auto n = static_cast<std::int64_t>(m_images.size());
        report(ScanProgress::Phase::matching, n, n, "", 0, static_cast<std::int64_t>(exactPairs.size()), 0);
        std::vector<DuplicateCluster> clusters = ClusterBuilder::clusters(m_images, pairs);

        std::vector<std::string> aiFailures;
        // Images and clusters are moved in and must be taken back from the outcome; in between,
        // the members are in a moved-from state. If a stop arrives midway, the outcome still
        // carries the answers received so far.
        if (m_options.aiEnabled && m_options.categorizeWithAI && !cancelled() && m_request.intelligence) {
            CategorizeOutcome outcome =
                categorize(std::move(m_images), std::move(clusters), *m_request.intelligence, m_options,
                           m_started, m_progress, m_stop, m_now);
            m_images = std::move(outcome.images);
            clusters = std::move(outcome.clusters);
            aiFailures = std::move(outcome.failures);
        }

        // The last report counts cluster members where the matching report counted pairs. An exact
        // cluster of size 3 and similar ones of sizes 2 and 4 give 3 exact and 6 similar.
        std::int64_t exactMembers = 0, similarMembers = 0;
        for (const DuplicateCluster& c : clusters)
            (c.isExact ? exactMembers : similarMembers) += c.size();
        report(ScanProgress::Phase::done, n, n, "", 0, exactMembers, similarMembers);

        ScanResult result;
        result.images = std::move(m_images);
        result.clusters = std::move(clusters);
        result.skipped = std::move(m_skipped);
        result.duration = std::chrono::duration<double>(m_now() - m_started).count();
        for (const ScanSource& source : m_request.sources)
            result.scannedRoots.push_back(source.url);
        result.aiFailures = std::move(aiFailures);
        result.pairs = std::move(pairs);
        result.unreadableFolders = std::move(m_unreadableFolders);
        return result;
    }

  private:
    bool cancelled() const { return m_stop.stop_requested(); }

    // An empty handler is allowed and simply turns reporting off.
    void report(ScanProgress::Phase phase, std::int64_t processed, std::int64_t total, std::string file,
                double perSecond, std::int64_t exact = 0, std::int64_t similar = 0) {
        if (m_progress)
            m_progress(ScanProgress{phase, processed, total, std::move(file), perSecond, exact, similar});
    }

    // Runs job(i) for every item, `width` at a time, and hands each finished
    // wave to merge(start, end) in order. The cancellation is read before
    // every item and, within an item, before each costly step (the job then
    // returns false): a stop ends the phase after the items in hand. A wave
    // with an item cut short is dropped whole, as is what ran past it, as if
    // that wave had never started; a wave whose items all finished is merged.
    template <typename Merge>
    void inWaves(std::size_t count, int width, const std::function<bool(std::size_t)>& job, Merge merge) {
        if (count == 0 || cancelled())
            return;
        const auto w = static_cast<std::size_t>(width);
        // Each item writes only its own slot; the window's lock hands them over.
        std::vector<char> finished(count, 0);
        // The stop is tested first, so a job not yet begun is skipped and its slot stays 0. The
        // slots are char because vector<bool> packs neighbours into shared storage, where writes
        // from different workers would race.
        WaveWindow window(w, count, [&](std::size_t i) { finished[i] = !cancelled() && job(i); });
        // With 10 items and width 4 the waves are 0 to 3, 4 to 7, and 8 to 9; `end` is exclusive
        // and clipped to the count.
        for (std::size_t start = 0; start < count; start += w) {
            const std::size_t end = std::min(start + w, count);
            window.waitFor(end);
            // One zero in the slice rejects the whole wave, so the merged items always form an
            // unbroken run from the first. If a stop cuts item 6 short at width 4, items 0 to 3
            // stay merged and 4 to 7 are discarded, even those that finished.
            if (!std::all_of(finished.begin() + static_cast<std::ptrdiff_t>(start),
                             finished.begin() + static_cast<std::ptrdiff_t>(end),
                             [](char f) { return f != 0; })) {
                window.stop();
                break;
            }
            merge(start, end);
            // Read after the merge, so a finished wave is kept even when the stop came during it
            // or from the progress handler that the merge calls.
            if (cancelled()) {
                window.stop();
                break;
            }
        }
    }

    // Reads in parallel but adds images on the calling thread. Unreadable files are gathered apart
    // in m_skippedFiles and appended once at the end, behind the entries the walk left in
    // m_skipped.
    void readMetadata(const FileIndexer::Output& indexed) {
        const auto& files = indexed.files;
        const auto total = static_cast<std::int64_t>(files.size());
        std::int64_t handled = 0;
        std::vector<std::optional<ImageMetadata>> read(files.size());
        std::vector<std::size_t> order;
        inWaves(
            files.size(), m_width,
            [&](std::size_t i) {
                // True even when nothing could be read: an unreadable file is a finished item, and
                // false would end the phase as if a stop had come.
                read[i] = ImageMetadataReader::read(files[i].url, m_fs);
                return true;
            },
            [&](std::size_t start, std::size_t end) {
                // Path order, so that ids follow it whichever worker finished first.
                order.clear();
                // Only the indices of this wave are sorted; the order across waves comes from the
                // file list, which is already sorted by path.
                for (std::size_t i = start; i < end; ++i)
                    order.push_back(i);
                std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
                    return Text::less(files[x].url, files[y].url);
                });
                for (std::size_t i : order)
                    addImage(files[i], std::move(read[i]), indexed);
                // Unreadable files count as handled too, so an uninterrupted pass ends exactly at
                // the total.
                handled += static_cast<std::int64_t>(end - start);
                report(ScanProgress::Phase::metadata, handled, total,
                       Paths::lastComponent(files[end - 1].url), rate(handled, m_started, m_now()));
            });
        // Unreadable files follow the skipped sources, in path order.
        m_skipped.insert(m_skipped.end(), m_skippedFiles.begin(), m_skippedFiles.end());
        m_skippedFiles.clear();
    }

    // The one place that appends to m_images, and so the one that keeps each id equal to its
    // position. An unreadable file uses up no id: if the second of three files fails, the first
    // and third get ids 0 and 1.
    void addImage(const FileIndexer::IndexedFile& file, std::optional<ImageMetadata> metadata,
                  const FileIndexer::Output& indexed) {
        if (!metadata) {
            m_skippedFiles.push_back({file.url, kUnreadable});
            return;
        }
        ScannedImage image;
        image.id = static_cast<std::int64_t>(m_images.size());
        image.url = file.url;
        image.sourceRoot = file.sourceRoot;
        image.relativePath = file.relativePath;
        image.metadata = std::move(*metadata);
        // The sidecar map is keyed by standardized path, so the lookup has to standardize as well.
        // The attachments are copied because the index output is const here.
        if (auto it = indexed.sidecars.find(Paths::standardized(file.url)); it != indexed.sidecars.end())
            image.sidecarAttachments = it->second;
        // A first score, before sharpness and face quality are measured. apply() replaces it
        // later; an image whose fingerprint wave is dropped or never runs keeps this one.
        image.quality = QualityRanker::score(image, m_options.weights);
        if (!image.metadata.captureDate)
            image.notes.push_back(ScanNote::noExifDate);
        m_images.push_back(std::move(image));
    }

    // Identical files must have equal sizes, so only files that share a size are read in full.
    // With sizes 100, 100 and 250 just the first two are hashed; the third keeps no digest.
    std::vector<SimilarityPair> hashExactCandidates() {
        if (cancelled())
            return {};
        std::unordered_map<std::int64_t, std::vector<std::int64_t>> bySize;
        // Empty files are left out: they all have the same content and would otherwise count as
        // copies of one another.
        for (const ScannedImage& image : m_images)
            if (image.metadata.fileSize >= 1)
                bySize[image.metadata.fileSize].push_back(image.id);
        std::vector<std::int64_t> candidates;
        for (auto& [size, ids] : bySize)
            if (ids.size() >= 2)
                candidates.insert(candidates.end(), ids.begin(), ids.end());
        // The map yields its groups in no defined order. Sorting by id makes the waves, and so
        // what is already hashed when a stop comes, independent of it.
        std::sort(candidates.begin(), candidates.end());

        const auto total = static_cast<std::int64_t>(candidates.size());
        report(ScanProgress::Phase::hashing, 0, total, "", 0);
        // Children get copies of the paths and write only their own slot.
        std::vector<std::string> urls;
        urls.reserve(candidates.size());
        for (std::int64_t id : candidates)
            urls.push_back(m_images[static_cast<std::size_t>(id)].url);
        std::vector<std::optional<std::string>> digests(candidates.size());
        std::int64_t handled = 0;
        inWaves(
            candidates.size(), m_width,
            [&](std::size_t i) {
                // A missing digest is also a finished item; the image then simply has no sha256
                // and takes no part in exclusionSet().
                digests[i] = FileHasher::sha256(urls[i], m_fs);
                return true;
            },
            [&](std::size_t start, std::size_t end) {
                for (std::size_t i = start; i < end; ++i)
                    m_images[static_cast<std::size_t>(candidates[i])].sha256 = std::move(digests[i]);
                handled += static_cast<std::int64_t>(end - start);
                report(ScanProgress::Phase::hashing, handled, total, "", rate(handled, m_started, m_now()));
            });
        // After a stop this works with the digests of the merged waves only.
        return PairBuilder::exactPairs(m_images);
    }

    // Of each group of byte-identical copies only the smallest id is compared visually.
    std::unordered_set<std::int64_t> exclusionSet() const {
        // The keys are views into the sha256 strings inside m_images, so the images must not
        // change while this map lives.
        std::unordered_map<std::string_view, std::int64_t> smallest;
        std::unordered_set<std::int64_t> excluded;
        for (const ScannedImage& image : m_images) { // id order: the first seen is the smallest
            if (!image.sha256)
                continue;
            // emplace() leaves an existing entry alone. If ids 2, 5 and 9 share a digest, 2 stays
            // in the map while 5 and 9 are excluded.
            auto [it, inserted] = smallest.emplace(*image.sha256, image.id);
            if (!inserted)
                excluded.insert(image.id);
        }
        return excluded;
    }

    // Covers every image, including the copies that exclusionSet() keeps out of the visual
    // comparison, because the final quality score is computed here for them as well.
    void fingerprintImages() {
        const auto total = static_cast<std::int64_t>(m_images.size());
        report(ScanProgress::Phase::perceptual, 0, total, "", 0);
        // Children get copies of what they work on and write only their own slot.
        std::vector<std::pair<std::int64_t, std::string>> work;
        work.reserve(m_images.size());
        for (const ScannedImage& image : m_images)
            work.emplace_back(image.id, image.url);
        std::vector<Fingerprint> prints(work.size());
        const bool useVision = m_options.useVision;
        std::int64_t handled = 0;
        // Each worker holds a decoded picture while it runs, so the narrower width also limits how
        // many are in memory at once.
        inWaves(
            work.size(), m_perceptualWidth,
            [&](std::size_t i) {
                std::optional<Fingerprint> print =
                    fingerprint(work[i].first, work[i].second, useVision, m_stop);
                // Only a stop gives an empty result here; a picture that could not be decoded
                // arrives as a fingerprint without hashes and is merged normally.
                if (!print)
                    return false;
                prints[i] = std::move(*print);
                return true;
            },
            [&](std::size_t start, std::size_t end) {
                for (std::size_t i = start; i < end; ++i)
                    apply(prints[i]);
                handled += static_cast<std::int64_t>(end - start);
                report(ScanProgress::Phase::perceptual, handled, total,
                       Paths::lastComponent(work[end - 1].second), rate(handled, m_started, m_now()));
            });
    }

    void apply(const Fingerprint& fp) {
        ScannedImage& image = m_images[static_cast<std::size_t>(fp.id)];
        image.hashes = fp.hashes;
        image.sharpness = fp.sharpness;
        image.faceQuality = fp.faceQuality;
        // The search keeps the note from being entered twice.
        if (!fp.hashes && std::find(image.notes.begin(), image.notes.end(), ScanNote::noPerceptualHash) ==
                              image.notes.end())
            image.notes.push_back(ScanNote::noPerceptualHash);
        // Has to come after the assignments above, so that the new score can take the measured
        // values into account.
        image.quality = QualityRanker::score(image, m_options.weights);
    }

    const ScanRequest& m_request;
    // A copy, unlike the request beside it, and const, so all phases work with the same settings.
    const ScanOptions m_options;
    const ProgressHandler& m_progress;
    std::stop_token m_stop;
    Clock m_now;
    FileAccess::FileSystem& m_fs;
    TimePoint m_started;
    int m_width = 2, m_perceptualWidth = 2;
    // Ids are positions: image i has id i, so results apply by id directly.
    std::vector<ScannedImage> m_images;
    // The first list starts with what the walk reported; the second collects unreadable files
    // during the metadata pass and is then appended and cleared.
    std::vector<SkippedFile> m_skipped, m_skippedFiles;
    UnreadableFolders m_unreadableFolders;
};

// An empty string counts as absent, just like a missing value.
bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The keepers and the images in no cluster, by id, at most as many as the
// options allow.
std::vector<const ScannedImage*> categorizeCandidates(const std::vector<ScannedImage>& images,
                                                      const std::vector<DuplicateCluster>& clusters,
                                                      const ScanOptions& options) {
    // With images 0 to 4 and one cluster of 1 and 3 whose keeper is 3, the candidates are 0, 2, 3
    // and 4; a limit of 2 leaves 0 and 2.
    std::unordered_set<std::int64_t> keepers, clustered;
    for (const DuplicateCluster& c : clusters) {
        keepers.insert(c.keeperID);
        clustered.insert(c.members.begin(), c.members.end());
    }
    // The pointers refer into the caller's vector, which must not be resized or moved from while
    // they are in use.
    std::vector<const ScannedImage*> candidates;
    for (const ScannedImage& image : images)
        if (keepers.count(image.id) || !clustered.count(image.id))
            candidates.push_back(&image);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ScannedImage* a, const ScannedImage* b) { return a->id < b->id; });
    // Without a limit nothing is cut; otherwise the highest ids drop out, which is why the sort
    // comes first.
    if (auto limit = options.aiLimit(); limit && static_cast<std::uint64_t>(*limit) < candidates.size())
        candidates.resize(static_cast<std::size_t>(*limit));
    return candidates;
}

// The provider's answer for one image's preview, or the description of why
// there is none: no preview could be made, or what the provider threw.
Result<AIClassification, std::string>
classifyImage(const ScannedImage& image, const IntelligenceProviding& provider, std::stop_token stop) {
    const auto jpeg = ImageDecoder::thumbnailJPEG(image.url, kPreviewSize, kPreviewQuality);
    if (!jpeg)
        return std::string(IntelligenceError::invalidResponse("Kein Vorschaubild lesbar").what());
    // The provider learns the pixel size and whether a camera make or model is recorded, but not
    // their text.
    ImageAIContext context{image.metadata.pixelWidth, image.metadata.pixelHeight,
                           present(image.metadata.cameraMake) || present(image.metadata.cameraModel)};
    // Turning the exception into text lets categorize() note the failure and go on with the next
    // image.
    try {
        return provider.classify(*jpeg, context, stop);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Each answer goes to its image, and a keeper's to its whole cluster; tags
// an image already has are kept.
void applyAnswers(std::vector<ScannedImage>& images, const std::vector<DuplicateCluster>& clusters,
                  const std::map<std::int64_t, AIClassification>& answers) {
    // Positions are looked up rather than derived from the id, since categorize() can be called
    // with images whose ids are not their positions.
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < images.size(); ++i)
        position.emplace(images[i].id, i);
    // Should an id occur in several clusters, the first cluster wins, as emplace() does not
    // overwrite.
    std::unordered_map<std::int64_t, const DuplicateCluster*> clusterOf;
    for (const DuplicateCluster& c : clusters)
        for (std::int64_t member : c.members)
            clusterOf.emplace(member, &c);
    for (const auto& [id, answer] : answers) {
        std::vector<std::int64_t> targets{id};
        // The member list contains the id itself, because clusterOf was built from the members;
        // replacing the single target therefore loses nothing. An answer for keeper 3 of the
        // cluster 1 and 3 reaches both images.
        if (auto it = clusterOf.find(id); it != clusterOf.end())
            targets = it->second->members;
        for (std::int64_t target : targets) {
            // Members without an image in the list are passed over.
            auto at = position.find(target);
            if (at == position.end())
                continue;
            ScannedImage& image = images[at->second];
            // The category is overwritten in any case, whereas tags are only filled in where there
            // are none.
            image.category = answer.category;
            if (image.tags.empty())
                image.tags = answer.tags;
        }
    }
}

} // namespace

// 1 processor gives 2, 6 give 6 and 16 give 8.
int waveWidth(int processorCount) {
    return std::min(std::max(processorCount, 2), 8);
}

// 3 processors give 2, 4 give 2, 6 give 3 and 16 give 4; from four processors on, the half is
// never below 2.
int perceptualWidth(int processorCount) {
    return processorCount < 4 ? 2 : waveWidth(processorCount) / 2;
}

ScanResult scan(const ScanRequest& request, const ProgressHandler& progress, std::stop_token stop,
                const Environment& environment) {
    return Scan(request, progress, std::move(stop), environment).run();
}

// Images and clusters are taken by value and returned in the same order and number; only category
// and tags of the images change. The answers are collected first and applied after the loop, so
// the candidate pointers stay valid throughout.
CategorizeOutcome categorize(std::vector<ScannedImage> images, std::vector<DuplicateCluster> clusters,
                             const IntelligenceProviding& provider, const ScanOptions& options,
                             std::chrono::steady_clock::time_point started, const ProgressHandler& progress,
                             std::stop_token stop, const Clock& now) {
    const Clock clock = now ? now : Clock([] { return std::chrono::steady_clock::now(); });
    auto report = [&](std::int64_t processed, std::int64_t total, std::string file, double perSecond) {
        if (progress)
            progress(ScanProgress{ScanProgress::Phase::categorizing, processed, total, std::move(file),
                                  perSecond, 0, 0});
    };

    const std::vector<const ScannedImage*> candidates = categorizeCandidates(images, clusters, options);
    const auto total = static_cast<std::int64_t>(candidates.size());
    // Sent even when there are no candidates, so the phase announces itself with a total of 0.
    report(0, total, "", 0);

    std::map<std::int64_t, AIClassification> answers;
    std::vector<std::string> failures;
    std::int64_t k = 0;
    for (const ScannedImage* image : candidates) {
        // Leaves the loop but not the function: answers received before the stop are still applied
        // below.
        if (stop.stop_requested())
            break;
        // Counts successes and failures alike, so progress reaches the total even if every request
        // fails.
        ++k;
        const std::string name = Paths::lastComponent(image->url);
        auto answer = classifyImage(*image, provider, stop);
        if (answer)
            answers[image->id] = std::move(*answer);
        else if (failures.size() < kMaxFailureLines)
            failures.push_back(name + ": " + answer.status());
        report(k, total, name, rate(k, started, clock()));
    }

    // The candidate pointers are no longer used from here on, which is what permits changing the
    // images and then moving them out.
    if (!answers.empty())
        applyAnswers(images, clusters, answers);
    return CategorizeOutcome{std::move(images), std::move(clusters), std::move(failures)};
}

} // namespace kestrava::ScanPipeline
