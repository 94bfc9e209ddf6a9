// The scan records: progress, notes, the result's derived values, pairs and clusters, JSON forms and sources.
#include "kit/records/ScanModels.hpp"

#include "support/Records.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrava;
using Phase = ScanProgress::Phase;

TEST(ScanProgress, FractionsLabelsAndRemainingTime) {
    // fraction is the progress within the phase, overall the position on the bar for the whole
    // scan, and remaining the estimate in seconds, absent where none can be given.
    struct Case {
        Phase phase;
        std::int64_t processed, total;
        double ips;
        double fraction, overall;
        std::optional<double> remaining;
        std::string_view stepLabel;
    };
    const std::string_view p1 = "Phase 1/3: Metadaten & Fingerabdr\u00fccke";
    // Each phase has its own stretch of the bar: metadata 0.05 to 0.40, hashing to 0.55,
    // perceptual to 0.85, categorizing 0.92 to 1. Metadata at 50 of 100 gives 0.05 + 0.5 × 0.35 =
    // 0.225. The fraction is held within 0 and 1, so 12 of 10 counts as 1, and a total of 0 or
    // less gives 0. Hashing with 20 files left at 2 per second needs 10 seconds; a rate of 0.5, or
    // nothing left to do, gives no estimate.
    const Case cases[] = {
        {Phase::indexing, 5, 0, 0, 0, 0.02, std::nullopt, p1},
        {Phase::indexing, 5, 10, 0, 0.5, 0.02, std::nullopt, p1},
        {Phase::metadata, 12, 10, 0, 1, 0.40, std::nullopt, p1},
        {Phase::metadata, 50, 100, 0, 0.5, 0.225, std::nullopt, p1},
        {Phase::hashing, 10, 30, 2, 1.0 / 3, 0.45, 10, p1},
        {Phase::perceptual, 10, 30, 0.5, 1.0 / 3, 0.65, std::nullopt, p1},
        {Phase::perceptual, 30, 30, 9, 1, 0.85, std::nullopt, p1},
        {Phase::matching, -1, -5, 3, 0, 0.85, std::nullopt, "Phase 2/3: Duplikate vergleichen"},
        {Phase::categorizing, 0, 0, 0, 0, 0.92, std::nullopt, "Phase 3/3: KI-Auswertung"},
        {Phase::categorizing, 4, 8, 0, 0.5, 0.96, std::nullopt, "Phase 3/3: KI-Auswertung"},
        {Phase::done, 0, 0, 0, 0, 1.0, std::nullopt, "Fertig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase.rawValue()) + " " + std::to_string(c.processed) + "/" +
                     std::to_string(c.total));
        ScanProgress p{c.phase, c.processed, c.total, "", c.ips, 0, 0};
        EXPECT_DOUBLE_EQ(p.fraction(), c.fraction);
        EXPECT_NEAR(p.overallFraction(), c.overall, 1e-12);
        EXPECT_EQ(p.stepLabel(), c.stepLabel);
        // Has to end the test on a mismatch, since the lines below dereference the optional.
        ASSERT_EQ(p.remainingSeconds().has_value(), c.remaining.has_value());
        if (c.remaining) {
            EXPECT_DOUBLE_EQ(*p.remainingSeconds(), *c.remaining);
        }
    }
}

TEST(ScanProgress, PhaseNamesInOrder) {
    const char* raw[] = {"indexing", "metadata", "hashing", "perceptual", "matching", "categorizing", "done"};
    const char* titles[] = {"Dateien suchen",
                            "Aufnahmedaten lesen",
                            "Exakte Kopien suchen",
                            "Bilder vergleichen",
                            "Duplikate gruppieren",
                            "KI-Kategorien",
                            "Fertig"};
    // The loop indexes all three lists up to 7, so a different number of phases must stop the test
    // here.
    ASSERT_EQ(Phase::allCases().size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(Phase::allCases()[i].rawValue(), raw[i]);
        EXPECT_EQ(Phase::allCases()[i].title(), titles[i]);
        EXPECT_EQ(Phase::fromRawValue(raw[i]), Phase::allCases()[i]);
    }
    // Raw values are matched with their case; a capital letter is enough for no result.
    EXPECT_FALSE(Phase::fromRawValue("Indexing"));
}

