// The walk passes over the duplicates folders as the drive names them: in any
// letter case on a drive that folds case, exactly elsewhere.
#include "kit/scan/FileIndexer.hpp"

#include "support/FakeVolumes.hpp"
#include "support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;

TEST(DuplicatesFolderWalk, LetterCaseAsTheDriveComparesIt) {
    struct Row {
        const char* name;
        bool folding;
        bool nodePerSpelling;
        std::vector<std::string> listed;
    };
    const std::vector<Row> rows = {
        {"a drive that folds case", true, false, {"Doppelte Bilder 2/d.jpg", "a.jpg"}},
        {"a FUSE drive that folds case", true, true, {"Doppelte Bilder 2/d.jpg", "a.jpg"}},
        {"a drive that keeps case",
         false,
         false,
         {"2024/DOPPELTE BILDER/c.jpg", "Doppelte Bilder 2/d.jpg", "a.jpg", "doppelte bilder/b.jpg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir tmp;
        const std::string card = tmp / "Karte";
        for (const char* file :
             {"a.jpg", "doppelte bilder/b.jpg", "2024/DOPPELTE BILDER/c.jpg", "Doppelte Bilder 2/d.jpg"})
            test::writeFile(card + "/" + file, "x");
        test::FakeVolumes drive;
        if (row.folding)
            drive.foldCase(card, row.nodePerSpelling);
        else
            std::filesystem::create_directory(card + "/Doppelte Bilder");
        // The application's spelling: on a drive that folds case, the folder
        // "doppelte bilder" is this one.
        const std::string destination = card + "/Doppelte Bilder";
        const std::vector<ScanSource> sources = {ScanSource(card, true)};

        const FileIndexer::Output out = FileIndexer::index(sources, ScanOptions(), destination, {}, drive);
        std::vector<std::string> listed;
        for (const FileIndexer::IndexedFile& file : out.files)
            listed.push_back(file.relativePath);
        EXPECT_EQ(listed, row.listed);
        const std::int64_t counted = FileIndexer::countImages(
            sources[0], ScanOptions(), destination, [](std::int64_t) {}, {}, drive);
        EXPECT_EQ(counted, static_cast<std::int64_t>(row.listed.size()));
    }
}
