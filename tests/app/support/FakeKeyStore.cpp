// The in-memory key store of the KI tab's tests.
#include "support/FakeKeyStore.hpp"

#include <QCoreApplication>
#include <QThread>

namespace kestrava::test {

std::optional<std::string> FakeKeyStore::read(std::string_view account) const {
    note();
    // The wait comes before the lock, so a test can still call put, stored or remove while a read
    // is held here.
    if (gate)
        gate->waitOpen();
    std::optional<std::string> key;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_keys.find(std::string(account));
        if (it != m_keys.end())
            key = it->second;
    }
    // Counted after the lock is released and the key copied, so a test that sees the number rise
    // knows this read is through with the map.
    ++readsDone; // the read's last touch of the store
    return key;
}

bool FakeKeyStore::save(std::string_view key, std::string_view account) {
    note();
    if (saveGate)
        saveGate->waitOpen();
    std::lock_guard lock(m_mutex);
    if (refuse)
        return false; // refused: the old key stays, as in the Secret Service
    // Saving an empty key deletes the entry, so stored then answers nullopt and not an empty
    // string.
    if (key.empty())
        m_keys.erase(std::string(account));
    else
        m_keys[std::string(account)] = std::string(key);
    return true;
}

void FakeKeyStore::remove(std::string_view account) {
    std::lock_guard lock(m_mutex);
    m_keys.erase(std::string(account));
}

std::optional<std::string> FakeKeyStore::stored(const std::string& account) const {
    std::lock_guard lock(m_mutex);
    auto it = m_keys.find(account);
    return it == m_keys.end() ? std::nullopt : std::optional(it->second);
}

void FakeKeyStore::put(const std::string& account, const std::string& key) {
    std::lock_guard lock(m_mutex);
    m_keys[account] = key;
}

// read is const but has to be recorded too, hence the casts. The thread check needs a living
// QCoreApplication.
void FakeKeyStore::note() const {
    ++const_cast<FakeKeyStore*>(this)->calls;
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        const_cast<FakeKeyStore*>(this)->calledOnMainThread = true;
}

} // namespace kestrava::test
