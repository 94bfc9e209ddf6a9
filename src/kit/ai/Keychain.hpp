#pragma once
// The API keys of the cloud services live in the desktop's Secret Service,
// never in the saved settings and never in a plain file.
#include <optional>
#include <string>
#include <string_view>

namespace kestrava {

/// A store of secret texts, one per account. The Secret Service is the real
/// one; tests hand the provider factory an in-memory store.
class KeyStore {
  public:
    virtual ~KeyStore() = default;
    /// The stored key unchanged, or nothing (no item, locked, no service, not UTF-8).
    virtual std::optional<std::string> read(std::string_view account) const = 0;
    /// Replaces the stored key in one step; the empty text deletes it. False when
    /// nothing could be stored (the old key, if any, is then still there).
    virtual bool save(std::string_view key, std::string_view account) = 0;
    /// Deletes the account's key; a missing key is no error.
    virtual void remove(std::string_view account) = 0;
};

/// Items in the Secret Service with the attributes "service" and "account".
class SecretServiceKeyStore final : public KeyStore {
  public:
    /// `collection` is where new items go: the desktop's default collection
    /// when empty, or an alias such as "session" (in memory, for tests).
    explicit SecretServiceKeyStore(std::string service, std::string collection = {})
        : m_service(std::move(service)), m_collection(std::move(collection)) {}

    std::optional<std::string> read(std::string_view account) const override;
    bool save(std::string_view key, std::string_view account) override;
    void remove(std::string_view account) override;

  private:
    std::string m_service;
    std::string m_collection;
};

namespace Keychain {

/// The application id the key store files its items under.
inline constexpr std::string_view kServiceName = "org.kestrava.Kestrava";
/// The account of the DeepSeek API key.
inline constexpr std::string_view kDeepSeekAccount = "deepseek-api-key";
/// The account of the OpenRouter API key.
inline constexpr std::string_view kOpenRouterAccount = "openrouter-api-key";

/// The user's key store: the Secret Service under the application id.
KeyStore& store();

inline std::optional<std::string> read(std::string_view account) {
    return store().read(account);
}
inline bool save(std::string_view key, std::string_view account) {
    return store().save(key, account);
}
inline void remove(std::string_view account) {
    store().remove(account);
}

} // namespace Keychain

} // namespace kestrava
