// Sidecar files matched to their images by full name or by stem.
#include "kit/analysis/SidecarMatcher.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/records/ImageTypes.hpp"

#include <algorithm>
#include <set>

namespace kestrava::SidecarMatcher {

namespace {
// The keys of one path in one spelling: exactly as written, or canonically
// composed. Names are lower-cased; folders keep their case, since on this
// system two folders that differ in case are two folders.
struct Keys {
    std::string folder;
    std::string name;
    std::string stem;
};

Keys exactKeys(std::string_view path) {
    return {Paths::parent(Paths::standardized(path)), Text::lower(Paths::lastComponent(path)),
            Text::lower(Paths::stem(path))};
}

Keys composedKeys(std::string_view path) {
    return {Text::nfc(Paths::parent(Paths::standardized(path))),
            Text::lower(Text::nfc(Paths::lastComponent(path))), Text::lower(Text::nfc(Paths::stem(path)))};
}

// Folder, then name within it; a later sidecar with the same keys replaces the earlier.
using SidecarIndex = std::unordered_map<std::string, std::unordered_map<std::string, const std::string*>>;

const std::string* lookUp(const SidecarIndex& index, const std::string& folder, const std::string& name) {
    auto entries = index.find(folder);
    if (entries == index.end())
        return nullptr;
    auto hit = entries->second.find(name);
    return hit == entries->second.end() ? nullptr : hit->second;
}

// Names that differ only in their Unicode normalization are different files
// on Linux and can sit side by side: the sidecar spelled exactly like the
// image wins, and the canonical comparison only serves when there is none.
class Sidecars {
  public:
    void add(const std::string& sidecar) {
        const Keys exact = exactKeys(sidecar), composed = composedKeys(sidecar);
        m_exact[exact.folder][exact.name] = &sidecar;
        m_composed[composed.folder][composed.name] = &sidecar;
    }
    bool hasFolder(const Keys& exact, const Keys& composed) const {
        return m_exact.contains(exact.folder) || m_composed.contains(composed.folder);
    }
    // `exactBase` and `composedBase` are the image's name or stem in the two spellings.
    const std::string* find(const Keys& exact, const std::string& exactBase, const Keys& composed,
                            const std::string& composedBase, const std::string& extension) const {
        if (const std::string* hit = lookUp(m_exact, exact.folder, exactBase + "." + extension))
            return hit;
        return lookUp(m_composed, composed.folder, composedBase + "." + extension);
    }

  private:
    SidecarIndex m_exact, m_composed;
};

struct Found {
    const std::string* sidecar;
    bool isSpecific;
};
} // namespace

std::unordered_map<std::string, std::vector<SidecarAttachment>>
attachments(std::span<const std::string> images, std::span<const std::string> sidecars) {
    std::unordered_map<std::string, std::vector<SidecarAttachment>> result;
    if (images.empty() || sidecars.empty())
        return result;

    Sidecars index;
    // A sorted set keeps the output independent of hashing.
    std::set<std::string> extensions;
    for (const std::string& e : ImageFormat::sidecarExtensions())
        extensions.insert(e);
    for (const std::string& s : sidecars) {
        index.add(s);
        extensions.insert(Text::lower(Text::nfc(Paths::extension(s))));
    }

    // What each image finds, and for each sidecar how many images (repeats
    // counted) found it by their stem: a sidecar found so by two or more is
    // shared. Without normalization twins these are exactly the images of its
    // folder with its stem.
    std::vector<std::vector<Found>> found(images.size());
    std::unordered_map<const std::string*, std::size_t> stemUsers;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Keys exact = exactKeys(images[i]), composed = composedKeys(images[i]);
        if (!index.hasFolder(exact, composed))
            continue;
        for (const std::string& e : extensions) {
            if (e.empty())
                continue;
            if (const std::string* hit = index.find(exact, exact.name, composed, composed.name, e))
                found[i].push_back({hit, true});
            if (const std::string* hit = index.find(exact, exact.stem, composed, composed.stem, e)) {
                found[i].push_back({hit, false});
                ++stemUsers[hit];
            }
        }
    }

    for (std::size_t i = 0; i < images.size(); ++i) {
        if (found[i].empty())
            continue;
        std::vector<SidecarAttachment> list;
        for (const Found& f : found[i])
            list.push_back({*f.sidecar, !f.isSpecific && stemUsers[f.sidecar] >= 2, f.isSpecific});
        std::stable_sort(list.begin(), list.end(),
                         [](const SidecarAttachment& a, const SidecarAttachment& b) {
                             return Text::localizedStandardCompare(a.fileName(), b.fileName()) < 0;
                         });
        result[Paths::standardized(images[i])] = std::move(list);
    }
    return result;
}

} // namespace kestrava::SidecarMatcher
