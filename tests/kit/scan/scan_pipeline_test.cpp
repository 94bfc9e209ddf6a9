// The scan on generated libraries: batches, categories, pairs, clusters, progress and cancelling.
#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/ImageAccess.hpp"
#include "kit/scan/ScanPipeline.hpp"
#include "support/ImageFixtures.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

using namespace kestrava;
using Phase = ScanProgress::Phase;
using test::TempDir;

namespace {

// A flat, comparable copy of one progress call. The rate is left out, so the defaulted == can
// match whole report lists however long a scan takes; Recorder keeps the rates in a vector of
// their own.
struct Report {
    Phase phase;
    std::int64_t processed, total;
    std::string file;
    std::int64_t exact, similar;
    bool operator==(const Report&) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed comparison with it, for example as
// a phase, then 4/5 'e.jpg' 0/0, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << r.phase.rawValue() << " " << r.processed << "/" << r.total << " '" << r.file << "' "
              << r.exact << "/" << r.similar;
}

// Collects progress calls in order; reports[i] and rates[i] come from the same call and must be
// appended together. Nothing is locked, so the handler relies on being called by one thread at a
// time.
struct Recorder {
    std::vector<Report> reports;
    std::vector<double> rates;
    // The handler captures this, so the recorder has to stay in place and outlive the scan it is
    // given to.
    ScanPipeline::ProgressHandler handler() {
        return [this](const ScanProgress& p) {
            reports.push_back({p.phase, p.processed, p.total, p.currentFile, p.exactCount, p.similarCount});
            rates.push_back(p.imagesPerSecond);
        };
    }
};

// The clock returns one captured instant for ever, so elapsed time is zero and the reported rate
// stays 0. The processor count is passed in rather than taken from the machine, which makes the
// wave sizes, and with them the report lists, predictable.
ScanPipeline::Environment fixedClock(int processors) {
    const auto t = std::chrono::steady_clock::now();
    return {processors, [t] { return t; }};
}

ScanRequest requestFor(const std::string& folder) {
    ScanRequest request;
    request.sources = {ScanSource(folder, true)};
    request.options.useVision = false;
    return request;
}

// a.jpg and b.jpg are byte-identical, c.jpg is a half-size copy of a, d.jpg
// another picture, e.jpg not an image at all.
class SmallLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        const Picture a = test::blockPicture(400, 300, 1);
        test::writeJpeg(dir / "a.jpg", a);
        test::writeJpeg(dir / "b.jpg", a);
        // The thumbnail is decoded from the file on disk, so a.jpg must be written first. If
        // decoding fails, the fatal assertion leaves SetUp and GoogleTest skips the test body.
        auto half = ImageDecoder::thumbnail(dir / "a.jpg", 200);
        ASSERT_TRUE(half.has_value());
        test::writeJpeg(dir / "c.jpg", *half);
        test::writeJpeg(dir / "sub/d.jpg", test::blockPicture(400, 300, 7));
        test::writeFile(dir / "e.jpg", "not a photo");
    }
    TempDir dir;
};

// 24 small pictures p00.jpg … p23.jpg; p01.jpg is one flat grey.
class ManyPictures : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 24; ++i) {
            // Each picture gets its own seed, 100 to 123, so that the block patterns differ.
            Picture p = test::blockPicture(64, 48, 100 + i);
            if (i == 1)
                std::fill(p.rgba.begin(), p.rgba.end(), 128);
            // The two-digit padding makes name order equal number order (p02 before p10), which
            // lets the tests take images[i] for picture i. A name needs 8 bytes with its
            // terminator.
            char name[16];
            std::snprintf(name, sizeof name, "p%02d.jpg", i);
            test::writeJpeg(dir / name, p);
        }
    }
    ScanRequest request() const {
        ScanRequest r = requestFor(dir.str());
        r.options.detectExact = false; // random sizes would make the hashing reports vary
        return r;
    }
    TempDir dir;
};

} // namespace

