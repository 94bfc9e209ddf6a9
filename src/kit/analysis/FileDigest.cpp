// The SHA-256 of a file, the identity of exact copies.
#include "kit/analysis/Hashing.hpp"

#include "kit/platform/Digest.hpp"
#include "kit/platform/FileAccess.hpp"

namespace kestrava {

std::optional<std::string> FileHasher::sha256(const std::filesystem::path& path) {
    // Delegates to the overload below, which accepts another file system in place of the real one.
    return sha256(path, FileAccess::real());
}

std::optional<std::string> FileHasher::sha256(const std::filesystem::path& path,
                                              FileAccess::FileSystem& fileSystem) {
    Digest::Sha256 digest;
    // Chunks are hashed in the order they arrive; if reading fails, the digest of the part read so
    // far is discarded.
    if (!fileSystem.readChunks(path.string(),
                               [&](std::span<const std::uint8_t> bytes) { digest.update(bytes); }))
        return std::nullopt;
    return digest.finalHex();
}

} // namespace kestrava
