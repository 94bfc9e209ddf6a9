#pragma once
// Walks the source folders: the image files to analyse (each once, sorted by
// path), their sidecar files, the sources that could not be walked, and a
// counter of a source's images for the source list. Both walks only read
// directory entries and their types; no file is opened.
#include "kit/platform/FileAccess.hpp"
#include "kit/records/ScanModels.hpp"
#include "kit/records/ScanOptions.hpp"
#include "kit/records/ScanSource.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrava::FileIndexer {

/// One image file found by the walk.
struct IndexedFile {
    std::string url;          ///< standardized path
    std::string sourceRoot;   ///< standardized path of the source whose walk found it
    std::string relativePath; ///< `relativePath(url, sourceRoot)`

    friend bool operator==(const IndexedFile&, const IndexedFile&) = default;
};

struct Output {
    std::vector<IndexedFile> files; ///< every image file once, ascending by path (NFC, then bytes)
    /// Sidecars by the image's standardized path; empty when sidecars are off or none was found.
    std::unordered_map<std::string, std::vector<SidecarAttachment>> sidecars;
    /// The sources that could not be walked, in source order, then the paths
    /// that are not valid UTF-8, in path order.
    std::vector<SkippedFile> skipped;
    std::int64_t folderCount = 0; ///< folder entries met, entered or not
    /// Sources and subfolders whose contents could not be read, in walk order.
    UnreadableFolders unreadableFolders;
};

/// Skip reasons.
inline constexpr std::string_view kFolderNotFound = "Ordner nicht gefunden";
inline constexpr std::string_view kFolderNotReadable = "Ordner nicht lesbar";
inline constexpr std::string_view kPathNotUTF8 = "Pfad ist kein g\u00fcltiges UTF-8";

/// Walks all sources in order and never fails. A source's own
/// include-subfolders flag decides whether subfolders are entered. The
/// destination (recognised by device and inode when it exists, so also
/// through a link or a bind mount) and every folder named "Doppelte Bilder"
/// (as its volume compares names: letter case aside on FAT, exFAT and NTFS,
/// exactly elsewhere) are never entered. A file is listed once per device and inode: one
/// reached below several sources belongs to the first of them in order, and
/// of its names there the first in path order (canonically composed, then
/// bytes) is listed, whatever order the folders list them in. Names that
/// differ only in their Unicode normalization are different files and are
/// both listed. A source
/// may be a link to a folder; links below it are not followed and are no
/// images. Hidden entries are passed over. A folder or image file whose name
/// is not valid UTF-8 is not entered or listed but reported in `skipped`.
/// After a stop request the walks end and what was found is returned.
Output index(std::span<const ScanSource> sources, const ScanOptions& options,
             const std::optional<std::string>& destination, std::stop_token stop = {},
             FileAccess::FileSystem& fs = FileAccess::real());

/// Why counting failed: the source is missing or no folder, or it cannot be read.
class CountError : public std::exception {
  public:
    enum class Kind { fileNoSuchFile, fileReadNoPermission };
    explicit CountError(Kind kind);
    Kind kind() const { return m_kind; }
    /// The system's German description of the error.
    const char* what() const noexcept override { return m_description.c_str(); }

  private:
    Kind m_kind;
    std::string m_description;
};

/// Counting was cancelled; callers drop it without a message.
class CountCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "Abgebrochen"; }
};

/// Counts the image files that `index` would list for this source alone
/// (each device and inode once).
/// Reports 0 first, then every multiple of 250, then the final count, all on
/// the calling thread. Throws `CountError` before any report for a missing or
/// unreadable source, and `CountCancelled` at the first entry after a stop request.
std::int64_t countImages(const ScanSource& source, const ScanOptions& options,
                         const std::optional<std::string>& destination,
                         const std::function<void(std::int64_t)>& progress, std::stop_token stop = {},
                         FileAccess::FileSystem& fs = FileAccess::real());

/// The path of `file` below `root` (compared canonically, cut at a whole
/// component); the file name when it does not lie below the root.
std::string relativePath(std::string_view file, std::string_view root);

} // namespace kestrava::FileIndexer