// Pins the two helpers that split work into waves; the report lists expected further down are
// derived from these widths.
TEST(ScanPipeline, BatchAndWidths) {
    const std::vector<int> five{1, 2, 3, 4, 5};
    EXPECT_EQ(ScanPipeline::batch(five, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(ScanPipeline::batch(five, 5).size(), 1u);
    EXPECT_EQ(ScanPipeline::batch(five, 9).size(), 1u);
    // A size of zero or below means one batch with everything in it, not an error and not an
    // endless split.
    EXPECT_EQ(ScanPipeline::batch(five, 0), (std::vector<std::vector<int>>{five}));
    EXPECT_EQ(ScanPipeline::batch(five, -1), (std::vector<std::vector<int>>{five}));
    // No input gives no batches at all, rather than a single empty one.
    EXPECT_TRUE(ScanPipeline::batch(std::vector<int>{}, 3).empty());
    // Columns are processors, wave width, fingerprint width. The rows fit the processor count held
    // between 2 and 8, and half of it, rounded down, held between 2 and 4: 7 processors give 7 and
    // 3, while 32 give 8 and 4.
    const int widths[][3] = {{1, 2, 2}, {2, 2, 2}, {3, 3, 2}, {4, 4, 2}, {5, 5, 2},
                             {6, 6, 3}, {7, 7, 3}, {8, 8, 4}, {32, 8, 4}};
    for (const auto& w : widths) {
        EXPECT_EQ(ScanPipeline::waveWidth(w[0]), w[1]) << w[0];
        EXPECT_EQ(ScanPipeline::perceptualWidth(w[0]), w[2]) << w[0];
    }
}

// With no sources the phases are still announced once each, with zero totals. Hashing is the
// exception: it drops out of the sequence when exact detection is off.
TEST(ScanPipeline, EmptyScanReports) {
    for (bool exact : {true, false}) {
        Recorder rec;
        ScanRequest request;
        request.options.detectExact = exact;
        ScanResult result = ScanPipeline::scan(request, rec.handler(), {}, fixedClock(4));
        std::vector<Report> want = {{Phase::indexing, 0, 0, "", 0, 0}, {Phase::metadata, 0, 0, "", 0, 0}};
        if (exact)
            want.push_back({Phase::hashing, 0, 0, "", 0, 0});
        want.push_back({Phase::perceptual, 0, 0, "", 0, 0});
        want.push_back({Phase::matching, 0, 0, "", 0, 0});
        want.push_back({Phase::done, 0, 0, "", 0, 0});
        EXPECT_EQ(rec.reports, want) << "exact " << exact;
        EXPECT_TRUE(result.images.empty());
        EXPECT_TRUE(result.scannedRoots.empty());
    }
}

TEST_F(SmallLibrary, EndToEnd) {
    Recorder rec;
    ScanRequest request = requestFor(dir.str());
    ScanResult result = ScanPipeline::scan(request, rec.handler(), {}, fixedClock(4));

    // Five files lead to four images, because e.jpg goes to the skipped list instead.
    ASSERT_EQ(result.images.size(), 4u);
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "sub/d.jpg"};
    for (std::size_t i = 0; i < 4; ++i) {
        // Ids are the positions in the result, without a gap for the skipped file; later checks on
        // pairs and clusters use them as indexes.
        EXPECT_EQ(result.images[i].id, static_cast<std::int64_t>(i));
        EXPECT_EQ(result.images[i].relativePath, names[i]);
        // The generated JPEGs carry no capture date, so this note is expected on each image and is
        // no sign of trouble.
        EXPECT_EQ(result.images[i].notes, std::vector<ScanNote>{ScanNote::noExifDate});
        EXPECT_TRUE(result.images[i].hashes.has_value());
        EXPECT_TRUE(result.images[i].quality.sharpness.has_value());
        // requestFor turns Vision off, so no face rating may appear.
        EXPECT_FALSE(result.images[i].quality.faceQuality.has_value());
    }
    // Only a and b share a size, so only they are digested.
    EXPECT_TRUE(result.images[0].sha256 && result.images[1].sha256);
    EXPECT_EQ(*result.images[0].sha256, *result.images[1].sha256);
    EXPECT_FALSE(result.images[2].sha256 || result.images[3].sha256);

    ASSERT_GE(result.pairs.size(), 2u);
    // The exact pair comes first, with the full score of 100; the visual pairs follow it.
    EXPECT_EQ(result.pairs[0], SimilarityPair(0, 1, 100, true));
    // b is excluded from visual matching: no visual pair names it.
    for (std::size_t i = 1; i < result.pairs.size(); ++i) {
        EXPECT_FALSE(result.pairs[i].exact);
        EXPECT_NE(result.pairs[i].a, 1);
        EXPECT_NE(result.pairs[i].b, 1);
    }
    ASSERT_EQ(result.clusters.size(), 1u);
    auto members = result.clusters[0].members;
    // Sorted first because the check is about who belongs to the cluster, not about the order of
    // its members.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::int64_t>{0, 1, 2}));
    // The two flags differ here: a and b are byte-identical, but c joins by likeness alone, so the
    // cluster contains an exact pair without being exact as a whole.
    EXPECT_TRUE(result.clusters[0].hasExactPair);
    EXPECT_FALSE(result.clusters[0].isExact);

    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].url, dir / "e.jpg");
    // The escapes are the UTF-8 bytes of an en dash. The space after them matters: without it the
    // F of the next word would be read as another hex digit.
    EXPECT_EQ(result.skipped[0].reason, "Nicht lesbar \xE2\x80\x93 Format oder Rechte");
    EXPECT_EQ(result.scannedRoots, std::vector<std::string>{dir.str()});

    // 5 files in waves of 4; 2 hash candidates; 4 images in fingerprint waves of 2.
    const std::vector<Report> want = {
        {Phase::indexing, 0, 0, "", 0, 0},
        {Phase::metadata, 0, 5, "", 0, 0},
        {Phase::metadata, 4, 5, "e.jpg", 0, 0},
        {Phase::metadata, 5, 5, "d.jpg", 0, 0},
        {Phase::hashing, 0, 2, "", 0, 0},
        {Phase::hashing, 2, 2, "", 0, 0},
        {Phase::perceptual, 0, 4, "", 0, 0},
        {Phase::perceptual, 2, 4, "b.jpg", 0, 0},
        {Phase::perceptual, 4, 4, "d.jpg", 0, 0},
        {Phase::matching, 4, 4, "", 1, 0},
        {Phase::done, 4, 4, "", 0, 3},
    };
    // The metadata total counts files (5), later totals count readable images (4). Each report
    // names the last file of its wave without its folder, so e.jpg at 4 of 5 shows that sub/d.jpg
    // is read last. The closing counts change meaning: matching shows the one exact pair, while
    // done shows 0 and 3, in line with one cluster of three that is not exact.
    EXPECT_EQ(rec.reports, want);
    for (double r : rec.rates)
        EXPECT_EQ(r, 0); // the injected clock never moves past 0.2 s
}

