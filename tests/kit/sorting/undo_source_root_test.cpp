// Undo puts a file back only below a source root that is there as a folder:
// a card or drive that is not plugged in is never made again as an empty
// folder on the system disk, and the run stays undoable until it is back.
#include "kit/analysis/Hashing.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUnreachable = "Der Quellordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): ";

struct Library {
    TempDir dir;
    std::string photos = dir / "Bilder";
    std::string stick = dir / "Bilder/Stick"; // a drive mounted inside another source
    std::string card = dir / "Karte";
    std::string duplicates = dir / "Bilder/Doppelte Bilder";
    RunStore store{dir / "runs"};
    RunRecord record;

    // The state after a run: the photos moved into the duplicates folder, and
    // a copy that stayed beside its source on the card.
    Library() {
        record.id = Uuid::random();
        record.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        record.destinationRoot = duplicates;
        record.sourceRoots = {photos, card, stick};
        for (const auto& [from, name] : {std::pair{photos, "b.jpg"}, std::pair{stick, "s.jpg"},
                                         std::pair{card, "DCIM/k1.jpg"}, std::pair{card, "k2.jpg"}}) {
            const std::string bytes = std::string("photo ") + name;
            const std::string moved = duplicates + "/" + fs::path(name).filename().string();
            writeFile(moved, bytes);
            record.entries.push_back(
                {from + "/" + name, moved, PlanAction::quarantine, FileHasher::sha256(moved), 10});
        }
        writeFile(card + "/l.jpg", "left copy");
        writeFile(duplicates + "/l.jpg", "left copy");
        record.leftCopies = {
            {card + "/l.jpg", duplicates + "/l.jpg", PlanAction::quarantine, std::nullopt, 9}};
        fs::create_directories(card + "/DCIM");
        fs::create_directories(stick);
        EXPECT_TRUE(store.save(record).ok());
    }
};

} // namespace

TEST(UndoSourceRoot, NothingGoesBackToARootThatIsNotThereAndTheRunStaysUndoable) {
    Library library;
    // The card and the stick are unplugged: their folders are gone.
    fs::rename(library.card, library.dir / "Karte ausgesteckt");
    fs::rename(library.stick, library.dir / "Stick ausgesteckt");
    const std::string saved = readFile(library.store.recordPath(library.record.id));

    const UndoOutcome first = library.store.undo(library.record);
    EXPECT_EQ(first.restored, 1); // b.jpg, whose root is there
    EXPECT_EQ(first.removed, 0);
    std::vector<std::string> failed = first.failed;
    std::sort(failed.begin(), failed.end());
    const std::string& db = library.duplicates;
    EXPECT_EQ(failed, (std::vector<std::string>{db + "/k1.jpg: " + kUnreachable + library.card,
                                                db + "/k2.jpg: " + kUnreachable + library.card,
                                                db + "/l.jpg: " + kUnreachable + library.card,
                                                db + "/s.jpg: " + kUnreachable + library.stick}));
    // Nothing was made in their place, and the record is as it was.
    EXPECT_FALSE(fs::exists(library.card));
    EXPECT_FALSE(fs::exists(library.stick));
    for (const char* name : {"k1.jpg", "k2.jpg", "l.jpg", "s.jpg"})
        EXPECT_TRUE(fs::exists(db + "/" + name)) << name;
    EXPECT_EQ(readFile(library.store.recordPath(library.record.id)), saved);
    EXPECT_TRUE(library.store.loadAll().at(0).undoable());

    // Plugged in again: the next undo finishes.
    fs::rename(library.dir / "Karte ausgesteckt", library.card);
    fs::rename(library.dir / "Stick ausgesteckt", library.stick);
    const UndoOutcome second = library.store.undo(library.record);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(second.restored, 3);
    EXPECT_EQ(second.removed, 1); // the left copy, beside its source again
    EXPECT_EQ(second.skipped, std::vector<std::string>{"Fehlt bereits: " + db + "/b.jpg"});
    EXPECT_EQ(tree(library.card), (std::map<std::string, std::string>{
                                      {"DCIM/k1.jpg", "photo DCIM/k1.jpg"},
                                      {"k2.jpg", "photo k2.jpg"},
                                      {"l.jpg", "left copy"},
                                  }));
    EXPECT_EQ(readFile(library.stick + "/s.jpg"), "photo s.jpg");
    EXPECT_EQ(readFile(library.photos + "/b.jpg"), "photo b.jpg");
    EXPECT_TRUE(fs::is_empty(db));
    EXPECT_TRUE(library.store.loadAll().at(0).undone);
}
