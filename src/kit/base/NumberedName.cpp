// The parts of a file name that its numbered variants keep.
#include "kit/base/NumberedName.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

namespace kestrava::NumberedName {

Pattern Pattern::of(std::string_view path) {
    return {Paths::parent(path), Paths::stem(path), Paths::extension(path)};
}

std::string Pattern::with(std::string_view suffix) const {
    std::string_view kept = stem;
    const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
    // A name at or near the limit has no room for its number: the stem gives
    // way, so that the number and the extension stay whole.
    if (kept.size() + tail > kMaxNameBytes && tail < kMaxNameBytes) {
        if (const std::size_t fits = Text::graphemePrefixBytes(kept, kMaxNameBytes - tail); fits > 0)
            kept = kept.substr(0, fits);
    }
    std::string name(kept);
    name += suffix;
    if (!extension.empty())
        name += "." + extension;
    return Paths::join(folder, name);
}

} // namespace kestrava::NumberedName