// One, three and eight processors give metadata waves of 2, 3 and 8 files, so the five files are
// cut differently each time. Ids, pairs, clusters and skipped files must not depend on those cuts
// or on which worker finishes first.
TEST_F(SmallLibrary, SameResultWhateverTheProcessorCount) {
    ScanRequest request = requestFor(dir.str());
    const ScanResult one = ScanPipeline::scan(request, {}, {}, fixedClock(1));
    for (int processors : {3, 8}) {
        const ScanResult other = ScanPipeline::scan(request, {}, {}, fixedClock(processors));
        EXPECT_EQ(other.images, one.images) << processors;
        EXPECT_EQ(other.pairs, one.pairs) << processors;
        EXPECT_EQ(other.clusters, one.clusters) << processors;
        EXPECT_EQ(other.skipped, one.skipped) << processors;
    }
}

// Without digests, a and b can be paired only by their look, so even this byte-identical pair must
// not be marked exact.
TEST_F(SmallLibrary, ExactDetectionOff) {
    ScanRequest request = requestFor(dir.str());
    request.options.detectExact = false;
    Recorder rec;
    ScanResult result = ScanPipeline::scan(request, rec.handler(), {}, fixedClock(4));
    for (const auto& r : rec.reports)
        EXPECT_NE(r.phase, Phase::hashing);
    for (const auto& image : result.images)
        EXPECT_FALSE(image.sha256.has_value());
    for (const auto& pair : result.pairs)
        EXPECT_FALSE(pair.exact);
}

