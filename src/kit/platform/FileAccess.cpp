// What every file system shares: the names of part files, the folder walk
// built on listing and values, and the chunked read built on opening.
#include "kit/platform/FileAccess.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Uuid.hpp"

#include <cerrno>
#include <unistd.h>

namespace kestrava::FileAccess {

namespace {

// The folder walk and the chunked read are written against the virtual operations of `FileSystem`,
// so an override of listing, values or opening takes effect in them as well. `walk` lists the root
// and leaves the rest to the recursive `walkFolder`; reading by path opens the file and passes it
// to the descriptor form.
constexpr std::string_view kPartSuffix = ".kestrava-part";

} // namespace

std::string partFilePath(const std::string& folder) {
    return Paths::join(folder, "." + makeUuidString() + std::string(kPartSuffix));
}

bool isPartFileName(std::string_view name) {
    // The suffix has 14 characters, so names of 15 or fewer have no room for an id between the dot
    // and the suffix.
    if (name.size() <= 1 + kPartSuffix.size() || name.front() != '.' || !name.ends_with(kPartSuffix))
        return false;
    std::string_view id = name.substr(1, name.size() - 1 - kPartSuffix.size());
    auto parsed = Uuid::fromString(id);
    // Comparing the text written back with the original rejects an id that parses but is spelled
    // differently from what `uuidString` gives.
    return parsed && parsed->uuidString() == id;
}

namespace {

// Returns false when the visitor asked to stop.
bool walkFolder(FileSystem& fs, const std::string& folder, int depth, const WalkVisitor& visit,
                const WalkFailureVisitor& unreadable, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (name.empty() || name.front() == '.')
            continue;
        WalkEntry entry;
        // Below "/" a plain join would give "//etc" instead of "/etc".
        entry.path = folder == "/" ? "/" + name : folder + "/" + name;
        entry.name = name;
        entry.depth = depth;
        entry.values = fs.resourceValues(entry.path);
        WalkStep step = visit(entry);
        if (step == WalkStep::stop)
            return false;
        bool isFolder = entry.values && entry.values->isDirectory && !entry.values->isSymbolicLink;
        if (!isFolder || step == WalkStep::skipDescendants)
            continue;
        // Listing waits until after the visit, so a skipped folder is never read.
        auto children = fs.listDirectory(entry.path);
        if (!children) {
            if (unreadable)
                unreadable(entry.path, children.status());
            continue; // unreadable folders are passed over
        }
        if (!walkFolder(fs, entry.path, depth + 1, visit, unreadable, *children))
            return false;
    }
    return true;
}

} // namespace

Status FileSystem::walk(const std::string& root, const WalkVisitor& visit,
                        const WalkFailureVisitor& unreadable) {
    auto names = listDirectory(root);
    if (!names)
        return names.status();
    // The result is dropped because a visitor's stop is not a failure.
    walkFolder(*this, root, 0, visit, unreadable, *names);
    return {};
}

// ---------------------------------------------------------------- reading in chunks

Status FileSystem::readChunks(const std::string& path, const ChunkConsumer& consume) {
    auto file = openFile(path);
    if (!file)
        return file.status();
    return readChunks(*file, consume);
}

Status FileSystem::readChunks(const OpenFile& file, const ChunkConsumer& consume) {
    constexpr std::size_t kChunk = 1 << 20;
    if (file.descriptor() < 0)
        return Status::failure(EBADF);
    std::vector<std::uint8_t> buffer(kChunk);
    off_t offset = 0;
    for (;;) {
        // `pread` with its own offset ignores and leaves alone the descriptor's position, so
        // reading starts at byte 0 even if the file was read before.
        const ssize_t n = ::pread(file.descriptor(), buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::failure(errno);
        }
        if (n == 0)
            return {};
        offset += n;
        // The buffer is reused by the next read, so a consumer must copy what it wants to keep. A
        // short read does not end the loop; only 0 bytes does.
        consume({buffer.data(), static_cast<std::size_t>(n)});
    }
}

} // namespace kestrava::FileAccess
