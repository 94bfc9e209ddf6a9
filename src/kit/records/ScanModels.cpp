// The scan records' fixed tables, JSON forms, hashes and small derived values.
#include "kit/records/ScanModels.hpp"

#include "kit/base/Hash.hpp"
#include "kit/base/Json.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/RawValues.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace kestrava {

namespace {
// -0.0 equals 0.0, so both must hash alike.
std::size_t hashDouble(double v) {
    // Adding 0.0 turns -0.0 into 0.0 and leaves other numbers as they are.
    return std::hash<double>()(v + 0.0);
}
} // namespace

// Perceptual hashes

nlohmann::ordered_json PerceptualHashes::toJson() const {
    return {{"dHash", dHash}, {"pHash", pHash}};
}

std::optional<PerceptualHashes> PerceptualHashes::fromJson(const nlohmann::json& j) {
    auto d = Json::unsignedNumber(j, "dHash");
    auto p = Json::unsignedNumber(j, "pHash");
    if (!d || !p)
        return std::nullopt;
    return PerceptualHashes{*d, *p};
}

// Sidecar attachment

std::string SidecarAttachment::fileName() const {
    return Paths::lastComponent(url);
}

// Lower-casing first makes "IMG_1.XMP" count as well.
bool SidecarAttachment::isXMP() const {
    return Text::lower(Paths::extension(url)) == "xmp";
}

// In memory `url` is a plain path; only the JSON form carries a file URL. fromJson converts it
// back, so the two must change together.
nlohmann::ordered_json SidecarAttachment::toJson() const {
    return {{"url", FileURL::fromPath(url)}, {"isShared", isShared}, {"isSpecific", isSpecific}};
}

std::optional<SidecarAttachment> SidecarAttachment::fromJson(const nlohmann::json& j) {
    auto u = Json::string(j, "url");
    auto s = Json::boolean(j, "isShared");
    auto p = Json::boolean(j, "isSpecific");
    // A missing "url" and one that does not convert both end as an empty `path`, so the single
    // check below covers them.
    std::optional<std::string> path = u ? FileURL::toPath(*u) : std::nullopt;
    if (!path || !s || !p)
        return std::nullopt;
    return SidecarAttachment{std::move(*path), *s, *p};
}

// Pairs and clusters

SimilarityPair::SimilarityPair(std::int64_t first, std::int64_t second, double score, bool exact)
    : a(std::min(first, second)), b(std::max(first, second)), score(score), exact(exact) {}

// Nothing is checked or reordered: the caller must pass the members with the keeper first. The
// flag rule is applied only here, so code that later sets `isExact` directly must set
// `hasExactPair` too.
DuplicateCluster::DuplicateCluster(std::int64_t id, std::vector<std::int64_t> members, std::int64_t keeperID,
                                   double bestScore, bool isExact, bool hasExactPair, bool isLikelyBurst)
    : id(id), members(std::move(members)), keeperID(keeperID), bestScore(bestScore), isExact(isExact),
      hasExactPair(hasExactPair || isExact), isLikelyBurst(isLikelyBurst) {}

// Filters by id, not by position, so it does not depend on the keeper being first. Members 4, 7, 9
// with keeper 7 give 4, 9.
std::vector<std::int64_t> DuplicateCluster::duplicateIDs() const {
    std::vector<std::int64_t> out;
    out.reserve(members.size());
    for (std::int64_t m : members)
        if (m != keeperID)
            out.push_back(m);
    return out;
}

// Notes

namespace {
// Indexed by the enum value, so the rows must stay in the order of ScanNote::Value. The first
// column is the stored name: changing it makes fromRawValue miss names stored earlier.
constexpr NamedCase kNotes[] = {
    {"noPerceptualHash", "Kein Vorschaubild \u2013 nur exakter Vergleich"},
    {"noExifDate", "Kein Aufnahmedatum \u2013 es gilt das Dateidatum"},
    {"cloudPlaceholder", "iCloud-Platzhalter \u2013 nicht geladen"},
};
} // namespace

// The lookup has no bounds check; it relies on `value` being one of the enumerators and on the
// table having a row for each.
std::string_view ScanNote::rawValue() const {
    return kNotes[value].raw;
}
std::string_view ScanNote::title() const {
    return kNotes[value].title;
}

const std::array<ScanNote, 3>& ScanNote::allCases() {
    static constexpr std::array<ScanNote, 3> all = casesOf<ScanNote>(kNotes);
    return all;
}

std::optional<ScanNote> ScanNote::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

// Scanned image

std::string ScannedImage::name() const {
    return Paths::lastComponent(url);
}

