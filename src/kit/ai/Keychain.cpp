// The API keys in the desktop's Secret Service, through libsecret.
#include "kit/ai/Keychain.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace kestrava {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.kestrava.Kestrava.ApiKey",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct ErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ValueDeleter {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

} // namespace

std::optional<std::string> SecretServiceKeyStore::read(std::string_view account) const {
    const std::string acc(account);
    GError* raw = nullptr;
    Value value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", m_service.c_str(),
                                                   "account", acc.c_str(), nullptr));
    Error error(raw);
    if (error || !value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return std::nullopt;
    return std::string(bytes, length);
}

bool SecretServiceKeyStore::save(std::string_view key, std::string_view account) {
    const std::string acc(account);
    GError* raw = nullptr;
    if (key.empty()) {
        secret_password_clear_sync(schema(), nullptr, &raw, "service", m_service.c_str(), "account",
                                   acc.c_str(), nullptr);
        Error error(raw);
        return !error;
    }
    // The Secret Service replaces an item with the same attributes in place, so a
    // failed save leaves the old key where it was.
    Value value(secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain"));
    const std::string label = "Kestrava API-Schl\xC3\xBCssel (" + acc + ")";
    const char* collection = m_collection.empty() ? SECRET_COLLECTION_DEFAULT : m_collection.c_str();
    const gboolean stored =
        secret_password_store_binary_sync(schema(), collection, label.c_str(), value.get(), nullptr, &raw,
                                          "service", m_service.c_str(), "account", acc.c_str(), nullptr);
    Error error(raw);
    return stored && !error;
}

void SecretServiceKeyStore::remove(std::string_view account) {
    const std::string acc(account);
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), nullptr, &raw, "service", m_service.c_str(), "account", acc.c_str(),
                               nullptr);
    Error error(raw);
}

namespace Keychain {

KeyStore& store() {
    // Never destroyed: a call stuck in a keyring that does not answer may still
    // use it on its own thread while the process ends.
    static auto* keys = new SecretServiceKeyStore{std::string(kServiceName)};
    return *keys;
}

} // namespace Keychain

} // namespace kestrava
