#pragma once
// The plain records a scan consumes and produces: the request, the scanned
// image with everything learned about it, notes and skipped files, progress
// snapshots, the result, and the small records of hashes, sidecars, pairs and
// clusters. All are values, safe to copy and to hand between threads.
//
// A "URL" field holds a file-system path as bytes (UTF-8 in practice).
#include "kit/records/ImageMetadata.hpp"
#include "kit/records/ImageTypes.hpp"
#include "kit/records/Intelligence.hpp"
#include "kit/records/QualityScore.hpp"
#include "kit/records/ScanOptions.hpp"
#include "kit/records/ScanSource.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

/// The two perceptual hashes of one image.
struct PerceptualHashes {
    std::uint64_t dHash = 0; ///< difference hash
    std::uint64_t pHash = 0; ///< DCT hash

    /// Both hashes equal.
    friend bool operator==(const PerceptualHashes&, const PerceptualHashes&) = default;

    /// {"dHash": number, "pHash": number}.
    nlohmann::ordered_json toJson() const;
    /// Nothing when a key is missing or not an unsigned integer.
    static std::optional<PerceptualHashes> fromJson(const nlohmann::json& j);
};

/// One sidecar file of an image.
struct SidecarAttachment {
    std::string url;         ///< the sidecar's path, as the walk found it
    bool isShared = false;   ///< its stem is shared by several images of its folder
    bool isSpecific = false; ///< it names the image's full file name (IMG_1.JPG.xmp)

    /// All three fields equal.
    friend bool operator==(const SidecarAttachment&, const SidecarAttachment&) = default;

    /// Last path component.
    std::string fileName() const;
    /// The lower-cased extension is "xmp".
    bool isXMP() const;

    /// {"url": file URL text, "isShared", "isSpecific"}.
    nlohmann::ordered_json toJson() const;
    /// Nothing when a key is missing, of the wrong type, or the URL is not a file URL.
    static std::optional<SidecarAttachment> fromJson(const nlohmann::json& j);
};

/// A similar or identical pair of images; `a` is always the smaller id.
struct SimilarityPair {
    std::int64_t a = 0; ///< the smaller image id
    std::int64_t b = 0; ///< the larger image id
    double score = 0;   ///< similarity in percent
    bool exact = false; ///< the two files have equal SHA-256

    /// Images 0 and 0, score 0, not exact.
    SimilarityPair() = default;
    /// Stores the smaller id in `a`, whatever order they come in.
    SimilarityPair(std::int64_t first, std::int64_t second, double score, bool exact);

    /// All four fields equal.
    friend bool operator==(const SimilarityPair&, const SimilarityPair&) = default;
};

/// A group of duplicates with its keeper.
struct DuplicateCluster {
    std::int64_t id = 0;               ///< position in the sorted cluster list
    std::vector<std::int64_t> members; ///< image ids, keeper first
    std::int64_t keeperID = 0;         ///< id of the keeper
    double bestScore = 0;              ///< best pair score of the cluster
    bool isExact = false;              ///< all members are exact copies of one another
    bool hasExactPair = false;         ///< at least two members are exact copies
    bool isLikelyBurst = false;        ///< the members look like a burst series

    /// An empty cluster.
    DuplicateCluster() = default;
    /// `hasExactPair` is stored as true whenever `isExact` is true.
    DuplicateCluster(std::int64_t id, std::vector<std::int64_t> members, std::int64_t keeperID,
                     double bestScore, bool isExact, bool hasExactPair, bool isLikelyBurst);

    /// All seven fields equal, members element by element.
    friend bool operator==(const DuplicateCluster&, const DuplicateCluster&) = default;

    /// `members` without the keeper, order kept.
    std::vector<std::int64_t> duplicateIDs() const;
    /// Number of members, the keeper included.
    std::int64_t size() const { return static_cast<std::int64_t>(members.size()); }
};

/// A note on one image. Raw value = case name = stored form.
struct ScanNote {
    /// The notes.
    enum Value : std::uint8_t {
        noPerceptualHash, ///< no perceptual hash could be computed
        noExifDate,       ///< no capture date; the file date stands in
        cloudPlaceholder, ///< only a placeholder of a cloud drive (never set here)
    };
    Value value = noPerceptualHash; ///< the note

