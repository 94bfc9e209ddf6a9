#pragma once
// Keys in memory for the KI tab's tests, with gates that hold its calls.
#include "kit/ai/Keychain.hpp"
#include "support/FakeServices.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::test {

/// Calls may arrive from any thread; each call notes whether it came on the
/// main thread. A closed `gate` holds every read, a closed `saveGate` every
/// save, until it opens.
class FakeKeyStore final : public KeyStore {
  public:
    std::optional<std::string> read(std::string_view account) const override;
    bool save(std::string_view key, std::string_view account) override;
    void remove(std::string_view account) override;

    std::optional<std::string> stored(const std::string& account) const;
    void put(const std::string& account, const std::string& key);

    std::atomic<bool> refuse = false;
    std::atomic<bool> calledOnMainThread = false;
    std::atomic<int> calls = 0;
    mutable std::atomic<int> readsDone = 0;
    Gate* gate = nullptr;
    Gate* saveGate = nullptr;

  private:
    void note() const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_keys;
};

} // namespace kestrava::test
