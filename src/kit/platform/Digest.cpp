// SHA-256 and Base64 through OpenSSL.
#include "kit/platform/Digest.hpp"

#include <openssl/evp.h>

namespace kestrava::Digest {
namespace {

// OpenSSL's digest context is wrapped so that a failure at any step is remembered and surfaces
// once, as an absent result from `finalHex`. Bytes go in through `update` as often as needed, then
// `finalHex` ends the object; `sha256Hex` runs that sequence for a single piece. `base64` stands
// apart and keeps no state.
std::string lowerHex(const unsigned char* bytes, unsigned int count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Declared after `ctx` because its initializer reads it; members are initialized in the order
    // of declaration.
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {}
// Defaulted here and not in the header, since `unique_ptr` needs the complete `Context` to delete
// it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // `m_context` is null after a move or after `finalHex`; bytes are then ignored.
    if (!m_context || !m_context->ok || bytes.empty())
        return;
    m_context->ok = EVP_DigestUpdate(m_context->ctx, bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::finalHex() {
    // Taking the context out frees it on every return and makes a second call give nothing.
    const std::unique_ptr<Context> context = std::move(m_context);
    if (!context || !context->ok)
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context->ctx, digest, &length) != 1)
        return std::nullopt;
    return lowerHex(digest, length);
}

std::optional<std::string> sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finalHex();
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // Every started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8. The
    // closing zero that EVP_EncodeBlock also writes lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return out;
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

} // namespace kestrava::Digest
