// The moves undo makes between held folders: only the file it looked at
// moves, never onto another, and across file systems its name is removed
// only while it still is the file that was copied.
#include "kit/platform/FileAccess.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

using namespace kestrava;
using FileAccess::RealFileSystem;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

struct Folders {
    TempDir dir;
    std::string from = dir / "Doppelte Bilder";
    std::string to = dir / "Bilder";

    Folders() {
        writeFile(from + "/a.jpg", "photo a");
        writeFile(dir / "fremd.jpg", "not the photo");
        fs::create_directories(to);
    }
    FileAccess::OpenFolder open(FileAccess::FileSystem& fs, const std::string& path) {
        auto folder = fs.openFolder(path);
        EXPECT_TRUE(folder);
        return std::move(*folder);
    }
    // Puts another file in the photo's place, the photo aside.
    void swap() const {
        fs::rename(from + "/a.jpg", dir / "beiseite.jpg");
        fs::rename(dir / "fremd.jpg", from + "/a.jpg");
    }
};

} // namespace

TEST(UndoHeldMoves, OnlyTheFileLookedAtMoves) {
    for (const bool acrossFileSystems : {false, true}) {
        SCOPED_TRACE(acrossFileSystems ? "across file systems" : "one file system");
        Folders folders;
        RealFileSystem real([&](RealFileSystem::Step step, const std::string& path) {
            return acrossFileSystems && step == RealFileSystem::Step::renameat2 &&
                           path == folders.from + "/a.jpg"
                       ? EXDEV
                       : 0;
        });
        auto from = folders.open(real, folders.from), to = folders.open(real, folders.to);
        const auto photo = real.resourceValuesIn(from, "a.jpg");
        ASSERT_TRUE(photo);

        // Another file at the name by now: nothing moves.
        folders.swap();
        EXPECT_EQ(real.moveFileBetween(from, "a.jpg", to, "a.jpg", *photo).code(), ESTALE);
        EXPECT_TRUE(fs::is_empty(folders.to));
        fs::rename(folders.from + "/a.jpg", folders.dir / "fremd.jpg");
        fs::rename(folders.dir / "beiseite.jpg", folders.from + "/a.jpg");

        // A taken name is never replaced.
        writeFile(folders.to + "/a.jpg", "taken");
        EXPECT_EQ(real.moveFileBetween(from, "a.jpg", to, "a.jpg", *photo).code(), EEXIST);
        EXPECT_EQ(readFile(folders.to + "/a.jpg"), "taken");
        fs::remove(folders.to + "/a.jpg");

        ASSERT_TRUE(real.moveFileBetween(from, "a.jpg", to, "a.jpg", *photo).ok());
        EXPECT_EQ(tree(folders.to), (Tree{{"a.jpg", "photo a"}}));
        EXPECT_TRUE(fs::is_empty(folders.from));
    }
}

// A file put at the name between the look and the rename goes back.
TEST(UndoHeldMoves, AFileSwappedInJustBeforeTheRenameGoesBack) {
    Folders folders;
    bool swapped = false;
    RealFileSystem real([&](RealFileSystem::Step step, const std::string&) {
        if (step == RealFileSystem::Step::renameat2 && !swapped) {
            folders.swap();
            swapped = true;
        }
        return 0;
    });
    auto from = folders.open(real, folders.from), to = folders.open(real, folders.to);
    const auto photo = real.resourceValuesIn(from, "a.jpg");
    ASSERT_TRUE(photo);
    EXPECT_EQ(real.moveFileBetween(from, "a.jpg", to, "a.jpg", *photo).code(), ESTALE);
    EXPECT_EQ(readFile(folders.from + "/a.jpg"), "not the photo");
    EXPECT_EQ(readFile(folders.dir / "beiseite.jpg"), "photo a");
    EXPECT_TRUE(fs::is_empty(folders.to));
}

// Across file systems the copy is made first; a file put at the name
// meanwhile is not removed, and the photo is in both places.
TEST(UndoHeldMoves, AcrossFileSystemsOnlyTheCopiedFileIsRemoved) {
    Folders folders;
    RealFileSystem real([&](RealFileSystem::Step step, const std::string& path) {
        if (step == RealFileSystem::Step::renameat2 && path == folders.from + "/a.jpg")
            return EXDEV;
        if (step == RealFileSystem::Step::copySync)
            folders.swap();
        return 0;
    });
    auto from = folders.open(real, folders.from), to = folders.open(real, folders.to);
    const auto photo = real.resourceValuesIn(from, "a.jpg");
    ASSERT_TRUE(photo);
    EXPECT_EQ(real.moveFileBetween(from, "a.jpg", to, "a.jpg", *photo).code(), ESTALE);
    EXPECT_EQ(tree(folders.to), (Tree{{"a.jpg", "photo a"}}));
    EXPECT_EQ(readFile(folders.from + "/a.jpg"), "not the photo");
}