// Stops the scan from inside its own progress handler, at one chosen report per row, and checks
// how much of the work is kept.
TEST_F(SmallLibrary, Cancellation) {
    struct Row {
        const char* name;
        // The stop is requested at the report that has both this phase and this processed count.
        Phase cancelAt;
        std::int64_t atProcessed;
        std::size_t images;
        // Whether image 0, which is in the first wave of each phase, has its digest and its
        // fingerprints.
        bool digests, hashes;
        std::size_t pairs;
    };
    // Cancelling at a report lets the running wave finish; the rest is skipped.
    const Row rows[] = {
        {"before metadata", Phase::metadata, 0, 0, false, false, 0},
        {"after first metadata wave", Phase::metadata, 4, 3, false, false, 0},
        {"at hashing start", Phase::hashing, 0, 4, false, false, 0},
        {"after hashing", Phase::hashing, 2, 4, true, false, 1},
        {"after first fingerprint wave", Phase::perceptual, 2, 4, true, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::stop_source source;
        Recorder rec;
        auto inner = rec.handler();
        ScanResult result = ScanPipeline::scan(
            requestFor(dir.str()),
            [&](const ScanProgress& p) {
                // Recorded before the stop is requested, so the triggering report itself is in the
                // list.
                inner(p);
                if (p.phase == row.cancelAt && p.processed == row.atProcessed)
                    source.request_stop();
            },
            source.get_token(), fixedClock(4));
        EXPECT_EQ(result.images.size(), row.images);
        // The emptiness test comes first because the first row yields no images, and images[0]
        // must not be touched then.
        EXPECT_EQ(!result.images.empty() && result.images[0].sha256.has_value(), row.digests);
        EXPECT_EQ(!result.images.empty() && result.images[0].hashes.has_value(), row.hashes);
        EXPECT_EQ(result.pairs.size(), row.pairs); // no visual pairs after a cancellation
        for (const auto& image : result.images) {
            // An image that was never fingerprinted must not look like one whose fingerprinting
            // failed: noPerceptualHash may not appear in its notes.
            if (!image.hashes) {
                EXPECT_EQ(image.notes, std::vector<ScanNote>{ScanNote::noExifDate});
            }
        }
        ASSERT_GE(rec.reports.size(), 2u);
        // A cancelled scan still closes with matching and done, so a listener can rely on done as
        // the end.
        EXPECT_EQ(rec.reports[rec.reports.size() - 2].phase, Phase::matching);
        EXPECT_EQ(rec.reports.back().phase, Phase::done);
    }
}

// Notes are appended in phase order, metadata before fingerprints. The flat grey picture yields no
// usable hash, yet its sharpness is still measured and passed on to the quality values.
TEST_F(ManyPictures, FlatPictureNotesFollowTheMissingDate) {
    const ScanResult result = ScanPipeline::scan(request(), {}, {}, fixedClock(4));
    ASSERT_EQ(result.images.size(), 24u);
    EXPECT_EQ(result.images[1].notes,
              (std::vector<ScanNote>{ScanNote::noExifDate, ScanNote::noPerceptualHash}));
    EXPECT_FALSE(result.images[1].hashes.has_value());
    EXPECT_TRUE(result.images[1].sharpness.has_value());
    EXPECT_EQ(result.images[1].quality.sharpness, result.images[1].sharpness);
}

TEST_F(ManyPictures, RateCountsFromTheScanStartOnlyAfterTwoTenthsOfASecond) {
    for (double later : {0.2, 0.4}) {
        SCOPED_TRACE(later);
        // The first reading is the start instant; every later one is `later` seconds on.
        const auto t0 = std::chrono::steady_clock::now();
        // Shared through a pointer because the lambda captures by value: copies of the clock must
        // go on with one count, or each would take its own first reading for the start. The count
        // is a plain int, so the clock must not be read by two threads at once.
        auto calls = std::make_shared<int>(0);
        ScanPipeline::Environment env{
            8, [=] {
                return (*calls)++ == 0 ? t0
                                       : t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(later));
            }};
        Recorder rec;
        ScanPipeline::scan(request(), rec.handler(), {}, env);
        ASSERT_EQ(rec.reports.size(), rec.rates.size());
        for (std::size_t i = 0; i < rec.reports.size(); ++i) {
            const Report& r = rec.reports[i];
            // Rates are expected only where images are being worked through. The opening report of
            // a phase has processed 0, and matching and done report 0 although their processed
            // count is 24.
            const bool counted =
                (r.phase == Phase::metadata || r.phase == Phase::perceptual) && r.processed > 0;
            // The limit itself does not count: at exactly 0.2 s the rate is still 0. At 0.4 s the
            // first metadata wave gives 8 / 0.4 = 20 images per second and the first fingerprint
            // wave 4 / 0.4 = 10. Both are measured from the start of the scan, not of the phase.
            const double want = counted && later > 0.2 ? static_cast<double>(r.processed) / later : 0;
            EXPECT_DOUBLE_EQ(rec.rates[i], want) << r;
        }
    }
}

