// Photos whose names the drive of the duplicates folder refuses (FAT, exFAT,
// NTFS): they are stored under a name it takes, the run record names that
// place, and undo gives them their own names back.
#include "kit/sorting/DuplicatesFolder.hpp"
#include "kit/sorting/FileOps.hpp"
#include "kit/sorting/JournaledExecution.hpp"

#include "kit/base/Paths.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

using namespace kestrava;
using FileAccess::Operation;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;

namespace {

// A drive at `root` that refuses the names of `refused` with their errno, in
// file and folder names alike, as its driver does: a rename to such a name,
// a folder made with it, a file created under it.
class RefusingDrive : public FileAccess::FaultInjectingFileSystem {
  public:
    RefusingDrive(std::string root, std::map<std::string, int> refused)
        : FaultInjectingFileSystem(FileAccess::real(),
                                   [this](Operation op, const std::string& path, const std::string& second) {
                                       return refusal(op, path, second);
                                   }),
          m_root(std::move(root)), m_refused(std::move(refused)) {}

  private:
    int refusal(Operation op, const std::string& path, const std::string& second) const {
        switch (op) {
        case Operation::renameNoReplace:
        case Operation::moveItem:
        case Operation::copyFile:
            return refusalOf(second);
        case Operation::createDirectories:
            return refusalOf(path);
        default:
            return 0;
        }
    }
    int refusalOf(const std::string& path) const {
        if (!Paths::isInside(path, m_root))
            return 0;
        for (std::string p = path; p != m_root; p = Paths::parent(p)) {
            if (auto found = m_refused.find(Paths::lastComponent(p)); found != m_refused.end())
                return found->second;
        }
        return 0;
    }

    std::string m_root;
    std::map<std::string, int> m_refused;
};

struct Row {
    std::string name;    // the photo's name in its folder
    std::string planned; // its planned place below the duplicates folder (its name when empty)
    int refusal;         // what the drive answers to the planned name (0: it takes it)
    std::string stored;  // where it lands below the duplicates folder (empty: it stays)
    std::string sidecar; // a sidecar's extension, when it has one
};

} // namespace