// The dash is spelled as its UTF-8 bytes E2 80 93, so the expectation does not depend on the
// source file's encoding. The space after it also ends the last hex escape.
TEST(ScanNote, RawValuesAndTitlesWithEnDash) {
    EXPECT_EQ(ScanNote(ScanNote::noPerceptualHash).title(),
              "Kein Vorschaubild \xE2\x80\x93 nur exakter Vergleich");
    EXPECT_EQ(ScanNote(ScanNote::noExifDate).title(),
              "Kein Aufnahmedatum \xE2\x80\x93 es gilt das Dateidatum");
    EXPECT_EQ(ScanNote(ScanNote::cloudPlaceholder).rawValue(), "cloudPlaceholder");
    EXPECT_EQ(ScanNote::fromRawValue("noExifDate"), ScanNote(ScanNote::noExifDate));
    EXPECT_FALSE(ScanNote::fromRawValue("noexifdate"));
}

TEST(ScanResult, DerivedValues) {
    ScanResult r;
    // Ids 0 to 6 get sizes 100 to 106, so a missing or doubly counted image changes the sum of
    // 721.
    for (std::int64_t id = 0; id < 7; ++id)
        r.images.push_back(test::scannedImage({.id = id, .metadata = {.fileSize = 100 + id}}));
    r.clusters.emplace_back(0, std::vector<std::int64_t>{4, 1, 6}, 4, 99, false, false, false);
    r.clusters.emplace_back(1, std::vector<std::int64_t>{2, 0}, 2, 100, true, false, false);
    // An empty cluster whose keeper is no image must neither add to the duplicates nor bring in a
    // keeper.
    r.clusters.emplace_back(2, std::vector<std::int64_t>{}, 99, 0, false, false, false);

    // Two duplicates from the first cluster (1 and 6), one from the second (0), none from the
    // empty one.
    EXPECT_EQ(r.duplicateCount(), 3);
    EXPECT_EQ(r.totalBytes(), 7 * 100 + 21);
    std::vector<std::int64_t> keepers;
    for (const ScannedImage& i : r.keepers())
        keepers.push_back(i.id);
    // Keepers are all images that are no cluster's duplicate, so 3 and 5, which belong to no
    // cluster, are included. They come in the order of the images, not of the clusters.
    EXPECT_EQ(keepers, (std::vector<std::int64_t>{2, 3, 4, 5}));
    ASSERT_NE(r.image(5), nullptr);
    EXPECT_EQ(r.image(5)->url, "/p/5.jpg");
    EXPECT_EQ(r.image(42), nullptr);
}

TEST(ScanRecords, PairAndClusterInvariants) {
    // The constructor puts the smaller id first. Two pairs of the same images are then equal
    // whichever way round they were found.
    SimilarityPair p(7, 3, 95.5, false);
    EXPECT_EQ(p.a, 3);
    EXPECT_EQ(p.b, 7);
    EXPECT_EQ(p, SimilarityPair(3, 7, 95.5, false));

    // The size counts the keeper, the duplicate ids leave it out: of 5, 2 and 9 with keeper 5, the
    // ids 2 and 9 remain.
    DuplicateCluster c(0, {5, 2, 9}, 5, 100, true, false, false);
    EXPECT_TRUE(c.hasExactPair);
    EXPECT_EQ(c.duplicateIDs(), (std::vector<std::int64_t>{2, 9}));
    EXPECT_EQ(c.size(), 3);
    EXPECT_FALSE(DuplicateCluster(0, {1, 2}, 1, 90, false, false, false).hasExactPair);

    const ScannedImage i{
        .id = 1,
        .url = "/p/sub/IMG 1.JPG",
        .metadata = {.fileSize = 10},
        .sidecarAttachments = {{"/p/sub/IMG 1.XMP", false, false}, {"/p/sub/IMG 1.aae", false, false}}};
    EXPECT_EQ(i.name(), "IMG 1.JPG");
    EXPECT_EQ(i.directory(), "/p/sub");
    EXPECT_EQ(i.sidecars(), (std::vector<std::string>{"/p/sub/IMG 1.XMP", "/p/sub/IMG 1.aae"}));
    // An extension in capitals is recognised as XMP too.
    EXPECT_TRUE(i.sidecarAttachments[0].isXMP());
    EXPECT_FALSE(i.sidecarAttachments[1].isXMP());
}