    /// No perceptual hash.
    constexpr ScanNote() = default;
    /// The note `v`.
    constexpr ScanNote(Value v) : value(v) {}
    /// Same note.
    friend constexpr bool operator==(ScanNote a, ScanNote b) { return a.value == b.value; }

    /// The stored name, the case name.
    std::string_view rawValue() const;
    /// German text for displays.
    std::string_view title() const;
    /// All three notes in list order.
    static const std::array<ScanNote, 3>& allCases();
    /// The note of a stored name; absent for any other text.
    static std::optional<ScanNote> fromRawValue(std::string_view raw);
};

/// A file or folder that was not scanned, with a German reason.
struct SkippedFile {
    std::string url;    ///< the path not scanned
    std::string reason; ///< why, in German

    /// Both fields equal.
    friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
};

/// The folders a walk could not enter (no permission, say): how many, and
/// the first one met.
struct UnreadableFolders {
    std::int64_t count = 0;
    std::string first; ///< path of the first one; empty when there is none

    /// Counts one more; the first path met is kept.
    void note(const std::string& path) {
        if (count++ == 0)
            first = path;
    }
    friend bool operator==(const UnreadableFolders&, const UnreadableFolders&) = default;
};

/// One image of a scan. The first five fields never change after creation.
/// A plain aggregate: `quality` is whatever it is given, so whoever builds
/// one scores it (`QualityRanker::score(image, weights)`).
struct ScannedImage {
    std::int64_t id = 0;                               ///< 0, 1, 2 … in path order within one scan
    std::string url;                                   ///< the image file
    std::string sourceRoot;                            ///< the source folder under which it was found
    std::string relativePath;                          ///< its path below that folder
    ImageMetadata metadata;                            ///< what the metadata reader found
    std::optional<std::string> sha256;                 ///< lower-case hex
    std::optional<PerceptualHashes> hashes;            ///< absent when none could be computed
    std::optional<double> sharpness;                   ///< 0…1
    std::optional<double> faceQuality;                 ///< best face capture quality
    std::optional<ImageCategory> category;             ///< set by the AI step
    std::vector<std::string> tags;                     ///< AI tags, in the order given
    std::vector<SidecarAttachment> sidecarAttachments; ///< its sidecar files
    QualityScore quality;                              ///< as given by whoever built it
    std::vector<ScanNote> notes;                       ///< what the scan noted on it

    /// All fields equal.
    friend bool operator==(const ScannedImage&, const ScannedImage&) = default;

    /// Last path component of `url`.
    std::string name() const;
    /// `url` without its last component.
    std::string directory() const;
    /// The URLs of `sidecarAttachments`, in order.
    std::vector<std::string> sidecars() const;
};

/// One progress snapshot of a scan.
struct ScanProgress {
    /// The phase of the scan a snapshot belongs to.
    struct Phase {
        /// The phases, in the order they run.
        enum Value : std::uint8_t {
            indexing,     ///< walking the sources
            metadata,     ///< reading each image's metadata
            hashing,      ///< SHA-256 of files that share a size
            perceptual,   ///< perceptual hashes, sharpness and faces
            matching,     ///< pairs and clusters
            categorizing, ///< the AI step
            done,         ///< the scan is over
        };
        Value value = indexing; ///< the phase

        /// Indexing.
        constexpr Phase() = default;
        /// The phase `v`.
        constexpr Phase(Value v) : value(v) {}
        /// Same phase.
        friend constexpr bool operator==(Phase a, Phase b) { return a.value == b.value; }

        /// The stored name, the case name.
        std::string_view rawValue() const;
        /// German name of the phase.
        std::string_view title() const;
        /// The German step label shown with a progress in this phase.
        std::string_view stepLabel() const;
        /// Share of the whole scan reached when the phase begins.
        double base() const;
        /// Share of the whole scan the phase spans.
        double span() const;
        /// All seven phases in order.
        static const std::array<Phase, 7>& allCases();
        /// The phase of a stored name; absent for any other text.
        static std::optional<Phase> fromRawValue(std::string_view raw);
    };

