// The SHA-256 of a file, the identity of exact copies.
#include "kit/analysis/Hashing.hpp"

#include "kit/platform/Digest.hpp"

namespace kestrava {

std::optional<std::string> FileHasher::sha256(const std::filesystem::path& path) {
    return Digest::sha256OfFile(path);
}

} // namespace kestrava
