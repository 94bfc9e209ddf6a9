#include "kit/analysis/SidecarMatcher.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/records/ImageTypes.hpp"

#include <algorithm>
#include <set>

namespace kestrava::SidecarMatcher {

namespace {
// Folder key: exact, only canonically composed; case differences name
// different folders here.
std::string folderKey(std::string_view path) {
    return Text::nfc(Paths::parent(Paths::standardized(path)));
}

std::string nameKey(std::string_view path) {
    return Text::lower(Text::nfc(Paths::lastComponent(path)));
}

std::string stemKey(std::string_view path) {
    return Text::lower(Text::nfc(Paths::stem(path)));
}

// Folder and stem of one image; NUL cannot occur in a path, so no folder and
// stem pair can spell another ("/a|b" + "c" against "/a" + "b|c").
std::string stemGroupKey(const std::string& folder, const std::string& stem) {
    return folder + '\0' + stem;
}

using SidecarIndex = std::unordered_map<std::string, std::unordered_map<std::string, const std::string*>>;
} // namespace

std::unordered_map<std::string, std::vector<SidecarAttachment>>
attachments(std::span<const std::string> images, std::span<const std::string> sidecars) {
    std::unordered_map<std::string, std::vector<SidecarAttachment>> result;
    if (images.empty() || sidecars.empty())
        return result;

    SidecarIndex index;
    // A sorted set keeps the output independent of hashing.
    std::set<std::string> extensions;
    for (const std::string& e : ImageFormat::sidecarExtensions())
        extensions.insert(e);
    for (const std::string& s : sidecars) {
        index[folderKey(s)][nameKey(s)] = &s; // a later one replaces the earlier
        extensions.insert(Text::lower(Text::nfc(Paths::extension(s))));
    }

    std::unordered_map<std::string, std::size_t> stemCounts;
    for (const std::string& image : images)
        ++stemCounts[stemGroupKey(folderKey(image), stemKey(image))];

    for (const std::string& image : images) {
        const std::string folder = folderKey(image);
        auto entries = index.find(folder);
        if (entries == index.end())
            continue;
        const std::string name = nameKey(image);
        const std::string stem = stemKey(image);
        const bool sharedStem = stemCounts[stemGroupKey(folder, stem)] >= 2;
        std::vector<SidecarAttachment> list;
        for (const std::string& e : extensions) {
            if (e.empty())
                continue;
            if (auto hit = entries->second.find(name + "." + e); hit != entries->second.end())
                list.push_back({*hit->second, false, true});
            if (auto hit = entries->second.find(stem + "." + e); hit != entries->second.end())
                list.push_back({*hit->second, sharedStem, false});
        }
        if (list.empty())
            continue;
        std::stable_sort(list.begin(), list.end(),
                         [](const SidecarAttachment& a, const SidecarAttachment& b) {
                             return Text::localizedStandardCompare(a.fileName(), b.fileName()) < 0;
                         });
        result[Paths::standardized(image)] = std::move(list);
    }
    return result;
}

} // namespace kestrava::SidecarMatcher
