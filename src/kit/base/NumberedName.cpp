// The parts of a file name that its numbered variants keep.
#include "kit/base/NumberedName.hpp"

#include "kit/base/Paths.hpp"

namespace kestrava::NumberedName {

Pattern Pattern::of(std::string_view path) {
    return {Paths::parent(path), Paths::stem(path), Paths::extension(path)};
}

std::string Pattern::with(std::string_view suffix) const {
    std::string name = stem;
    name += suffix;
    if (!extension.empty())
        name += "." + extension;
    return Paths::join(folder, name);
}

} // namespace kestrava::NumberedName