// Fingerprint workers may run ahead of the wave being merged; a cancellation
// must still leave exactly the finished waves, as strict waves would.
TEST_F(ManyPictures, CancelDuringFingerprintsKeepsOnlyFinishedWaves) {
    // An uncancelled run serves as the reference. It uses eight processors for all three
    // comparisons, which holds because results do not depend on the width.
    const ScanResult full = ScanPipeline::scan(request(), {}, {}, fixedClock(8));
    ASSERT_EQ(full.images.size(), 24u);
    for (int processors : {1, 3, 8}) {
        SCOPED_TRACE(processors);
        std::stop_source source;
        Recorder rec;
        auto inner = rec.handler();
        const ScanResult result = ScanPipeline::scan(
            request(),
            [&](const ScanProgress& p) {
                inner(p);
                // Four is a wave boundary for each count tried: one and three processors
                // fingerprint in waves of 2, eight in waves of 4. So the same four images are
                // finished in each round.
                if (p.phase == Phase::perceptual && p.processed == 4) {
                    // Give the workers time to run well past the merged waves.
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    source.request_stop();
                }
            },
            source.get_token(), fixedClock(processors));
        ASSERT_EQ(result.images.size(), 24u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(result.images[i], full.images[i]) << i;
        for (std::size_t i = 4; i < 24; ++i) {
            // Fingerprints that workers computed beyond the merged waves must be thrown away
            // completely, sharpness included; otherwise the result would depend on thread timing.
            EXPECT_FALSE(result.images[i].hashes || result.images[i].sharpness ||
                         result.images[i].quality.sharpness)
                << i;
            EXPECT_EQ(result.images[i].notes, std::vector<ScanNote>{ScanNote::noExifDate}) << i;
        }
        EXPECT_TRUE(result.pairs.empty());
        EXPECT_TRUE(result.clusters.empty());
        // The list is compared for one width only, as the wave boundaries in it move with the
        // processor count. Matching still reports 24 of 24, although just four images were
        // fingerprinted.
        if (processors == 8) {
            const std::vector<Report> want = {
                {Phase::indexing, 0, 0, "", 0, 0},
                {Phase::metadata, 0, 24, "", 0, 0},
                {Phase::metadata, 8, 24, "p07.jpg", 0, 0},
                {Phase::metadata, 16, 24, "p15.jpg", 0, 0},
                {Phase::metadata, 24, 24, "p23.jpg", 0, 0},
                {Phase::perceptual, 0, 24, "", 0, 0},
                {Phase::perceptual, 4, 24, "p03.jpg", 0, 0},
                {Phase::matching, 24, 24, "", 0, 0},
                {Phase::done, 24, 24, "", 0, 0},
            };
            EXPECT_EQ(rec.reports, want);
        }
    }
}

namespace {

// The live file system, but every file opened once armed waits at the door
// until the test admits it: a file at the door belongs to an item that is
// under way already.
class HeldOpens {
  public:
    // The hook runs on the scan's worker threads and returns 0 to let the operation proceed. It
    // holds a pointer to this object, so the scan must be joined before the object goes away.
    HeldOpens()
        : fs(FileAccess::real(),
             [this](FileAccess::Operation op, const std::string& path, const std::string&) {
                 // Files opened while unarmed pass straight through and are not counted as
                 // arrivals.
                 if (op == FileAccess::Operation::openFile && armed)
                     hold(path);
                 return 0;
             }) {}

    // Waits until `n` files came to the door (false when they never do).
    bool waitForArrivals(std::size_t n) {
        // The time limit turns a scan that never gets this far into a failed check instead of a
        // test that hangs.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_arrivals.size() >= n; });
    }
    // The first `n` arrivals may go on.
    void admit(std::size_t n) {
        // Sets a total, it does not add: admit(1) followed by admit(2) lets two files through, not
        // three.
        std::lock_guard lock(m_mutex);
        m_admitted = n;
        m_changed.notify_all();
    }
    // The largest possible count also lets through files that arrive later, so no worker can be
    // left waiting.
    void admitAll() { admit(std::numeric_limits<std::size_t>::max()); }
    std::size_t arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals.size();
    }

    // Atomic because it may be set from the progress handler while workers read it.
    std::atomic<bool> armed{false};
    FileAccess::FaultInjectingFileSystem fs;

  private:
    void hold(const std::string& path) {
        std::unique_lock lock(m_mutex);
        // The ticket is the zero-based place in the order of arrival, taken under the lock: after
        // admit(1) only ticket 0 passes. The arrival is announced before waiting, or
        // waitForArrivals would never see a file that is still held.
        const std::size_t ticket = m_arrivals.size();
        m_arrivals.push_back(path);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return ticket < m_admitted; });
    }

    std::mutex m_mutex;
    // Shared by the test waiting for arrivals and the workers waiting for admission. Hence
    // notify_all: a single wake-up could reach the wrong kind of waiter and be lost.
    std::condition_variable m_changed;
    std::vector<std::string> m_arrivals;
    std::size_t m_admitted = 0;
};

} // namespace

