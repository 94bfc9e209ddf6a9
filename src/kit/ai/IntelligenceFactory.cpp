// The configured AI provider built from the scan options and the key store.
#include "kit/ai/IntelligenceFactory.hpp"

#include "kit/ai/CloudClient.hpp"
#include "kit/ai/Ollama.hpp"
#include "kit/ai/OnDevice.hpp"

namespace kestrava::IntelligenceFactory {
namespace {

// Picks the AI provider named in the scan options and gives it its settings at construction. A
// cloud key is read while provider runs and then held by the object, so a changed key takes effect
// with the next provider built. Since provider and the two key checks all go through nonEmptyKey,
// they agree that an empty key is no key.
std::optional<std::string> nonEmptyKey(const KeyStore& keys, std::string_view account) {
    auto key = keys.read(account);
    if (!key || key->empty())
        return std::nullopt;
    return key;
}

} // namespace

const std::vector<std::string>& openRouterVisionCandidates() {
    // Built once on the first call, also with several threads, so the returned reference stays
    // valid.
    static const std::vector<std::string> candidates = {
        "deepseek/deepseek-v4.1-flash", "google/gemini-2.5-flash",
        "google/gemini-2.0-flash",      "meta-llama/llama-3.2-11b-vision-instruct",
        "qwen/qwen2.5-vl-7b-instruct",
    };
    return candidates;
}

std::shared_ptr<IntelligenceProviding> provider(const ScanOptions& options, const KeyStore& keys) {
    if (!options.aiEnabled)
        return nullptr;
    switch (options.aiProvider.value) {
    case AIProviderKind::appleVision:
        return makeOnDeviceProvider();
    case AIProviderKind::ollama:
        return std::make_shared<OllamaProvider>(options.ollamaURL, options.ollamaModel);
    case AIProviderKind::deepseek: {
        auto key = nonEmptyKey(keys, Keychain::kDeepSeekAccount);
        if (!key)
            return nullptr;
        // No candidates are given here, so with an empty model the choice rests on the service's
        // own list.
        return std::make_shared<CloudProvider>("DeepSeek", options.deepseekBaseURL, options.deepseekModel,
                                               std::move(*key), std::vector<std::string>{});
    }
    case AIProviderKind::openrouter: {
        auto key = nonEmptyKey(keys, Keychain::kOpenRouterAccount);
        if (!key)
            return nullptr;
        return std::make_shared<CloudProvider>("OpenRouter", options.openrouterBaseURL,
                                               options.openrouterModel, std::move(*key),
                                               openRouterVisionCandidates());
    }
    }
    // Reached when the value matches none of the cases; callers see the same null as with AI
    // switched off.
    return nullptr;
}

bool hasDeepSeekKey(const KeyStore& keys) {
    return nonEmptyKey(keys, Keychain::kDeepSeekAccount).has_value();
}
bool hasOpenRouterKey(const KeyStore& keys) {
    return nonEmptyKey(keys, Keychain::kOpenRouterAccount).has_value();
}

} // namespace kestrava::IntelligenceFactory
