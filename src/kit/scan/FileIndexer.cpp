// The walk of the source folders: image files, sidecars, unreadable sources and photo counts.
#include "kit/scan/FileIndexer.hpp"

#include "kit/analysis/SidecarMatcher.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/records/ImageTypes.hpp"
#include "kit/sorting/DuplicatesFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

namespace kestrava::FileIndexer {

namespace {

using FileAccess::WalkEntry;
using FileAccess::WalkStep;

using FileAccess::FileID;
using FileAccess::FileIDHash;

// Absent when there are no values or the file system gives no identity.
std::optional<FileID> identity(const std::optional<FileAccess::ResourceValues>& values) {
    return values ? values->fileID() : std::nullopt;
}

// The files a walk has listed, each once: by identity where the file system
// gives one, else by the exact path. Names that differ only in their Unicode
// normalization are two files on Linux and are both listed.
class SeenFiles {
  public:
    /// Where the file was listed (its index in the list) and by which source;
    /// nothing when it is new, and then it is noted at `index` for `source`.
    std::optional<std::pair<std::size_t, std::size_t>> note(const WalkEntry& e, std::size_t index,
                                                            std::size_t source) {
        if (std::optional<FileID> id = identity(e.values)) {
            auto [it, inserted] = m_ids.try_emplace(*id, index, source);
            return inserted ? std::nullopt : std::optional(it->second);
        }
        auto [it, inserted] = m_paths.try_emplace(e.path, index, source);
        return inserted ? std::nullopt : std::optional(it->second);
    }
    /// True when the file was not met before.
    bool insert(const WalkEntry& e) { return !note(e, 0, 0); }

  private:
    std::unordered_map<FileID, std::pair<std::size_t, std::size_t>, FileIDHash> m_ids;
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> m_paths;
};

// The folders a walk could not enter, each once: a folder that nested
// sources, one folder chosen twice or a link reach again is one folder.
class PassedOverFolders {
  public:
    void note(const std::string& folder, const std::string& shown, FileAccess::FileSystem& fs,
              UnreadableFolders& out) {
        const std::optional<FileID> id = identity(fs.resourceValuesFollowingLinks(folder));
        if (id ? m_ids.insert(*id).second : m_paths.insert(folder).second)
            out.note(shown);
    }

  private:
    std::set<FileID> m_ids;
    std::set<std::string> m_paths;
};

// The rules both walks share.
struct WalkRules {
    // The destination, and every folder named like the duplicates folder.
    const DuplicatesFolders* excluded = nullptr;
    bool includeSubfolders = true;
    ImageFormatSet enabledFormats;

    bool isFolder(const WalkEntry& e) const {
        return e.values && e.values->isDirectory && !e.values->isSymbolicLink;
    }

    bool isRegularFile(const WalkEntry& e) const {
        return e.values && e.values->isRegularFile && !e.values->isSymbolicLink;
    }

    // Tested in this order: the duplicates folders (the destination by its
    // identity, so also through a link or a bind mount; the others by name,
    // as their volume compares names), the source's flag.
    bool entersFolder(const WalkEntry& e) const {
        if (excluded->isFolder(e.path, e.values))
            return false;
        return includeSubfolders;
    }

    bool isImage(std::string_view extension) const {
        std::optional<ImageFormat> f = ImageFormat::fromFileExtension(extension);
        return f && enabledFormats.contains(*f);
    }
};

WalkRules rulesFor(const ScanSource& source, const ScanOptions& options, const DuplicatesFolders& excluded) {
    WalkRules rules;
    rules.excluded = &excluded;
    rules.includeSubfolders = source.includeSubfolders;
    rules.enabledFormats = options.enabledFormats;
    return rules;
}

DuplicatesFolders duplicatesFolders(const std::optional<std::string>& destination,
                                    FileAccess::FileSystem& fs) {
    if (!destination)
        return DuplicatesFolders(fs);
    return DuplicatesFolders(fs, Paths::standardized(*destination));
}

bool isSidecarExtension(std::string_view extension) {
    return ImageFormat::sidecarExtensions().contains(Text::lower(extension));
}

// Everything one indexing run collects across its sources.
struct Collected {
    std::vector<IndexedFile> files;
    std::vector<std::string> keys; // NFC path of each file, for the sort
    SeenFiles seen;
    std::size_t source = 0; // position of the source being walked
    std::vector<std::string> sidecars;
    std::set<std::string> notUTF8; // byte order, each path once
    std::int64_t folderCount = 0;
};

WalkStep visitForIndex(const WalkEntry& e, const WalkRules& rules, const std::string& root,
                       bool includeSidecars, Collected& c) {
    if (rules.isFolder(e)) {
        ++c.folderCount;
        if (!rules.entersFolder(e))
            return WalkStep::skipDescendants;
        if (!Text::isValidUTF8(e.name)) {
            c.notUTF8.insert(e.path);
            return WalkStep::skipDescendants;
        }
        return WalkStep::enter;
    }
    if (!rules.isRegularFile(e))
        return WalkStep::enter;
    const std::string extension = Paths::extension(e.name);
    if (isSidecarExtension(extension)) {
        // A name that is not UTF-8 can only belong to an image that is not listed either.
        if (includeSidecars && Text::isValidUTF8(e.name))
            c.sidecars.push_back(e.path);
        return WalkStep::enter;
    }
    if (!rules.isImage(extension))
        return WalkStep::enter;
    if (!Text::isValidUTF8(e.name)) {
        c.notUTF8.insert(e.path);
        return WalkStep::enter;
    }
    std::string key = Text::nfc(e.path);
    if (auto listed = c.seen.note(e, c.files.size(), c.source)) {
        // Another name of a file listed already: an earlier source keeps it;
        // within one source the name first in path order does, whatever
        // order the folders hand out their names in.
        const auto [index, source] = *listed;
        if (source == c.source && std::tie(key, e.path) < std::tie(c.keys[index], c.files[index].url)) {
            c.files[index] = {e.path, root, relativePath(e.path, root)};
            c.keys[index] = std::move(key);
        }
        return WalkStep::enter;
    }
    c.files.push_back({e.path, root, relativePath(e.path, root)});
    c.keys.push_back(std::move(key));
    return WalkStep::enter;
}

// Ascending by the code points of the canonically composed paths; paths that
// compose alike follow their bytes, so the order never depends on the sources'.
std::vector<IndexedFile> sortedFiles(Collected& c) {
    std::vector<std::size_t> order(c.files.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (c.keys[a] != c.keys[b])
            return c.keys[a] < c.keys[b];
        return c.files[a].url < c.files[b].url;
    });
    std::vector<IndexedFile> out;
    out.reserve(order.size());
    for (std::size_t i : order)
        out.push_back(std::move(c.files[i]));
    return out;
}

std::string describe(CountError::Kind kind) {
    return FileAccess::describeError(kind == CountError::Kind::fileNoSuchFile ? ENOENT : EACCES);
}

} // namespace