// A stop in the middle of a wave starts no further file: the files in hand
// finish, and the cut wave is dropped as if it had never started.
TEST(ScanPipeline, AStopDuringAWaveStartsNoFurtherFile) {
    TempDir dir;
    // Twelve copies of one picture: each is read for its metadata and, all
    // being of one size, hashed.
    test::writeJpeg(dir / "p10.jpg", test::blockPicture(64, 48, 5));
    for (int i = 11; i < 22; ++i)
        test::writeFile(dir / ("p" + std::to_string(i) + ".jpg"), test::readFile(dir / "p10.jpg"));
    struct Row {
        Phase phase;
        std::size_t images, digests;
    };
    // Two processors mean waves of two. Three files are opened in each row: the first two complete
    // a wave and are kept, the third belongs to the next wave and is dropped though it was read.
    // That leaves 2 images in the metadata row, and 2 digests among 12 images in the hashing row.
    for (const Row row : {Row{Phase::metadata, 2, 0}, Row{Phase::hashing, 12, 2}}) {
        SCOPED_TRACE(row.phase.rawValue());
        HeldOpens held;
        // The metadata row holds files from the start. The hashing row arms the door only at the
        // opening report of hashing, so that the metadata reads before it go through.
        held.armed = row.phase == Phase::metadata;
        std::stop_source source;
        Recorder rec;
        auto inner = rec.handler();
        ScanPipeline::Environment environment = fixedClock(2); // two workers
        environment.fileSystem = &held.fs;
        ScanResult result;
        // The scan needs its own thread because it blocks while files are held and this thread has
        // to admit them. Until the join the checks are EXPECT, not ASSERT: returning early would
        // destroy a joinable thread and end the whole program.
        std::thread scan([&] {
            result = ScanPipeline::scan(
                requestFor(dir.str()),
                [&](const ScanProgress& p) {
                    inner(p);
                    if (p.phase == Phase::hashing && p.processed == 0 && row.phase == Phase::hashing)
                        held.armed = true;
                },
                source.get_token(), environment);
        });
        // Each worker holds a file at the door; one goes on, and its worker
        // comes back with the next file.
        EXPECT_TRUE(held.waitForArrivals(2));
        held.admit(1);
        EXPECT_TRUE(held.waitForArrivals(3));
        // Both workers are inside their files now: those two finish, nothing else starts.
        source.request_stop();
        // Must follow the stop request. The other way round, a released worker could fetch another
        // file before seeing the stop, and the count of three would no longer hold.
        held.admitAll();
        scan.join();
        EXPECT_EQ(held.arrivals(), 3u);
        EXPECT_EQ(result.images.size(), row.images);
        EXPECT_EQ(std::count_if(result.images.begin(), result.images.end(),
                                [](const ScannedImage& image) { return image.sha256.has_value(); }),
                  static_cast<std::ptrdiff_t>(row.digests));
        ASSERT_GE(rec.reports.size(), 2u);
        EXPECT_EQ(rec.reports[rec.reports.size() - 2].phase, Phase::matching);
        EXPECT_EQ(rec.reports.back().phase, Phase::done);
    }
}

namespace {

// Answers each request with the same landscape category and two tags, or fails each one when
// failAll is set, and records what it was sent.
class FakeProvider : public IntelligenceProviding {
  public:
    std::string displayName() const override { return "Fake"; }
    bool isLocal() const override { return true; }
    AIClassification classify(std::span<const std::uint8_t> jpeg, const ImageAIContext& context,
                              std::stop_token) const override {
        // classify is const and may be entered by several threads, so the mutex and the record are
        // mutable and the lock covers both. The bytes are copied because the span only borrows
        // them.
        std::lock_guard lock(mutex);
        calls.push_back({std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()), context});
        // Thrown after recording, so failed requests count in calls as well.
        if (failAll)
            throw IntelligenceError::invalidResponse("kaputt");
        return {ImageCategory::landscape, 0.9, {"berg", "see"}, "Fake"};
    }
    std::string testConnection(std::stop_token) const override { return "ok"; }