    Phase phase;                   ///< the phase running
    std::int64_t processed = 0;    ///< items of this phase done
    std::int64_t total = 0;        ///< items of this phase
    std::string currentFile;       ///< name of the last file handled, may be empty
    double imagesPerSecond = 0;    ///< rate of the phase so far
    std::int64_t exactCount = 0;   ///< exact pairs found so far
    std::int64_t similarCount = 0; ///< visual pairs found so far

    /// 0 when `total` is not above 0; else processed / total, at most 1.
    double fraction() const;
    /// The phase's base plus its span times `fraction()`.
    double overallFraction() const;
    /// The phase's step label.
    std::string_view stepLabel() const { return phase.stepLabel(); }
    /// Seconds left at the current rate; absent unless the rate is above 0.5
    /// and `processed` is below `total`.
    std::optional<double> remainingSeconds() const;
};

/// The input of a scan. Copies share one AI provider.
struct ScanRequest {
    std::vector<ScanSource> sources;        ///< the folders to scan
    std::optional<std::string> destination; ///< the indexer never descends into it
    ScanOptions options;                    ///< the settings of this scan
    /// Absent when the AI step is off or no provider could be built.
    std::shared_ptr<const IntelligenceProviding> intelligence;
};

/// The output of a scan.
struct ScanResult {
    std::vector<ScannedImage> images;       ///< in id order
    std::vector<DuplicateCluster> clusters; ///< a cluster's id is its position here
    std::vector<SkippedFile> skipped;       ///< files and folders not scanned
    double duration = 0;                    ///< seconds
    std::vector<std::string> scannedRoots;  ///< the request's source URLs, in order
    std::vector<std::string> aiFailures;    ///< one line per image whose AI step failed
    std::vector<SimilarityPair> pairs;      ///< exact pairs first, then visual pairs
    UnreadableFolders unreadableFolders;    ///< source folders and subfolders passed over

    /// Sum of the file sizes of all images.
    std::int64_t totalBytes() const;
    /// Sum over all clusters of their member count less one.
    std::int64_t duplicateCount() const;
    /// In image order: every keeper of a cluster and every image in no cluster.
    std::vector<ScannedImage> keepers() const;
    /// The first image with that id, or null.
    const ScannedImage* image(std::int64_t id) const;
};

// Hash values over all fields, for the records used as set members or keys.
/// Hash over both hashes.
std::size_t hashValue(const PerceptualHashes& h);
/// Hash over all three fields.
std::size_t hashValue(const SidecarAttachment& s);
/// Hash over all four fields.
std::size_t hashValue(const SimilarityPair& p);
/// Hash over all seven fields.
std::size_t hashValue(const DuplicateCluster& c);
/// Hash over both fields.
std::size_t hashValue(const SkippedFile& s);
/// Hash over all fields.
std::size_t hashValue(const ScannedImage& image);

} // namespace kestrava

template <> struct std::hash<kestrava::PerceptualHashes> {
    std::size_t operator()(const kestrava::PerceptualHashes& v) const noexcept {
        return kestrava::hashValue(v);
    }
};
template <> struct std::hash<kestrava::SidecarAttachment> {
    std::size_t operator()(const kestrava::SidecarAttachment& v) const noexcept {
        return kestrava::hashValue(v);
    }
};
template <> struct std::hash<kestrava::SimilarityPair> {
    std::size_t operator()(const kestrava::SimilarityPair& v) const noexcept {
        return kestrava::hashValue(v);
    }
};
template <> struct std::hash<kestrava::DuplicateCluster> {
    std::size_t operator()(const kestrava::DuplicateCluster& v) const noexcept {
        return kestrava::hashValue(v);
    }
};
template <> struct std::hash<kestrava::SkippedFile> {
    std::size_t operator()(const kestrava::SkippedFile& v) const noexcept { return kestrava::hashValue(v); }
};
template <> struct std::hash<kestrava::ScannedImage> {
    std::size_t operator()(const kestrava::ScannedImage& v) const noexcept { return kestrava::hashValue(v); }
};
template <> struct std::hash<kestrava::ScanNote> {
    std::size_t operator()(kestrava::ScanNote v) const noexcept { return std::hash<int>()(v.value); }
};
template <> struct std::hash<kestrava::ScanProgress::Phase> {
    std::size_t operator()(kestrava::ScanProgress::Phase v) const noexcept {
        return std::hash<int>()(v.value);
    }
};