TEST(ScanRecords, JsonForms) {
    // With all 64 bits set, the value only survives if it is written and read as an unsigned
    // integer; a double holds 53 bits exactly, and a signed 64-bit integer ends at half the range.
    PerceptualHashes h{0xFFFFFFFFFFFFFFFFULL, 42};
    EXPECT_EQ(PerceptualHashes::fromJson(nlohmann::json::parse(h.toJson().dump())), h);
    // A missing or negative hash refuses the whole record, so no half-filled pair of hashes can
    // enter a comparison.
    EXPECT_FALSE(PerceptualHashes::fromJson(nlohmann::json{{"dHash", 1}}));
    EXPECT_FALSE(PerceptualHashes::fromJson(nlohmann::json{{"dHash", 1}, {"pHash", -1}}));

    const SidecarAttachment a{.url = "/p/Bl\xC3\xBCte 1.xmp", .isShared = true, .isSpecific = false};
    // The path becomes a file URL with its UTF-8 bytes escaped one by one: ü is C3 BC, so %C3%BC,
    // and the space is %20. The order of the keys is part of the stored form.
    EXPECT_EQ(a.toJson().dump(),
              R"({"url":"file:///p/Bl%C3%BCte%201.xmp","isShared":true,"isSpecific":false})");
    EXPECT_EQ(SidecarAttachment::fromJson(nlohmann::json::parse(a.toJson().dump())), a);
    EXPECT_FALSE(SidecarAttachment::fromJson(nlohmann::json{{"url", "file:///p/x.xmp"}, {"isShared", true}}));
}

TEST(ScanSource, IdentityIsTheStandardizedPath) {
    // The constructor resolves the path: "." is dropped, "c" and ".." cancel out, and the trailing
    // slash goes, which leaves /a/b/d.
    ScanSource dotted("/a/b/./c/../d/", true);
    ScanSource plain("/a/b/d", false);
    EXPECT_EQ(dotted.url, "/a/b/d");
    EXPECT_EQ(dotted.id(), plain.id());
    EXPECT_NE(dotted, plain); // equality sees both fields
    EXPECT_EQ(dotted.name(), "d");
    // The root has no last component, so its name is the slash itself.
    EXPECT_EQ(ScanSource("/", true).name(), "/");

    // A stored URL is read back as written; the identity is still resolved.
    auto read =
        ScanSource::fromJson(nlohmann::json{{"url", "file:///a/b/./d/"}, {"includeSubfolders", false}});
    ASSERT_TRUE(read);
    // Reading drops only the trailing slash and keeps the "." part, unlike the constructor; id()
    // resolves it when asked.
    EXPECT_EQ(read->url, "/a/b/./d");
    EXPECT_EQ(read->id(), "/a/b/d");
    EXPECT_FALSE(read->includeSubfolders);

    // A replaced URL is kept unchanged.
    plain.url = "/x/../y";
    EXPECT_EQ(plain.url, "/x/../y");
    // The id follows the current url, so it must not be taken before the url is replaced and then
    // reused.
    EXPECT_EQ(plain.id(), "/y");
}

TEST(ScanSource, StoredList) {
    // The A is written as \x41 because a plain A after \xFF would be read as another digit of that
    // escape. In the URL the invalid byte becomes %FF and the # becomes %23, which would otherwise
    // start a fragment.
    const std::vector<ScanSource> sources = {ScanSource("/home/u/Bilder 2024", true),
                                             ScanSource("/mnt/f\xFF\x41rbe#1", false)}; // not UTF-8
    const std::string text = ScanSource::listToJsonString(sources);
    EXPECT_EQ(text, R"([{"url":"file:///home/u/Bilder%202024","includeSubfolders":true},)"
                    R"({"url":"file:///mnt/f%FFArbe%231","includeSubfolders":false}])");
    EXPECT_EQ(ScanSource::listFromJsonString(text), sources);

    // One bad entry refuses the whole list, as the last text shows with a valid entry in front.
    // Refused are other schemes, a foreign host, a relative path, a cut-off escape and an encoded
    // NUL, which would end the path early in system calls.
    const char* unreadable[] = {
        "not json",
        R"({"url":"file:///a","includeSubfolders":true})",
        R"([{"url":"file:///a"}])",
        R"([{"url":"file:///a","includeSubfolders":"yes"}])",
        R"([{"url":"/a","includeSubfolders":true}])",
        R"([{"url":"https://host/a","includeSubfolders":true}])",
        R"([{"url":"file://server/a","includeSubfolders":true}])",
        R"([{"url":"file:///a%2","includeSubfolders":true}])",
        R"([{"url":"file:///a%00b","includeSubfolders":true}])",
        R"([{"url":"file:///ok","includeSubfolders":true},{"url":"file:relative","includeSubfolders":true}])",
    };
    for (const char* t : unreadable)
        EXPECT_FALSE(ScanSource::listFromJsonString(t)) << t;
    // An empty list is a valid result and differs from an unreadable text, which gives no value.
    EXPECT_EQ(ScanSource::listFromJsonString("[]"), std::vector<ScanSource>{});
    auto local =
        ScanSource::listFromJsonString(R"([{"url":"file://localhost/a/","includeSubfolders":true}])");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->at(0).url, "/a");
}