// Below a held folder, folders are entered, never made, and no link is
// followed; a file in one is opened as itself, never through a link.
TEST(UndoHeldMoves, FoldersAndFilesBelowAHeldFolder) {
    for (const bool withoutOpenat2 : {false, true}) {
        SCOPED_TRACE(withoutOpenat2 ? "a kernel without openat2" : "openat2");
        RealFileSystem real([&](RealFileSystem::Step step, const std::string&) {
            return withoutOpenat2 && step == RealFileSystem::Step::openat2 ? ENOSYS : 0;
        });
        TempDir dir;
        writeFile(dir / "Bilder/Reise/a.jpg", "photo a");
        writeFile(dir / "Anderswo/b.jpg", "photo b");
        fs::create_directory_symlink(dir / "Anderswo", dir / "Bilder/Link");
        fs::create_symlink(dir / "Anderswo/b.jpg", dir / "Bilder/Reise/b.jpg");
        auto root = real.openFolder(dir / "Bilder");
        ASSERT_TRUE(root);
        EXPECT_EQ(real.openFolderBelow(*root, "Link").status().code(), ELOOP);
        EXPECT_EQ(real.openFolderBelow(*root, "Link/tiefer").status().code(), ELOOP);
        EXPECT_EQ(real.openFolderBelow(*root, "Neu").status().code(), ENOENT);
        EXPECT_EQ(real.openFolderBelow(*root, "../Anderswo").status().code(), EINVAL);
        EXPECT_FALSE(fs::exists(dir / "Bilder/Neu"));
        auto trip = real.openFolderBelow(*root, "Reise");
        ASSERT_TRUE(trip);
        EXPECT_EQ(trip->path(), dir / "Bilder/Reise");
        EXPECT_EQ(real.openFileIn(*trip, "b.jpg").status().code(), ELOOP);
        auto photo = real.openFileIn(*trip, "a.jpg");
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->path(), dir / "Bilder/Reise/a.jpg");
        std::string bytes;
        ASSERT_TRUE(real.readChunks(
            *photo, [&](std::span<const std::uint8_t> piece) { bytes.append(piece.begin(), piece.end()); }));
        EXPECT_EQ(bytes, "photo a");
        // Removed through the folder it was opened in.
        ASSERT_TRUE(real.removeOpenFile(*photo).ok());
        EXPECT_FALSE(fs::exists(dir / "Bilder/Reise/a.jpg"));
    }
}

TEST(UndoHeldMoves, EachStepIsToldBeforeItIsTakenAndARefusalStopsTheMove) {
    // Every fallback on the way: across file systems, no renameat2 flag, no
    // hard links. An observer that refuses a step gets nothing of it done,
    // and what earlier steps made is taken back.
    using FileAccess::MoveStep;
    const std::vector<MoveStep> all = {MoveStep::rename, MoveStep::partFile,    MoveStep::rename,
                                       MoveStep::link,   MoveStep::placeholder, MoveStep::rename};
    for (std::size_t refused = 0; refused <= all.size(); ++refused) {
        SCOPED_TRACE("refused at step " + std::to_string(refused));
        Folders folders;
        RealFileSystem real([&](RealFileSystem::Step step, const std::string& path) {
            if (step == RealFileSystem::Step::renameat2)
                return path == folders.from + "/a.jpg" ? EXDEV : EINVAL;
            return step == RealFileSystem::Step::link ? EPERM : 0;
        });
        auto from = folders.open(real, folders.from), to = folders.open(real, folders.to);
        const auto photo = real.resourceValuesIn(from, "a.jpg");
        ASSERT_TRUE(photo);
        std::vector<MoveStep> told;
        const auto observe = [&](MoveStep step, const std::string& path) {
            if (told.size() == refused)
                return FileAccess::Status::failure(ENOSPC);
            const bool part = step == MoveStep::partFile;
            EXPECT_EQ(part ? FileAccess::isPartFileName(fs::path(path).filename().string())
                           : path == folders.to + "/a.jpg",
                      true)
                << path;
            EXPECT_EQ(fs::path(path).parent_path().string(), folders.to);
            if (step != MoveStep::rename)
                EXPECT_FALSE(fs::exists(path)) << "made before it was told";
            told.push_back(step);
            return FileAccess::Status();
        };
        const FileAccess::Status st = real.moveFileBetween(from, "a.jpg", to, "a.jpg", *photo, observe);
        if (refused == all.size()) {
            ASSERT_TRUE(st.ok()) << st.message();
            EXPECT_EQ(told, all);
            EXPECT_EQ(tree(folders.to), (Tree{{"a.jpg", "photo a"}}));
            EXPECT_TRUE(fs::is_empty(folders.from));
        } else {
            EXPECT_EQ(st.code(), ENOSPC);
            EXPECT_EQ(told.size(), refused);
            EXPECT_TRUE(fs::is_empty(folders.to)) << "left over where the file was to go";
            EXPECT_EQ(tree(folders.from), (Tree{{"a.jpg", "photo a"}}));
        }
    }
}