TEST(RefusedNames, StoredUnderNamesTheDriveTakesAndUndoneToTheirOwn) {
    const std::vector<Row> rows = {
        {"Strand: Sonne.jpg", "", ENOENT, "Strand_ Sonne.jpg", ""}, // exFAT
        {"a|b*c?.jpg", "", EINVAL, "a_b_c_.jpg", ""},               // FAT
        {"Zitat \"x\".jpg", "", EPERM, "Zitat _x_.jpg", ""},
        {"links\\rechts<>.jpg", "", EILSEQ, "links_rechts__.jpg", ""}, // NTFS
        {"Tab\tund\x7f.jpg", "", EINVAL, "Tab_und_.jpg", ""},
        {"vergeben:.jpg", "", ENOENT, "vergeben_ (2).jpg", ""}, // "vergeben_.jpg" is taken
        {"Berg?.jpg", "", EINVAL, "Berg_.jpg", "xmp"},
        {"12:30.jpg", "", ENOENT, "12_30 (2).jpg", "xmp"}, // "12_30.jpg" is taken: the sidecar follows
        {"Meer.jpg", "Reise: 2024./Meer.jpg", EINVAL, "Reise_ 2024_/Meer.jpg", ""},
        {"frei:er.jpg", "", 0, "frei:er.jpg", ""}, // a drive that takes the name keeps it
        {"ohne.jpg", "", 0, "ohne.jpg", ""},
        {"gesperrt.jpg", "", EPERM, "", ""}, // refused for another reason than its name
    };
    TempDir home;
    const std::string fotos = home / "Fotos", root = home / "Karte/Doppelte Bilder", runs = home / "runs";
    std::filesystem::create_directories(root);
    writeFile(root + "/vergeben_.jpg", "older photo");
    writeFile(root + "/12_30.jpg", "older photo");
    SortPlan plan;
    plan.destinationRoot = root;
    plan.sourceRoots = {fotos};
    std::map<std::string, int> refused;
    for (const Row& row : rows) {
        PlanItem item;
        item.id = item.imageID = static_cast<std::int64_t>(plan.items.size());
        item.source = fotos + "/" + row.name;
        item.destination = root + "/" + (row.planned.empty() ? row.name : row.planned);
        item.action = PlanAction::quarantine;
        item.fileSize = 5;
        writeFile(item.source, "photo " + row.name);
        if (!row.sidecar.empty()) {
            const std::string stem = Paths::stem(row.name) + "." + row.sidecar;
            item.sidecars = {{fotos + "/" + stem, Paths::parent(item.destination) + "/" + stem}};
            writeFile(item.sidecars[0].source, "sidecar");
            refused[stem] = row.refusal;
        }
        // The folder of a planned place, else the photo's own name.
        const std::string refusedName = row.planned.empty() ? row.name : Paths::parent(row.planned);
        if (row.refusal != 0)
            refused[refusedName] = row.refusal;
        plan.items.push_back(item);
    }
    const auto before = tree(home.str());
    RefusingDrive drive(root, refused);

    const auto run = FileExecutor::executeJournaled(plan, RunStore(runs, drive));

    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.saved.ok()) << run.saved.message();
    std::map<std::string, std::string> placed; // source -> destination
    for (const RunEntry& entry : run.outcome.entries)
        placed[entry.sourcePath] = entry.destinationPath;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string source = fotos + "/" + row.name;
        if (row.stored.empty()) {
            EXPECT_FALSE(placed.contains(source));
            EXPECT_EQ(test::readFile(source), "photo " + row.name);
            continue;
        }
        ASSERT_TRUE(placed.contains(source));
        EXPECT_EQ(placed[source], root + "/" + row.stored);
        EXPECT_EQ(test::readFile(root + "/" + row.stored), "photo " + row.name);
        EXPECT_FALSE(std::filesystem::exists(source));
        if (!row.sidecar.empty()) {
            const std::string sidecar = Paths::stem(row.stored) + "." + row.sidecar;
            EXPECT_EQ(placed[fotos + "/" + Paths::stem(row.name) + "." + row.sidecar], root + "/" + sidecar);
            EXPECT_EQ(test::readFile(root + "/" + sidecar), "sidecar");
        }
    }
    EXPECT_EQ(run.outcome.failures,
              (std::vector<ExecutionFailure>{{fotos + "/gesperrt.jpg", FileAccess::describeError(EPERM)}}));
    // No part file is left anywhere.
    for (const auto& [path, bytes] : tree(home.str()))
        EXPECT_EQ(path.find(".kestrava-part"), std::string::npos) << path;

    const std::vector<RunRecord> history = RunStore(runs, drive).loadAll();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].entries, run.outcome.entries);
    const UndoOutcome undone = RunStore(runs, drive).undo(history[0]);
    EXPECT_TRUE(undone.isClean()) << (undone.failed.empty() ? "" : undone.failed.front());
    EXPECT_EQ(undone.restored, static_cast<std::int64_t>(run.outcome.entries.size()));
    auto after = tree(home.str());
    std::erase_if(after, [](const auto& file) { return file.first.starts_with("runs/"); });
    EXPECT_EQ(after, before);
}

TEST(RefusedNames, NamesTheDuplicatesFolderStores) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},   {"Strand: Sonne.jpg", "Strand_ Sonne.jpg"},
        {"\"*:<>?\\|.jpg", "________.jpg"}, {"Zeile\nUmbruch.jpg", "Zeile_Umbruch.jpg"},
        {"Ordner. .", "Ordner___"},         {"Größe ½.jpg", "Größe ½.jpg"},
    };
    for (const auto& [name, stored] : rows)
        EXPECT_EQ(storableName(name), stored) << name;
}