std::string ScannedImage::directory() const {
    return Paths::parent(url);
}

std::vector<std::string> ScannedImage::sidecars() const {
    std::vector<std::string> out;
    out.reserve(sidecarAttachments.size());
    for (const SidecarAttachment& s : sidecarAttachments)
        out.push_back(s.url);
    return out;
}

// Progress

namespace {
// One row of the phase table. `base` and `span` are shares of the whole scan, from 0 to 1.
struct PhaseInfo {
    std::string_view raw;
    std::string_view title;
    std::string_view stepLabel;
    double base;
    double span;
};

// Shared by the first four phases, which appear to the user as a single step.
constexpr std::string_view kPhase1 = "Phase 1/3: Metadaten & Fingerabdr\u00fccke";

// Rows must stay in the order of Phase::Value, which indexes them. From "metadata" on, base plus
// span equals the next row's base (0.05 + 0.35 = 0.40, then 0.55, 0.85, 0.92, 1.0), so the overall
// progress runs without gaps or steps back. Changing one span means shifting the bases after it.
// "indexing" has no span: it stays at 0.02 until the next phase begins.
constexpr PhaseInfo kPhases[] = {
    {"indexing", "Dateien suchen", kPhase1, 0.02, 0},
    {"metadata", "Aufnahmedaten lesen", kPhase1, 0.05, 0.35},
    {"hashing", "Exakte Kopien suchen", kPhase1, 0.40, 0.15},
    {"perceptual", "Bilder vergleichen", kPhase1, 0.55, 0.30},
    {"matching", "Duplikate gruppieren", "Phase 2/3: Duplikate vergleichen", 0.85, 0.07},
    {"categorizing", "KI-Kategorien", "Phase 3/3: KI-Auswertung", 0.92, 0.08},
    {"done", "Fertig", "Fertig", 1.0, 0},
};
} // namespace

std::string_view ScanProgress::Phase::rawValue() const {
    return kPhases[value].raw;
}
std::string_view ScanProgress::Phase::title() const {
    return kPhases[value].title;
}
std::string_view ScanProgress::Phase::stepLabel() const {
    return kPhases[value].stepLabel;
}
double ScanProgress::Phase::base() const {
    return kPhases[value].base;
}
double ScanProgress::Phase::span() const {
    return kPhases[value].span;
}

const std::array<ScanProgress::Phase, 7>& ScanProgress::Phase::allCases() {
    static constexpr std::array<Phase, 7> all = casesOf<Phase>(kPhases);
    return all;
}

std::optional<ScanProgress::Phase> ScanProgress::Phase::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

// The early return also avoids dividing by zero when a phase has no items. The cap keeps a count
// that overshoots, say 30 of 20, at 1, so overallFraction stays within the phase's share.
double ScanProgress::fraction() const {
    if (total <= 0)
        return 0;
    return std::min(static_cast<double>(processed) / static_cast<double>(total), 1.0);
}

// Hashing with 50 of 200 done gives 0.40 + 0.15 * 0.25 = 0.4375.
double ScanProgress::overallFraction() const {
    return phase.base() + phase.span() * fraction();
}

// The negated comparison also turns away a NaN rate, and a very low rate would give a huge,
// useless estimate. With 50 of 200 done at 10 per second, 15 seconds remain.
std::optional<double> ScanProgress::remainingSeconds() const {
    if (!(imagesPerSecond > 0.5) || processed >= total)
        return std::nullopt;
    return static_cast<double>(total - processed) / imagesPerSecond;
}

// Result

std::int64_t ScanResult::totalBytes() const {
    std::int64_t sum = 0;
    for (const ScannedImage& image : images)
        sum += image.metadata.fileSize;
    return sum;
}

// The floor of 0 matters for an empty cluster, which would otherwise subtract one. Clusters of 3
// and 2 members give 3.
std::int64_t ScanResult::duplicateCount() const {
    std::int64_t sum = 0;
    for (const DuplicateCluster& c : clusters)
        sum += std::max<std::int64_t>(c.size() - 1, 0);
    return sum;
}

// Collects the ids first, so each image needs only set lookups instead of a search through the
// clusters. With images 0 to 4 and one cluster of 3 and 1 whose keeper is 3, the result is 0, 2,
// 3, 4. The images are returned as full copies.
std::vector<ScannedImage> ScanResult::keepers() const {
    std::unordered_set<std::int64_t> keeperIDs;
    std::unordered_set<std::int64_t> clustered;
    for (const DuplicateCluster& c : clusters) {
        keeperIDs.insert(c.keeperID);
        clustered.insert(c.members.begin(), c.members.end());
    }
    std::vector<ScannedImage> out;
    // The keeper test is needed because a keeper is normally also a member, and the second test
    // alone would drop it.
    for (const ScannedImage& image : images)
        if (keeperIDs.contains(image.id) || !clustered.contains(image.id))
            out.push_back(image);
    return out;
}

