// SHA-256 digests and Base64 text of bytes, on OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kestrava::Digest {

/// A SHA-256 digest fed piece by piece. Move-only; safe to use on any thread,
/// one object per thread.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /// Adds bytes to the digest.
    void update(std::span<const std::uint8_t> bytes);
    /// Lower-case hexadecimal digest (64 characters) of everything added, and
    /// the end of this digest. Absent when the library failed at any step or
    /// the digest was ended before.
    std::optional<std::string> finalHex();

  private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

/// `Sha256` of one piece of bytes.
std::optional<std::string> sha256Hex(std::span<const std::uint8_t> bytes);

/// Standard Base64 (RFC 4648, section 4) with padding and without line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

} // namespace kestrava::Digest