    bool failAll = false;
    mutable std::mutex mutex;
    mutable std::vector<std::pair<std::vector<std::uint8_t>, ImageAIContext>> calls;
};

// What the metadata reader finds in the pictures of the categorizing tests.
const ImageMetadata kCategorized{.pixelWidth = 1600, .pixelHeight = 1200, .cameraModel = "Modell"};

} // namespace

TEST(Categorize, CandidatesLimitAndPropagation) {
    TempDir dir;
    test::writeJpeg(dir / "big.jpg", test::blockPicture(1600, 1200, 3));
    std::vector<ScannedImage> images;
    for (int i = 0; i < 5; ++i)
        images.push_back(test::scannedImage({.id = i, .url = dir / "big.jpg", .metadata = kCategorized}));
    // Image 1 already has a tag, which shows that an answer passed on to a cluster member fills
    // empty tags but does not overwrite existing ones.
    images[1].tags = {"alt"};
    // Cluster {2 keeper, 0, 1}; images 3 and 4 stand alone.
    std::vector<DuplicateCluster> clusters = {DuplicateCluster(0, {2, 0, 1}, 2, 95, false, false, false)};
    FakeProvider provider;
    ScanOptions options;
    options.aiMaxImages = 2;
    Recorder rec;
    auto outcome = ScanPipeline::categorize(images, clusters, provider, options,
                                            std::chrono::steady_clock::now(), rec.handler());
    // Candidates in id order are 2, 3, 4; the limit keeps 2 and 3.
    ASSERT_EQ(provider.calls.size(), 2u);
    // The total is the number left after the limit, 2, not the 3 candidates.
    EXPECT_EQ(rec.reports.front(), (Report{Phase::categorizing, 0, 2, "", 0, 0}));
    EXPECT_EQ(rec.reports.back(), (Report{Phase::categorizing, 2, 2, "big.jpg", 0, 0}));
    EXPECT_EQ(outcome.images[0].category, ImageCategory::landscape);
    EXPECT_EQ(outcome.images[0].tags, (std::vector<std::string>{"berg", "see"}));
    EXPECT_EQ(outcome.images[1].tags, std::vector<std::string>{"alt"}); // kept, category replaced
    EXPECT_EQ(outcome.images[1].category, ImageCategory::landscape);
    // Image 4 is the candidate cut off by the limit, and it has no cluster from which it could
    // inherit an answer.
    EXPECT_FALSE(outcome.images[4].category.has_value());
    EXPECT_TRUE(outcome.failures.empty());

    // The preview is a clean JPEG of at most 640 pixels; the context is the full image's.
    const auto& [jpeg, context] = provider.calls[0];
    EXPECT_EQ(context, (ImageAIContext{1600, 1200, true}));
    const std::string bytes(jpeg.begin(), jpeg.end());
    EXPECT_EQ(bytes.find("Exif"), std::string::npos);
    TempDir out;
    // The preview exists only in memory, while ImageAccess reads from a path, so it is written out
    // to be measured. The 1600 by 1200 original shrinks to a longer side of 640, though the
    // context keeps the full size.
    test::writeFile(out / "p.jpg", bytes);
    auto props = ImageAccess::properties(out / "p.jpg");
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(std::max(*props->pixelWidth, *props->pixelHeight), 640);
}

TEST(Categorize, FailureLinesAndUnreadablePreview) {
    TempDir dir;
    test::writeFile(dir / "broken.jpg", "nope");
    test::writeJpeg(dir / "ok.jpg", test::blockPicture(64, 48, 2));
    std::vector<ScannedImage> images = {
        test::scannedImage({.url = dir / "broken.jpg", .metadata = kCategorized})};
    for (int i = 1; i < 6; ++i)
        images.push_back(test::scannedImage({.id = i, .url = dir / "ok.jpg", .metadata = kCategorized}));
    FakeProvider provider;
    provider.failAll = true;
    ScanOptions options;
    Recorder rec;
    auto outcome = ScanPipeline::categorize(images, {}, provider, options, std::chrono::steady_clock::now(),
                                            rec.handler());
    EXPECT_EQ(provider.calls.size(), 5u); // the unreadable preview never reaches the provider
    // Six images fail, one for its preview and five at the provider, but only five lines are kept.
    // The sixth failure still counts as processed.
    ASSERT_EQ(outcome.failures.size(), 5u);
    EXPECT_EQ(outcome.failures[0], "broken.jpg: Antwort nicht lesbar: Kein Vorschaubild lesbar");
    EXPECT_EQ(outcome.failures[1], "ok.jpg: Antwort nicht lesbar: kaputt");
    EXPECT_EQ(rec.reports.back().processed, 6);
    // A failed request leaves its image exactly as it was.
    EXPECT_EQ(outcome.images, images);
}