// Searches by id rather than using it as an index, so it also works on a list with gaps. The
// pointer refers into `images` and is valid only while that vector is neither changed nor
// destroyed.
const ScannedImage* ScanResult::image(std::int64_t id) const {
    for (const ScannedImage& image : images)
        if (image.id == id)
            return &image;
    return nullptr;
}

// Hashes

std::size_t hashValue(const PerceptualHashes& h) {
    std::size_t seed = std::hash<std::uint64_t>()(h.dHash);
    hashCombine(seed, std::hash<std::uint64_t>()(h.pHash));
    return seed;
}

std::size_t hashValue(const SidecarAttachment& s) {
    std::size_t seed = std::hash<std::string>()(s.url);
    hashCombine(seed, s.isShared ? 1 : 2);
    hashCombine(seed, s.isSpecific ? 1 : 2);
    return seed;
}

// Pairs built from (7, 3) and (3, 7) hash alike because the constructor has already ordered the
// ids; nothing is sorted here.
std::size_t hashValue(const SimilarityPair& p) {
    std::size_t seed = std::hash<std::int64_t>()(p.a);
    hashCombine(seed, std::hash<std::int64_t>()(p.b));
    hashCombine(seed, hashDouble(p.score));
    hashCombine(seed, p.exact ? 1 : 2);
    return seed;
}

// Members are mixed in one after another in list order, in line with ==, which also compares them
// in order.
std::size_t hashValue(const DuplicateCluster& c) {
    std::size_t seed = std::hash<std::int64_t>()(c.id);
    for (std::int64_t m : c.members)
        hashCombine(seed, std::hash<std::int64_t>()(m));
    hashCombine(seed, std::hash<std::int64_t>()(c.keeperID));
    hashCombine(seed, hashDouble(c.bestScore));
    // Packs the three flags into separate bits, so each combination gives its own number: exact
    // with an exact pair but no burst is 1 + 2 = 3.
    hashCombine(seed, (c.isExact ? 1u : 0u) | (c.hasExactPair ? 2u : 0u) | (c.isLikelyBurst ? 4u : 0u));
    return seed;
}

std::size_t hashValue(const SkippedFile& s) {
    std::size_t seed = std::hash<std::string>()(s.url);
    hashCombine(seed, std::hash<std::string>()(s.reason));
    return seed;
}

namespace {
// Absent gives 0, while a present value whose own hash is 0 gives 1, so the two differ. Needs a
// std::hash for T; PerceptualHashes has one in the header.
template <class T> std::size_t hashOptional(const std::optional<T>& v) {
    return v ? std::hash<T>()(*v) * 3 + 1 : 0;
}

// Overload resolution prefers this to the template for optional doubles, so they pass through
// hashDouble and both zeros hash alike.
std::size_t hashOptional(const std::optional<double>& v) {
    return v ? hashDouble(*v) * 3 + 1 : 0;
}
} // namespace

// Whatever is mixed in here must also be compared by ==, or equal images could hash differently.
// The reverse is not needed: a field left out only causes more collisions.
std::size_t hashValue(const ScannedImage& image) {
    std::size_t seed = std::hash<std::int64_t>()(image.id);
    hashCombine(seed, std::hash<std::string>()(image.url));
    hashCombine(seed, std::hash<std::string>()(image.sourceRoot));
    hashCombine(seed, std::hash<std::string>()(image.relativePath));
    hashCombine(seed, hashValue(image.metadata));
    hashCombine(seed, hashOptional(image.sha256));
    hashCombine(seed, hashOptional(image.hashes));
    hashCombine(seed, hashOptional(image.sharpness));
    hashCombine(seed, hashOptional(image.faceQuality));
    // Adding 1 keeps a category with value 0 apart from no category.
    hashCombine(seed, image.category ? image.category->value + 1u : 0u);
    for (const std::string& t : image.tags)
        hashCombine(seed, std::hash<std::string>()(t));
    for (const SidecarAttachment& s : image.sidecarAttachments)
        hashCombine(seed, hashValue(s));
    // Total and megapixels stand for the whole score. Images that differ only in other score
    // fields share a hash and are told apart by ==.
    hashCombine(seed, hashDouble(image.quality.total));
    hashCombine(seed, hashDouble(image.quality.megapixels));
    for (ScanNote n : image.notes)
        hashCombine(seed, n.value + 1u);
    return seed;
}

} // namespace kestrava
