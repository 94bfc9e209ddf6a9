// Duplicates folders recognised as the disk has them, and names that fit them.
#include "kit/sorting/DuplicatesFolder.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "kit/sorting/DestinationPlan.hpp"

#include <cerrno>

namespace kestrava {

bool isDuplicatesFolderName(FileAccess::FileSystem& fs, const std::string& folder, std::string_view name) {
    if (Text::equal(name, Planner::quarantineFolder))
        return true;
    if (Text::lower(Text::nfc(name)) != Text::lower(Planner::quarantineFolder))
        return false;
    // A case-sensitive volume finds the usual spelling only where a folder of
    // that very name is listed beside this one.
    const std::string usual = Paths::join(folder, Planner::quarantineFolder);
    const auto found = fs.resourceValues(usual);
    if (!found)
        return false;
    const auto entry = fs.resourceValues(Paths::join(folder, name));
    if (entry && entry->isSameFile(*found))
        return true;
    // FUSE drives give one folder another inode for each spelling: the
    // listing tells whether a second folder is there.
    auto names = fs.listDirectory(folder);
    if (!names)
        return true; // nothing to tell them apart by; counting it in keeps photos in place
    for (const std::string& listed : *names) {
        if (Text::equal(listed, Planner::quarantineFolder))
            return false;
    }
    return true;
}

DuplicatesFolders::DuplicatesFolders(FileAccess::FileSystem& fs, std::optional<std::string> root,
                                     std::optional<FileAccess::FileID> rootID)
    : m_fs(fs), m_rootID(rootID) {
    if (!root)
        return;
    m_root = Paths::standardized(*root);
    m_rootKey = Text::nfc(*m_root);
    if (!m_rootID) {
        if (auto values = m_fs.resourceValuesFollowingLinks(*m_root); values && values->isDirectory)
            m_rootID = values->fileID();
    }
}

bool DuplicatesFolders::isFolder(const std::string& path,
                                 const std::optional<FileAccess::ResourceValues>& values) const {
    if (m_root) {
        // An existing root is that very folder wherever it is reached from;
        // a folder whose name differs from it only in normalization is another.
        if (m_rootID ? values && values->fileID() == m_rootID : Text::nfc(path) == *m_rootKey)
            return true;
    }
    return path != "/" && isDuplicatesFolderName(m_fs, Paths::parent(path), Paths::lastComponent(path));
}

const DuplicatesFolders::Folder& DuplicatesFolders::folder(const std::string& path) {
    if (auto found = m_folders.find(path); found != m_folders.end())
        return found->second;
    Folder facts;
    if (auto values = m_fs.resourceValuesFollowingLinks(path); values && values->isDirectory)
        facts.id = values->fileID();
    // Named so counts even where the folder cannot be read.
    facts.named =
        path != "/" && isDuplicatesFolderName(m_fs, Paths::parent(path), Paths::lastComponent(path));
    if (facts.named && facts.id)
        m_named.insert(*facts.id);
    return m_folders.emplace(path, facts).first->second;
}

const std::string& DuplicatesFolders::resolved(const std::string& folder) {
    if (auto found = m_resolved.find(folder); found != m_resolved.end())
        return found->second;
    auto real = m_fs.resolvedPath(folder);
    return m_resolved.emplace(folder, real ? *real : folder).first->second;
}

void DuplicatesFolders::survey(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const std::string start = Paths::parent(Paths::standardized(file));
        for (const std::string* way : {&start, &resolved(start)}) {
            for (std::string p = *way;; p = Paths::parent(p)) {
                (void)folder(p);
                if (p == "/")
                    break;
            }
        }
    }
}

bool DuplicatesFolders::anyOnTheWay(const std::string& start) {
    for (std::string p = start;; p = Paths::parent(p)) {
        const Folder& facts = folder(p);
        if (facts.named)
            return true;
        if (facts.id && (facts.id == m_rootID || m_named.contains(*facts.id)))
            return true;
        if (p == "/")
            return false;
    }
}

bool DuplicatesFolders::contains(const std::string& file) {
    const std::string start = Paths::parent(Paths::standardized(file));
    // The way the path names, and the way its links lead: a folder reached
    // through a link shows its own name only on the second.
    return anyOnTheWay(start) || anyOnTheWay(resolved(start));
}

std::string storableName(std::string_view name) {
    static constexpr std::string_view refused = "\"*:<>?\\|";
    std::string stored(name);
    for (char& c : stored) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || refused.find(c) != std::string_view::npos)
            c = '_';
    }
    for (std::size_t end = stored.size(); end > 0 && (stored[end - 1] == '.' || stored[end - 1] == ' ');
         --end)
        stored[end - 1] = '_';
    return stored;
}

bool mayBeRefusedName(int code) {
    return code == EINVAL || code == ENOENT || code == EPERM || code == EILSEQ;
}

} // namespace kestrava
