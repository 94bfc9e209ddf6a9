#pragma once
// The duplicates folder as the disk knows it. A folder counts as one when it
// is named "Doppelte Bilder" as its volume compares names, or is the run's own
// folder; a file counts as inside one when such a folder is among the folders
// it is reached through on disk: through a link or a bind mount too, which
// give the same folder another path. The scan's skip, the planner's keeper
// rule and the executor's keeper guard all ask here. And the names files get
// in that folder: ours to choose, so a name its drive refuses is changed.
#include "kit/platform/FileAccess.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrava {

/// Whether the entry `name` of `folder` is named "Doppelte Bilder" as the
/// volume compares names: canonically equal, or, on a volume that folds
/// letter case (FAT, exFAT, NTFS), equal but for case. The volume itself is
/// asked: the name in its usual spelling leads to an entry there, and the
/// folder lists none under that spelling.
bool isDuplicatesFolderName(FileAccess::FileSystem& fs, const std::string& folder, std::string_view name);

/// Answers whether folders and files lie in a duplicates folder. Reads the
/// disk only through its file system, and each folder once.
class DuplicatesFolders {
  public:
    /// `root`: the run's duplicates folder (standardized), when there is one;
    /// `rootID` its identity as noted when the plan was made, else read now.
    explicit DuplicatesFolders(FileAccess::FileSystem& fs, std::optional<std::string> root = std::nullopt,
                               std::optional<FileAccess::FileID> rootID = std::nullopt);

    /// Whether a folder met by a walk (`values` read without following links)
    /// is one: the root, by identity when it exists, else by its path; or a
    /// folder named so.
    bool isFolder(const std::string& path, const std::optional<FileAccess::ResourceValues>& values) const;

    /// Reads the folders on the way to each file, so that a folder named so
    /// on one way is known on every other way to it (a bind mount).
    void survey(const std::vector<std::string>& files);

    /// Whether the file lies below a duplicates folder, at any depth: among
    /// the folders of its path, and of its path with every link resolved, is
    /// one named so, the root, or a folder with the identity of either.
    bool contains(const std::string& file);

  private:
    struct Folder {
        std::optional<FileAccess::FileID> id; // links followed
        bool named = false;
    };
    const Folder& folder(const std::string& path);
    const std::string& resolved(const std::string& folder);
    bool anyOnTheWay(const std::string& folder);

    FileAccess::FileSystem& m_fs;
    std::optional<std::string> m_root;
    std::optional<std::string> m_rootKey; // canonically composed
    std::optional<FileAccess::FileID> m_rootID;
    std::unordered_map<std::string, Folder> m_folders;
    std::unordered_map<std::string, std::string> m_resolved;
    std::unordered_set<FileAccess::FileID, FileAccess::FileIDHash> m_named;
};

/// The name a file gets in the duplicates folder when its drive refuses the
/// name it has: `"` `*` `:` `<` `>` `?` `\` `|`, control characters, and
/// dots and spaces at the end (which FAT, exFAT and NTFS refuse or drop)
/// each replaced by "_". The name unchanged when it holds none.
std::string storableName(std::string_view name);

/// Whether a name, a folder name or a rename failed with this errno for a
/// name the drive refuses: EINVAL (FAT), ENOENT (exFAT), EPERM, EILSEQ (NTFS).
bool mayBeRefusedName(int code);

} // namespace kestrava
