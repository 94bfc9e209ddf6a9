// An AI service's answer text: it is read into a classification or refused
// with the one documented error, never anything else.
#include "FuzzCheck.hpp"

#include <cstdint>
#include <string_view>

#include "kit/Intelligence.hpp"

using namespace kestrava;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)AIParsing::category(text);
    const std::string stripped = AIParsing::stripFences(text);
    check(stripped.size() <= text.size(), "removing fences made the answer longer");
    try {
        const AIClassification answer = AIParsing::classification(text, "Fuzz");
        check(answer.provider == "Fuzz", "the provider's name was not kept");
        check(answer.confidence >= 0 && answer.confidence <= 1, "confidence outside 0...1");
    } catch (const IntelligenceError& error) {
        check(error.kind() == IntelligenceError::Kind::invalidResponse, "an answer failed with another kind");
    }
    return 0;
}
