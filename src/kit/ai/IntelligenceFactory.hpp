#pragma once
// Builds the configured AI provider from the scan options, reading the cloud
// key from the key store at that moment.
#include "kit/ai/Keychain.hpp"
#include "kit/records/Intelligence.hpp"
#include "kit/records/ScanOptions.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kestrava::IntelligenceFactory {

/// The models the OpenRouter provider prefers when no model is set, best first.
const std::vector<std::string>& openRouterVisionCandidates();

/// Nothing when AI is off, or when a cloud provider has no key (a key of
/// blanks counts as a key). Addresses and models are passed on unchecked.
std::shared_ptr<IntelligenceProviding> provider(const ScanOptions& options,
                                                const KeyStore& keys = Keychain::store());

bool hasDeepSeekKey(const KeyStore& keys = Keychain::store());
bool hasOpenRouterKey(const KeyStore& keys = Keychain::store());

} // namespace kestrava::IntelligenceFactory