Output index(std::span<const ScanSource> sources, const ScanOptions& options,
             const std::optional<std::string>& destination, std::stop_token stop,
             FileAccess::FileSystem& fs) {
    Output out;
    Collected c;
    PassedOverFolders passedOver;
    const DuplicatesFolders excluded = duplicatesFolders(destination, fs);
    for (const ScanSource& source : sources) {
        ++c.source;
        const std::string root = Paths::standardized(source.url);
        if (!fs.folderExists(root)) {
            out.skipped.push_back({source.url, std::string(kFolderNotFound)});
            continue;
        }
        if (!Text::isValidUTF8(root)) {
            c.notUTF8.insert(root);
            continue;
        }
        const WalkRules rules = rulesFor(source, options, excluded);
        const FileAccess::Status status = fs.walk(
            root,
            [&](const WalkEntry& e) {
                if (stop.stop_requested())
                    return WalkStep::stop;
                return visitForIndex(e, rules, root, options.includeSidecars, c);
            },
            [&](const std::string& folder, const FileAccess::Status& why) {
                // A folder removed while the walk went on held nothing to miss.
                if (why.code() != ENOENT && why.code() != ENOTDIR)
                    passedOver.note(folder, folder, fs, out.unreadableFolders);
            });
        if (!status) {
            out.skipped.push_back({source.url, std::string(kFolderNotReadable)});
            passedOver.note(root, source.url, fs, out.unreadableFolders);
        }
    }
    for (const std::string& path : c.notUTF8)
        out.skipped.push_back({path, std::string(kPathNotUTF8)});

    out.files = sortedFiles(c);
    out.folderCount = c.folderCount;
    if (options.includeSidecars && !c.sidecars.empty()) {
        std::vector<std::string> images;
        images.reserve(out.files.size());
        for (const IndexedFile& f : out.files)
            images.push_back(f.url);
        out.sidecars = SidecarMatcher::attachments(images, c.sidecars);
    }
    return out;
}

CountError::CountError(Kind kind) : m_kind(kind), m_description(describe(kind)) {}

std::int64_t countImages(const ScanSource& source, const ScanOptions& options,
                         const std::optional<std::string>& destination,
                         const std::function<void(std::int64_t)>& progress, std::stop_token stop,
                         FileAccess::FileSystem& fs) {
    const std::string root = Paths::standardized(source.url);
    if (!fs.folderExists(root))
        throw CountError(CountError::Kind::fileNoSuchFile);
    std::int64_t count = 0;
    if (!Text::isValidUTF8(root)) { // not entered, as in `index`
        progress(0);
        progress(0);
        return 0;
    }
    const DuplicatesFolders excluded = duplicatesFolders(destination, fs);
    const WalkRules rules = rulesFor(source, options, excluded);
    SeenFiles seen; // a file with several names in the source counts once, as `index` lists it
    bool reported = false;
    bool cancelled = false;
    const FileAccess::Status status = fs.walk(root, [&](const WalkEntry& e) {
        // The first report waits until the walk has opened the folder.
        if (!reported) {
            progress(0);
            reported = true;
        }
        if (stop.stop_requested()) {
            cancelled = true;
            return WalkStep::stop;
        }
        if (rules.isFolder(e))
            return rules.entersFolder(e) && Text::isValidUTF8(e.name) ? WalkStep::enter
                                                                      : WalkStep::skipDescendants;
        if (!rules.isRegularFile(e) || !rules.isImage(Paths::extension(e.name)) || !Text::isValidUTF8(e.name))
            return WalkStep::enter;
        if (!seen.insert(e))
            return WalkStep::enter;
        if (++count % 250 == 0)
            progress(count);
        return WalkStep::enter;
    });
    if (!status)
        throw CountError(CountError::Kind::fileReadNoPermission);
    if (cancelled)
        throw CountCancelled();
    if (!reported)
        progress(0);
    progress(count);
    return count;
}

std::string relativePath(std::string_view file, std::string_view root) {
    std::string prefix(root);
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    if (file.starts_with(prefix))
        return std::string(file.substr(prefix.size()));
    // Canonically equal spellings: the prefix can only end at a separator of the file's path.
    for (std::size_t slash = file.find('/'); slash != std::string_view::npos;
         slash = file.find('/', slash + 1))
        if (Text::equal(file.substr(0, slash + 1), prefix))
            return std::string(file.substr(slash + 1));
    return Paths::lastComponent(file);
}

} // namespace kestrava::FileIndexer
