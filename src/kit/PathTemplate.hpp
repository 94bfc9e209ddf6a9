#pragma once
// The folder-pattern setting.
#include <string>

namespace kestrava {

struct PathTemplate {
    std::string pattern;
    bool includeCategory = false;

    friend bool operator==(const PathTemplate&, const PathTemplate&) = default;
};

} // namespace kestrava
