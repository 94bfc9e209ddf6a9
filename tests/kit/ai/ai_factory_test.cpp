// Which provider the factory builds for each AI setting and key.
#include "kit/ai/CloudClient.hpp"
#include "kit/ai/IntelligenceFactory.hpp"
#include "kit/ai/Ollama.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace kestrava;

namespace {

// Runs IntelligenceFactory::provider against hand-filled key stores and checks what comes back.
// Each test fills its own in-memory store, takes options from withAI, changes single fields and
// calls the factory. The result is either expected to be null or downcast to the concrete
// provider, whose settings are then read back. As no store is shared, the tests can run in any
// order.
class MemoryKeyStore final : public KeyStore {
  public:
    std::optional<std::string> read(std::string_view account) const override {
        auto it = m_items.find(std::string(account));
        if (it == m_items.end())
            return std::nullopt;
        return it->second;
    }
    // An empty key erases the entry instead of storing it, the same rule the Secret Service store
    // is tested for. So read never returns an empty text, only a key or nullopt.
    bool save(std::string_view key, std::string_view account) override {
        if (key.empty())
            m_items.erase(std::string(account));
        else
            m_items[std::string(account)] = std::string(key);
        return true;
    }
    void remove(std::string_view account) override { m_items.erase(std::string(account)); }

  private:
    std::map<std::string, std::string> m_items;
};

// All fields but these two keep their ScanOptions defaults. The DeepSeek check further down
// depends on that when it compares against a fresh ScanOptions().
ScanOptions withAI(AIProviderKind kind) {
    ScanOptions options;
    options.aiEnabled = true;
    options.aiProvider = kind;
    return options;
}

} // namespace

TEST(IntelligenceFactory, NothingWithoutAIOrWithoutKey) {
    MemoryKeyStore keys;
    // Both cloud accounts are filled, so the two null results that follow can only come from the
    // AI switch, not from a missing key.
    keys.save("k", "deepseek-api-key");
    keys.save("k", "openrouter-api-key");
    EXPECT_EQ(IntelligenceFactory::provider(ScanOptions(), keys), nullptr); // AI is off by default
    ScanOptions off = withAI(AIProviderKind::deepseek);
    off.aiEnabled = false;
    EXPECT_EQ(IntelligenceFactory::provider(off, keys), nullptr);

    MemoryKeyStore empty;
    EXPECT_EQ(IntelligenceFactory::provider(withAI(AIProviderKind::deepseek), empty), nullptr);
    EXPECT_EQ(IntelligenceFactory::provider(withAI(AIProviderKind::openrouter), empty), nullptr);
    EXPECT_FALSE(IntelligenceFactory::hasDeepSeekKey(empty));
    EXPECT_FALSE(IntelligenceFactory::hasOpenRouterKey(empty));
    // The DeepSeek key does not open OpenRouter.
    MemoryKeyStore deepSeekOnly;
    deepSeekOnly.save("k", "deepseek-api-key");
    EXPECT_EQ(IntelligenceFactory::provider(withAI(AIProviderKind::openrouter), deepSeekOnly), nullptr);
    EXPECT_TRUE(IntelligenceFactory::hasDeepSeekKey(deepSeekOnly));
    EXPECT_FALSE(IntelligenceFactory::hasOpenRouterKey(deepSeekOnly));
}

TEST(IntelligenceFactory, CloudProvidersCarryTheirSettings) {
    MemoryKeyStore keys;
    keys.save("   ", "openrouter-api-key"); // blanks count as a key: trimming is the caller's business
    keys.save("ds-key", "deepseek-api-key");
    ScanOptions options = withAI(AIProviderKind::openrouter);
    // The trailing blank is deliberate. The expected address below has it too, so a factory that
    // trimmed would fail here.
    options.openrouterBaseURL = "https://openrouter.example/api/v1 ";
    // An empty model must arrive empty rather than be replaced by a default name.
    options.openrouterModel = "";

    auto built = IntelligenceFactory::provider(options, keys);
    // The cast gives null both for a null provider and for one of another type, so the single
    // ASSERT covers both and stops the test before the pointer is used.
    auto* openRouter = dynamic_cast<CloudProvider*>(built.get());
    ASSERT_NE(openRouter, nullptr);
    EXPECT_EQ(openRouter->displayName(), "OpenRouter");
    EXPECT_FALSE(openRouter->isLocal());
    EXPECT_EQ(openRouter->baseURLString(), "https://openrouter.example/api/v1 ");
    EXPECT_EQ(openRouter->model(), "");
    // Compared inside EXPECT_TRUE, so a failure prints the expression and not the key.
    EXPECT_TRUE(openRouter->apiKey() == "   ");
    EXPECT_EQ(openRouter->autoModelCandidates(),
              (std::vector<std::string>{"deepseek/deepseek-v4.1-flash", "google/gemini-2.5-flash",
                                        "google/gemini-2.0-flash", "meta-llama/llama-3.2-11b-vision-instruct",
                                        "qwen/qwen2.5-vl-7b-instruct"}));
    EXPECT_TRUE(IntelligenceFactory::hasOpenRouterKey(keys));

    // The assignment gives up the provider built before, so openRouter must not be used from here
    // on.
    built = IntelligenceFactory::provider(withAI(AIProviderKind::deepseek), keys);
    auto* deepSeek = dynamic_cast<CloudProvider*>(built.get());
    ASSERT_NE(deepSeek, nullptr);
    EXPECT_EQ(deepSeek->displayName(), "DeepSeek");
    EXPECT_EQ(deepSeek->baseURLString(), ScanOptions().deepseekBaseURL);
    EXPECT_EQ(deepSeek->model(), "deepseek-flash");
    EXPECT_TRUE(deepSeek->apiKey() == "ds-key");
    EXPECT_TRUE(deepSeek->autoModelCandidates().empty());

    // The store is read afresh on every call.
    keys.save("", "deepseek-api-key");
    EXPECT_EQ(IntelligenceFactory::provider(withAI(AIProviderKind::deepseek), keys), nullptr);
}

TEST(IntelligenceFactory, LocalProviders) {
    // Left empty on purpose: both local providers must be built without any stored key.
    MemoryKeyStore keys;
    ScanOptions options = withAI(AIProviderKind::ollama);
    options.ollamaURL = "::bad";
    options.ollamaModel = " llava ";
    auto built = IntelligenceFactory::provider(options, keys);
    auto* ollama = dynamic_cast<OllamaProvider*>(built.get());
    ASSERT_NE(ollama, nullptr); // a bad address shows only at the first request
    EXPECT_EQ(ollama->baseURLString(), "::bad");
    EXPECT_EQ(ollama->model(), " llava ");
    EXPECT_TRUE(ollama->isLocal());

    auto onDevice = IntelligenceFactory::provider(withAI(AIProviderKind::appleVision), keys);
    ASSERT_NE(onDevice, nullptr);
    EXPECT_EQ(onDevice->displayName(), "Lokale Bildanalyse");
    EXPECT_TRUE(onDevice->isLocal());
}