TEST(Categorize, ZeroLimitAndCancelled) {
    FakeProvider provider;
    std::vector<ScannedImage> images = {
        test::scannedImage({.url = "/nirgends.jpg", .metadata = kCategorized})};
    ScanOptions options;
    // A negative limit acts like zero: the phase opens with a total of 0 and nothing is sent.
    options.aiMaxImages = -3;
    Recorder rec;
    auto outcome = ScanPipeline::categorize(images, {}, provider, options, std::chrono::steady_clock::now(),
                                            rec.handler());
    EXPECT_EQ(rec.reports, (std::vector<Report>{{Phase::categorizing, 0, 0, "", 0, 0}}));
    EXPECT_EQ(outcome.images, images);

    std::stop_source stopped;
    // Stopped before the call, the phase still reports its opening with the one candidate, then
    // ends without reading the file or asking the provider.
    stopped.request_stop();
    options.aiMaxImages = 10;
    Recorder rec2;
    ScanPipeline::categorize(images, {}, provider, options, std::chrono::steady_clock::now(), rec2.handler(),
                             stopped.get_token());
    EXPECT_EQ(rec2.reports, (std::vector<Report>{{Phase::categorizing, 0, 1, "", 0, 0}}));
    EXPECT_TRUE(provider.calls.empty());
}

// Categorizing has its place between matching and done and is announced even when there is nothing
// to categorize.
TEST(Categorize, EnteredByAnEmptyScanWithAIOn) {
    ScanRequest request;
    request.options.aiEnabled = true;
    request.intelligence = std::make_shared<FakeProvider>();
    Recorder rec;
    ScanPipeline::scan(request, rec.handler(), {}, fixedClock(2));
    ASSERT_GE(rec.reports.size(), 3u);
    EXPECT_EQ(rec.reports[rec.reports.size() - 3].phase, Phase::matching);
    EXPECT_EQ(rec.reports[rec.reports.size() - 2], (Report{Phase::categorizing, 0, 0, "", 0, 0}));
    EXPECT_EQ(rec.reports.back().phase, Phase::done);
}

// The candidates are keeper 1 and the single image 2. The stop comes with the report for image 1,
// so image 2 is never sent, but the answer already received must still reach image 0; otherwise a
// cluster would be left half categorized.
TEST(Categorize, CancelledAfterAnAnswerStillServesTheWholeCluster) {
    TempDir dir;
    test::writeJpeg(dir / "x.jpg", test::blockPicture(64, 48, 5));
    std::vector<ScannedImage> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(test::scannedImage({.id = i, .url = dir / "x.jpg", .metadata = kCategorized}));
    // Cluster {1 keeper, 0}; image 2 stands alone.
    std::vector<DuplicateCluster> clusters = {DuplicateCluster(0, {1, 0}, 1, 95, false, false, false)};
    FakeProvider provider;
    ScanOptions options;
    std::stop_source source;
    Recorder rec;
    auto inner = rec.handler();
    auto outcome = ScanPipeline::categorize(
        images, clusters, provider, options, std::chrono::steady_clock::now(),
        [&](const ScanProgress& p) {
            inner(p);
            if (p.processed == 1)
                source.request_stop();
        },
        source.get_token());
    EXPECT_EQ(provider.calls.size(), 1u);
    // After the stop no further report follows, so the list ends at 1 of 2.
    EXPECT_EQ(rec.reports, (std::vector<Report>{{Phase::categorizing, 0, 2, "", 0, 0},
                                                {Phase::categorizing, 1, 2, "x.jpg", 0, 0}}));
    EXPECT_EQ(outcome.images[0].category, ImageCategory::landscape);
    EXPECT_EQ(outcome.images[1].category, ImageCategory::landscape);
    EXPECT_FALSE(outcome.images[2].category.has_value());
    EXPECT_TRUE(outcome.failures.empty());
}
