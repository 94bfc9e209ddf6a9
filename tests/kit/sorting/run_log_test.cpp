// The run record's coding, the run store on disk, the journal and undo.
#include "kit/sorting/RunLog.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/scan/ScanPipeline.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/FileOps.hpp"
#include "support/ImageFixtures.hpp"
#include "support/NamedDisk.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

Date utc(int y, unsigned m, unsigned d, int h, int min, int s) {
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

Uuid uuid(const char* text) {
    return *Uuid::fromString(text);
}

std::string digestOf(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "f", bytes);
    return *FileHasher::sha256(dir / "f");
}

RunRecord goldenRecord() {
    RunRecord r;
    r.id = uuid("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    r.date = utc(2025, 1, 9, 11, 20, 0) + std::chrono::milliseconds(750);
    r.mode = TransferMode::move;
    r.destinationRoot = "/Bilder/Doppelte Bilder";
    r.sourceRoots = {"/Bilder", "/Volumes/Kamera Ü"};
    r.entries = {
        {"/Bilder/a.jpg", "/Bilder/Doppelte Bilder/a.jpg", PlanAction::quarantine, std::string(64, 'a'),
         1234},
        {"/Bilder/a.xmp", "/Bilder/Doppelte Bilder/a.xmp", PlanAction::quarantine, std::nullopt, 56},
    };
    r.failures = {"b.jpg: Quelldatei fehlt: /Bilder/b.jpg"};
    r.undone = false;
    return r;
}

constexpr const char* kGolden = R"({
  "date": "2025-01-09T11:20:00Z",
  "destinationRoot": "\/Bilder\/Doppelte Bilder",
  "entries": [
    {
      "action": "quarantine",
      "destinationPath": "\/Bilder\/Doppelte Bilder\/a.jpg",
      "fileSize": 1234,
      "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "sourcePath": "\/Bilder\/a.jpg"
    },
    {
      "action": "quarantine",
      "destinationPath": "\/Bilder\/Doppelte Bilder\/a.xmp",
      "fileSize": 56,
      "sourcePath": "\/Bilder\/a.xmp"
    }
  ],
  "failures": [
    "b.jpg: Quelldatei fehlt: \/Bilder\/b.jpg"
  ],
  "id": "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",
  "left": false,
  "mode": "move",
  "sourceRoots": [
    "\/Bilder",
    "\/Volumes\/Kamera Ü"
  ],
  "undone": false
}
)";

// A small valid record text whose pieces the rejection table replaces.
std::string recordText(const std::string& replaceFrom = {}, const std::string& replaceTo = {}) {
    std::string text = R"({"date":"2025-01-09T11:20:00Z","destinationRoot":"/d","entries":[)"
                       R"({"action":"move","destinationPath":"/d/a","fileSize":5,"sourcePath":"/s/a"}],)"
                       R"("failures":[],"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","mode":"copy",)"
                       R"("sourceRoots":["/s"],"undone":true})";
    if (!replaceFrom.empty()) {
        auto at = text.find(replaceFrom);
        EXPECT_NE(at, std::string::npos) << replaceFrom;
        if (at != std::string::npos)
            text.replace(at, replaceFrom.size(), replaceTo);
    }
    return text;
}

} // namespace

TEST(Uuid, TextFormAndParsing) {
    Uuid a = Uuid::random();
    std::string text = a.uuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(Uuid::fromString(text), a);
    EXPECT_NE(Uuid::random(), a);
    EXPECT_TRUE(Uuid::fromString("0f1e2d3c-4B5A-4978-8695-a4b3c2d1e0f9"));
    for (const char* bad : {"", "0f1e2d3c4b5a49788695a4b3c2d1e0f9", "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}",
                            "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0fg", "0f1e2d3c-4b5a-4978-8695a-4b3c2d1e0f9"})
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
}

TEST(RunRecordCoding, GoldenFile) {
    auto text = RunRecordCoding::encode(goldenRecord());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kGolden);
    auto back = RunRecordCoding::decode(kGolden);
    ASSERT_TRUE(back);
    RunRecord expected = goldenRecord();
    expected.date = utc(2025, 1, 9, 11, 20, 0); // the fraction does not survive the file
    EXPECT_EQ(*back, expected);
}

TEST(RunRecordCoding, MountPointsOfTheRootsAreWrittenWhenThereAreAny) {
    RunRecord r = goldenRecord();
    r.date = utc(2025, 1, 9, 11, 20, 0);
    r.sourceMountPoints = {{"/Volumes/Kamera Ü", "/Volumes/Kamera Ü"}};
    auto text = RunRecordCoding::encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("  \"sourceMountPoints\": {\n"
                         "    \"\\/Volumes\\/Kamera Ü\": \"\\/Volumes\\/Kamera Ü\"\n"
                         "  },\n"
                         "  \"sourceRoots\""),
              std::string::npos)
        << *text;
    EXPECT_EQ(RunRecordCoding::decode(*text), r);
}

TEST(RunRecordCoding, SourceIdentitiesAreWrittenWhenThereAreAny) {
    RunRecord r = goldenRecord();
    r.date = utc(2025, 1, 9, 11, 20, 0);
    EXPECT_EQ(RunRecordCoding::encode(r)->find("sourceIdentities"), std::string::npos);
    r.sourceIdentities = {{"/Volumes/Kamera Ü", FileAccess::FileID{66306, 2}}};
    auto text = RunRecordCoding::encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("  \"sourceIdentities\": {\n"
                         "    \"\\/Volumes\\/Kamera Ü\": {\n"
                         "      \"device\": 66306,\n"
                         "      \"inode\": 2\n"),
              std::string::npos)
        << *text;
    EXPECT_EQ(RunRecordCoding::decode(*text), r);
}

// The placed file's facts, with the digest of the bytes the run wrote and
// without it (as records written before runs kept it), read back as written.
TEST(RunRecordCoding, PlacedFilesWithAndWithoutTheirDigest) {
    RunRecord r = goldenRecord();
    r.date = utc(2025, 1, 9, 11, 20, 0);
    r.entries[0].placed = PlacedFile{2049, 1234567, 1234, 1'736'421'600'123'456'789, std::string(64, 'c')};
    r.entries[1].placed = PlacedFile{2049, 1234568, 56, 1'736'421'600'000'000'000, std::nullopt};
    auto text = RunRecordCoding::encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("      \"placed\": {\n"
                         "        \"device\": 2049,\n"
                         "        \"inode\": 1234567,\n"
                         "        \"modified\": 1736421600123456789,\n"
                         "        \"sha256\": \"" +
                         std::string(64, 'c') +
                         "\",\n"
                         "        \"size\": 1234\n"
                         "      },\n"),
              std::string::npos)
        << *text;
    EXPECT_EQ(RunRecordCoding::decode(*text), r);
    for (const char* bad : {R"("sha256":7)", R"("sha256":["c"])"}) {
        std::string wrong =
            recordText(R"("fileSize":5,)", std::string(R"("fileSize":5,"placed":{"device":1,)") +
                                               R"("inode":2,"modified":3,"size":5,)" + bad + "},");
        EXPECT_FALSE(RunRecordCoding::decode(wrong)) << bad;
    }
    auto nulled = RunRecordCoding::decode(
        recordText(R"("fileSize":5,)",
                   R"("fileSize":5,"placed":{"device":1,"inode":2,"modified":3,"size":5,"sha256":null},)"));
    ASSERT_TRUE(nulled && nulled->entries[0].placed);
    EXPECT_FALSE(nulled->entries[0].placed->sha256);
}

TEST(RunRecordCoding, InvalidUtf8CannotBeEncoded) {
    RunRecord r = goldenRecord();
    r.entries[0].sourcePath = "/Bilder/\xff.jpg";
    EXPECT_FALSE(RunRecordCoding::encode(r));
}

TEST(RunRecordCoding, ReaderTable) {
    struct Case {
        const char* name;
        std::string from, to;
        bool accepted;
    };
    const Case cases[] = {
        {"valid", "", "", true},
        {"lower-case id", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
         true},
        {"unknown key ignored", R"("undone":true)", R"("undone":true,"version":3)", true},
        {"sha256 null", R"("fileSize":5,)", R"("fileSize":5,"sha256":null,)", true},
        {"mount points", R"("sourceRoots")", R"("sourceMountPoints":{"/s":"/s"},"sourceRoots")", true},
        {"mount points null", R"("sourceRoots")", R"("sourceMountPoints":null,"sourceRoots")", true},
        {"mount points not an object", R"("sourceRoots")", R"("sourceMountPoints":["/s"],"sourceRoots")",
         false},
        {"mount point not a text", R"("sourceRoots")", R"("sourceMountPoints":{"/s":1},"sourceRoots")",
         false},
        {"source identities", R"("sourceRoots")",
         R"("sourceIdentities":{"/s":{"device":1,"inode":2}},"sourceRoots")", true},
        {"source identities null", R"("sourceRoots")", R"("sourceIdentities":null,"sourceRoots")", true},
        {"source identities not an object", R"("sourceRoots")", R"("sourceIdentities":[1,2],"sourceRoots")",
         false},
        {"source identity without inode", R"("sourceRoots")",
         R"("sourceIdentities":{"/s":{"device":1}},"sourceRoots")", false},
        {"date with fraction", "11:20:00Z", "11:20:00.5Z", true},
        {"date with offset", "11:20:00Z", "12:20:00+01:00", true},
        {"mode other", R"("mode":"copy")", R"("mode":"quarantine")", false},
        {"action other", R"("action":"move")", R"("action":"Move")", false},
        {"date not ISO", "2025-01-09T11:20:00Z", "09.01.2025 11:20", false},
        {"date beyond the date type", "2025-01-09T11:20:00Z", "2300-06-01T12:00:00Z", false},
        {"date before the date type", "2025-01-09T11:20:00Z", "1600-06-01T12:00:00Z", false},
        {"date without zone", "11:20:00Z", "11:20:00", false},
        {"date impossible", "2025-01-09", "2025-02-30", false},
        {"id malformed", "0F1E2D3C-4B5A", "0F1E2D3C4B5A", false},
        {"missing required key", R"("destinationRoot":"/d",)", "", false},
        {"missing entry key", R"("sourcePath":"/s/a")", R"("source":"/s/a")", false},
        {"null required", R"("destinationRoot":"/d")", R"("destinationRoot":null)", false},
        {"wrong type", R"("undone":true)", R"("undone":"true")", false},
        {"float fileSize", R"("fileSize":5)", R"("fileSize":5.5)", false},
        {"fileSize beyond int64", R"("fileSize":5)", R"("fileSize":9223372036854775808)", false},
        {"sha256 wrong type", R"("fileSize":5,)", R"("fileSize":5,"sha256":7,)", false},
        {"failures holds a number", R"("failures":[])", R"("failures":[1])", false},
        {"not an object", recordText(), "[]", false},
    };
    for (const Case& c : cases) {
        std::string text = c.from.empty() ? recordText() : recordText(c.from, c.to);
        EXPECT_EQ(RunRecordCoding::decode(text).has_value(), c.accepted) << c.name;
    }
    auto withNull = RunRecordCoding::decode(recordText(R"("fileSize":5,)", R"("fileSize":5,"sha256":null,)"));
    ASSERT_TRUE(withNull);
    EXPECT_FALSE(withNull->entries[0].sha256);
    auto offset = RunRecordCoding::decode(recordText("11:20:00Z", "12:20:00+01:00"));
    EXPECT_EQ(offset->date, utc(2025, 1, 9, 11, 20, 0));
}

TEST(RunStore, LoadAllSkipsForeignFilesAndSortsNewestFirst) {
    TempDir dir;
    EXPECT_TRUE(RunStore(dir / "missing").loadAll().empty());

    RunStore store(dir.str());
    auto make = [&](const char* id, Date date) {
        RunRecord r = goldenRecord();
        r.id = uuid(id);
        r.date = date;
        ASSERT_TRUE(store.save(r).ok());
    };
    make("00000000-0000-4000-8000-000000000002", utc(2025, 1, 9, 10, 0, 0));
    make("00000000-0000-4000-8000-000000000003", utc(2025, 1, 9, 11, 0, 0));
    make("00000000-0000-4000-8000-000000000001", utc(2025, 1, 9, 10, 0, 0)); // same date: name order
    writeFile(dir / "notes.txt", recordText());
    writeFile(dir / "a.JSON", recordText());
    writeFile(dir / "b.json", "{ damaged");
    fs::create_directory(dir / "c.json");

    auto records = store.loadAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id.uuidString(), "00000000-0000-4000-8000-000000000003");
    EXPECT_EQ(records[1].id.uuidString(), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(records[2].id.uuidString(), "00000000-0000-4000-8000-000000000002");
    EXPECT_TRUE(fs::exists(dir / "00000000-0000-4000-8000-000000000003.json"));

    EXPECT_TRUE(store.markUndone(records[0]).ok());
    store.deleteRecord(records[1].id);
    store.deleteRecord(records[1].id); // already gone: no error
    auto after = store.loadAll();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].undone);
    EXPECT_EQ(after[1].id, records[2].id);
    EXPECT_FALSE(after[1].undone);
}

TEST(RunStore, EachRunIdIsOneRecord) {
    TempDir dir;
    RunStore store(dir.str());
    const RunRecord r = goldenRecord();
    ASSERT_TRUE(store.save(r).ok());
    const std::string id = r.id.uuidString();
    const std::string text = readFile(store.recordPath(r.id));
    // Copies of the record under other names, and another run's record under
    // a name that is not its own.
    std::string lower = id;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const std::string& name : {id + " (Kopie).json", "Kopie von " + id + ".json", lower + ".json"})
        writeFile(dir / name, text);
    RunRecord other = goldenRecord();
    other.id = uuid("00000000-0000-4000-8000-000000000001");
    writeFile(dir / "00000000-0000-4000-8000-000000000002.json", *RunRecordCoding::encode(other));

    const std::vector<RunRecord> all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, r.id);
    EXPECT_TRUE(all[0].offerable());
    // Leaving the run's card leaves the run: no copy offers it again.
    ASSERT_TRUE(store.markLeft(r.id).ok());
    for (const RunRecord& x : store.loadAll())
        EXPECT_FALSE(x.offerable()) << x.id.uuidString();
    EXPECT_EQ(readFile(dir / (id + " (Kopie).json")), text); // passed over, not removed
}

TEST(RunStore, DefaultDirectoryAndPrivateTemporaryFallback) {
    TempDir dir;
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1), 0);
    EXPECT_EQ(RunStore::defaultDirectory(), dir / "data/Kestrava/runs");
    unsetenv("XDG_DATA_HOME");

    // The shared temporary folder's Kestrava/runs is made for this user alone.
    const char* oldTmp = std::getenv("TMPDIR");
    std::string saved = oldTmp ? oldTmp : "";
    ASSERT_EQ(setenv("TMPDIR", dir.str().c_str(), 1), 0);
    RunStore store(dir / "Kestrava/runs");
    ASSERT_TRUE(store.save(goldenRecord()).ok());
    struct stat st {};
    ASSERT_EQ(stat((dir / "Kestrava").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir / "Kestrava/runs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// ---------------------------------------------------------------- undo

namespace {

struct RunStoreOnDisk : ::testing::Test {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    // The drive the photos lie on is named, as udev names a card.
    test::NamedDisk disk{dir.str()};
    RunStore store{dir / "runs", disk};

    RunRecord record(std::vector<RunEntry> entries) {
        RunRecord r;
        r.id = Uuid::random();
        r.date = utc(2025, 1, 9, 11, 20, 0);
        r.destinationRoot = dst;
        r.sourceRoots = {src};
        r.sourceFileSystems = {{src, test::NamedDisk::kUuid}};
        r.entries = std::move(entries);
        return r;
    }
    // A photo the run moved: its bytes at the destination, the entry for it.
    RunEntry moved(const std::string& name, const std::string& bytes, bool withDigest = true) {
        writeFile(dst + "/" + name, bytes);
        return {src + "/sub/" + name, dst + "/" + name, PlanAction::quarantine,
                withDigest ? std::optional(digestOf(bytes)) : std::nullopt,
                static_cast<std::int64_t>(bytes.size())};
    }
    bool savedAsUndone(const RunRecord& r) {
        auto all = store.loadAll();
        for (const RunRecord& x : all)
            if (x.id == r.id)
                return x.undone;
        return false;
    }
};

} // namespace

TEST_F(RunStoreOnDisk, StateTable) {
    struct Case {
        const char* name;
        std::function<RunEntry(RunStoreOnDisk&)> setUp;
        std::int64_t restored, removed;
        std::vector<std::string> skipped; // placeholders: {src}
        bool failed;
        std::function<void(RunStoreOnDisk&)> check;
    };
    const Case cases[] = {
        {"place free, folder re-created",
         [](RunStoreOnDisk& f) { return f.moved("a.jpg", "AAA"); },
         1,
         0,
         {},
         false,
         [](RunStoreOnDisk& f) {
             EXPECT_EQ(readFile(f.src + "/sub/a.jpg"), "AAA");
             EXPECT_FALSE(fs::exists(f.dst + "/a.jpg"));
         }},
        {"place taken by the same content",
         [](RunStoreOnDisk& f) {
             writeFile(f.src + "/sub/a.jpg", "AAA");
             return f.moved("a.jpg", "AAA");
         },
         0,
         1,
         {},
         false,
         [](RunStoreOnDisk& f) {
             EXPECT_EQ(readFile(f.src + "/sub/a.jpg"), "AAA");
             EXPECT_FALSE(fs::exists(f.dst + "/a.jpg"));
         }},
        {"place taken by other content, first number taken too",
         [](RunStoreOnDisk& f) {
             writeFile(f.src + "/sub/a.jpg", "OTHER");
             writeFile(f.src + "/sub/a-wiederhergestellt-1.jpg", "X");
             return f.moved("a.jpg", "AAA");
         },
         1,
         0,
         {"Quelle belegt, wiederhergestellt als a-wiederhergestellt-2.jpg"},
         false,
         [](RunStoreOnDisk& f) {
             EXPECT_EQ(readFile(f.src + "/sub/a.jpg"), "OTHER");
             EXPECT_EQ(readFile(f.src + "/sub/a-wiederhergestellt-2.jpg"), "AAA");
         }},
        {"copy in the duplicates folder edited",
         [](RunStoreOnDisk& f) {
             writeFile(f.src + "/sub/a.jpg", "AAA");
             RunEntry e = f.moved("a.jpg", "AAA");
             writeFile(f.dst + "/a.jpg", "EDITED");
             return e;
         },
         1,
         0,
         {"Quelle belegt, wiederhergestellt als a-wiederhergestellt-1.jpg"},
         false,
         [](RunStoreOnDisk& f) {
             EXPECT_EQ(readFile(f.src + "/sub/a.jpg"), "AAA");
             EXPECT_EQ(readFile(f.src + "/sub/a-wiederhergestellt-1.jpg"), "EDITED");
         }},
        {"sidecar without digest, place taken by other bytes",
         [](RunStoreOnDisk& f) {
             writeFile(f.src + "/sub/a.xmp", "Y");
             return f.moved("a.xmp", "X", false);
         },
         1,
         0,
         {"Quelle belegt, wiederhergestellt als a-wiederhergestellt-1.xmp"},
         false,
         nullptr},
        // As after an undo across volumes that died before removing its copy:
        // no second copy beside the first.
        {"sidecar without digest, place taken by the same bytes",
         [](RunStoreOnDisk& f) {
             writeFile(f.src + "/sub/a.xmp", "X");
             return f.moved("a.xmp", "X", false);
         },
         0,
         1,
         {},
         false,
         [](RunStoreOnDisk& f) {
             EXPECT_EQ(readFile(f.src + "/sub/a.xmp"), "X");
             EXPECT_FALSE(fs::exists(f.src + "/sub/a-wiederhergestellt-1.xmp"));
             EXPECT_FALSE(fs::exists(f.dst + "/a.xmp"));
         }},
        {"name without extension",
         [](RunStoreOnDisk& f) {
             writeFile(f.src + "/sub/scan", "OTHER");
             return f.moved("scan", "SCAN");
         },
         1,
         0,
         {"Quelle belegt, wiederhergestellt als scan-wiederhergestellt-1"},
         false,
         [](RunStoreOnDisk& f) { EXPECT_EQ(readFile(f.src + "/sub/scan-wiederhergestellt-1"), "SCAN"); }},
        {"already back at its former place",
         [](RunStoreOnDisk& f) {
             RunEntry e = f.moved("a.jpg", "AAA");
             fs::remove(f.dst + "/a.jpg");
             writeFile(f.src + "/sub/a.jpg", "AAA");
             return e;
         },
         0,
         0,
         {"Fehlt bereits: {dst}"},
         false,
         nullptr},
        {"missing in both places",
         [](RunStoreOnDisk& f) {
             RunEntry e = f.moved("a.jpg", "AAA");
             fs::remove(f.dst + "/a.jpg");
             return e;
         },
         0,
         0,
         {},
         true,
         nullptr},
        {"former place is a link to the moved copy",
         [](RunStoreOnDisk& f) {
             RunEntry e = f.moved("a.jpg", "AAA");
             fs::create_directories(f.src + "/sub");
             fs::create_symlink(f.dst + "/a.jpg", f.src + "/sub/a.jpg");
             return e;
         },
         1,
         0,
         {"Quelle belegt, wiederhergestellt als a-wiederhergestellt-1.jpg"},
         false,
         [](RunStoreOnDisk& f) { EXPECT_EQ(readFile(f.src + "/sub/a-wiederhergestellt-1.jpg"), "AAA"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        RunEntry entry = c.setUp(*this);
        RunRecord r = record({entry});
        UndoOutcome out = store.undo(r);
        EXPECT_EQ(out.restored, c.restored);
        EXPECT_EQ(out.removed, c.removed);
        std::vector<std::string> skipped;
        for (std::string line : c.skipped) {
            if (auto at = line.find("{dst}"); at != std::string::npos)
                line.replace(at, 5, entry.destinationPath);
            skipped.push_back(line);
        }
        EXPECT_EQ(out.skipped, skipped);
        EXPECT_EQ(out.failed.size(), c.failed ? 1u : 0u);
        EXPECT_EQ(savedAsUndone(r), !c.failed);
        if (c.check)
            c.check(*this);
    }
}

TEST_F(RunStoreOnDisk, ForgedEntriesAreRefusedAndTouchNothing) {
    writeFile(dir / "outside/victim.jpg", "PRECIOUS");
    writeFile(dst + "/ok.jpg", "OK");
    writeFile(dst + "/folder/inner.jpg", "INNER");
    fs::create_symlink(dir / "outside/victim.jpg", dst + "/link.jpg");
    const std::string victim = dir / "outside/victim.jpg";
    std::vector<RunEntry> forged = {
        // a copy entry without digest pointing at a file outside the run
        {src + "/x.jpg", victim, PlanAction::copy, std::nullopt, 1},
        // a moved file whose destination lies outside the destination root
        {src + "/y.jpg", victim, PlanAction::move, std::nullopt, 1},
        // a former place outside every source root: would move "ok.jpg" out
        {dir / "outside/new.jpg", dst + "/ok.jpg", PlanAction::move, std::nullopt, 1},
        // paths with ".." that leave the roots
        {src + "/z.jpg", dst + "/../../outside/victim.jpg", PlanAction::quarantine, std::nullopt, 1},
        {"relative/a.jpg", dst + "/ok.jpg", PlanAction::quarantine, std::nullopt, 1},
        // a folder and a link inside the destination root
        {src + "/f", dst + "/folder", PlanAction::copy, std::nullopt, 1},
        {src + "/l.jpg", dst + "/link.jpg", PlanAction::move, std::nullopt, 1},
        // both paths the same file: its "surplus" copy would be the only one
        {dst + "/ok.jpg", dst + "/ok.jpg", PlanAction::quarantine, digestOf("OK"), 2},
        {dst + "/ok.jpg", dst + "/ok.jpg", PlanAction::copy, digestOf("OK"), 2},
    };
    RunRecord r = record(forged);
    UndoOutcome out = store.undo(r);
    EXPECT_EQ(out.restored, 0);
    EXPECT_EQ(out.removed, 0);
    EXPECT_EQ(out.failed.size(), forged.size());
    EXPECT_EQ(readFile(victim), "PRECIOUS");
    EXPECT_EQ(readFile(dst + "/ok.jpg"), "OK");
    EXPECT_EQ(readFile(dst + "/folder/inner.jpg"), "INNER");
    EXPECT_TRUE(fs::is_symlink(dst + "/link.jpg"));
    EXPECT_FALSE(fs::exists(dir / "outside/new.jpg"));
    EXPECT_FALSE(savedAsUndone(r));

    RunRecord noRoot = record({{src + "/a.jpg", dst + "/ok.jpg", PlanAction::move, std::nullopt, 1}});
    noRoot.destinationRoot = "";
    EXPECT_EQ(store.undo(noRoot).failed.size(), 1u);
    EXPECT_EQ(readFile(dst + "/ok.jpg"), "OK");
}

TEST_F(RunStoreOnDisk, CopiesAreDeletedOnlyWhileTheirOriginalIsThere) {
    writeFile(src + "/a.jpg", "AAA");
    writeFile(dst + "/a.jpg", "AAA");
    writeFile(dst + "/b.jpg", "BBB"); // original gone: the copy is the last one
    writeFile(src + "/c.jpg", "CCC");
    writeFile(dst + "/c.jpg", "EDIT");
    RunRecord r = record({
        {src + "/a.jpg", dst + "/a.jpg", PlanAction::copy, std::nullopt, 3},
        {src + "/b.jpg", dst + "/b.jpg", PlanAction::copy, std::nullopt, 3},
        {src + "/c.jpg", dst + "/c.jpg", PlanAction::copy, digestOf("CCC"), 3},
    });
    UndoOutcome out = store.undo(r);
    EXPECT_EQ(out.removed, 1);
    EXPECT_FALSE(fs::exists(dst + "/a.jpg"));
    EXPECT_EQ(readFile(dst + "/b.jpg"), "BBB");
    EXPECT_EQ(readFile(dst + "/c.jpg"), "EDIT");
    EXPECT_EQ(out.skipped,
              (std::vector<std::string>{"Inhalt verändert, nicht gelöscht: " + dst + "/c.jpg",
                                        "Original fehlt oder ist verändert, Kopie nicht gelöscht: " + dst +
                                            "/b.jpg"}));
}

TEST_F(RunStoreOnDisk, UndoTwiceAndLastEntryFirst) {
    RunEntry image = moved("a.jpg", "AAA");
    RunEntry sidecar = moved("a.xmp", "X", false);
    RunRecord r = record({image, sidecar});
    std::vector<std::string> order;
    FileAccess::FaultInjectingFileSystem spy(
        disk, [&](FileAccess::Operation op, const std::string& p, const std::string&) {
            if (op == FileAccess::Operation::moveItem)
                order.push_back(Paths::lastComponent(p));
            return 0;
        });
    RunStore spied(store.directory(), spy);
    UndoOutcome first = spied.undo(r);
    EXPECT_EQ(first.restored, 2);
    EXPECT_EQ(order, (std::vector<std::string>{"a.xmp", "a.jpg"}));
    EXPECT_TRUE(savedAsUndone(r));

    UndoOutcome second = store.undo(r);
    EXPECT_EQ(second.restored + second.removed, 0);
    EXPECT_EQ(second.skipped, (std::vector<std::string>{"Fehlt bereits: " + sidecar.destinationPath,
                                                        "Fehlt bereits: " + image.destinationPath}));
    EXPECT_TRUE(second.isClean());
    EXPECT_TRUE(savedAsUndone(r));
    EXPECT_EQ(readFile(image.sourcePath), "AAA");
}

TEST_F(RunStoreOnDisk, OneFailedMoveKeepsTheRecordUndoable) {
    RunEntry a = moved("a.jpg", "AAA");
    RunEntry b = moved("b.jpg", "BBB");
    RunRecord r = record({a, b});
    ASSERT_TRUE(store.save(r).ok());
    FileAccess::FaultInjectingFileSystem faulty(
        disk, [&](FileAccess::Operation op, const std::string& p, const std::string&) {
            return op == FileAccess::Operation::moveItem && p == b.destinationPath ? EACCES : 0;
        });
    UndoOutcome out = RunStore(store.directory(), faulty).undo(r);
    EXPECT_EQ(out.restored, 1);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].rfind(b.destinationPath + ": ", 0), 0u);
    EXPECT_FALSE(savedAsUndone(r));
    EXPECT_EQ(readFile(a.sourcePath), "AAA");
    EXPECT_EQ(readFile(b.destinationPath), "BBB");

    // The failed removal of a surplus copy is a failure too, never a success.
    writeFile(b.sourcePath, "BBB");
    FileAccess::FaultInjectingFileSystem noRemove(
        disk, [&](FileAccess::Operation op, const std::string&, const std::string&) {
            return op == FileAccess::Operation::removeFile ? EACCES : 0;
        });
    UndoOutcome again = RunStore(store.directory(), noRemove).undo(record({b}));
    EXPECT_EQ(again.removed, 0);
    EXPECT_EQ(again.failed.size(), 1u);
}

TEST_F(RunStoreOnDisk, AFailedDigestReadDeletesNothing) {
    // Every entry would be surplus and removed if its files could be read: a
    // moved photo and a sidecar whose former places hold their bytes again,
    // and a copy whose original is still there.
    for (const std::string failing : {"destination", "source"}) {
        SCOPED_TRACE(failing + " unreadable");
        fs::remove_all(src);
        RunEntry photo = moved("a.jpg", "AAA");
        RunEntry sidecar = moved("a.xmp", "X", false);
        writeFile(photo.sourcePath, "AAA");
        writeFile(sidecar.sourcePath, "X");
        writeFile(src + "/c.jpg", "CCC");
        writeFile(dst + "/c.jpg", "CCC");
        const RunEntry copy{src + "/c.jpg", dst + "/c.jpg", PlanAction::copy, digestOf("CCC"), 3};
        FileAccess::FaultInjectingFileSystem faulty(disk, [&](FileAccess::Operation op, const std::string& p,
                                                              const std::string&) {
            const bool inDestination = p.rfind(dst + "/", 0) == 0;
            return op == FileAccess::Operation::openFile && inDestination == (failing == "destination") ? EIO
                                                                                                        : 0;
        });

        UndoOutcome out = RunStore(store.directory(), faulty).undo(record({photo, sidecar, copy}));
        EXPECT_EQ(out.removed, 0);
        EXPECT_EQ(out.restored, 2);
        EXPECT_TRUE(out.failed.empty());
        EXPECT_EQ(readFile(src + "/sub/a.jpg"), "AAA");
        EXPECT_EQ(readFile(src + "/sub/a-wiederhergestellt-1.jpg"), "AAA");
        EXPECT_EQ(readFile(src + "/sub/a.xmp"), "X");
        EXPECT_EQ(readFile(src + "/sub/a-wiederhergestellt-1.xmp"), "X");
        EXPECT_EQ(readFile(src + "/c.jpg"), "CCC");
        EXPECT_EQ(readFile(dst + "/c.jpg"), "CCC");
    }
}

TEST_F(RunStoreOnDisk, AcrossFileSystems) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(dir.str().c_str(), &a), 0);
    ASSERT_EQ(stat("/dev/shm", &b), 0);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system";
    std::string shm = "/dev/shm/kestrava-undo-" + Uuid::random().uuidString();
    std::string otherRoot = shm + "/Doppelte Bilder";
    writeFile(otherRoot + "/a.jpg", "AAA");
    fs::create_directories(src);
    RunRecord r =
        record({{src + "/a.jpg", otherRoot + "/a.jpg", PlanAction::quarantine, digestOf("AAA"), 3}});
    r.destinationRoot = otherRoot;
    UndoOutcome out = store.undo(r);
    EXPECT_EQ(out.restored, 1);
    EXPECT_TRUE(out.isClean());
    EXPECT_EQ(readFile(src + "/a.jpg"), "AAA");
    EXPECT_FALSE(fs::exists(otherRoot + "/a.jpg"));
    fs::remove_all(shm);
}

TEST_F(RunStoreOnDisk, RootsWrittenWithATrailingSlashStillUndo) {
    RunEntry a = moved("a.jpg", "AAA");
    RunRecord r = record({a});
    r.destinationRoot = dst + "/";
    r.sourceRoots = {src + "/"};
    UndoOutcome out = store.undo(r);
    EXPECT_TRUE(out.isClean()) << (out.failed.empty() ? "" : out.failed.front());
    EXPECT_EQ(out.restored, 1);
    EXPECT_EQ(readFile(a.sourcePath), "AAA");
}

TEST_F(RunStoreOnDisk, AFailedSaveOfTheUndoneRecordIsReported) {
    RunEntry a = moved("a.jpg", "AAA");
    RunRecord r = record({a});
    ASSERT_TRUE(store.save(r).ok());
    FileAccess::FaultInjectingFileSystem full(
        disk, [](FileAccess::Operation op, const std::string&, const std::string&) {
            return op == FileAccess::Operation::writeFileAtomically ? ENOSPC : 0;
        });
    UndoOutcome out = RunStore(store.directory(), full).undo(r);
    EXPECT_EQ(out.restored, 1);
    ASSERT_EQ(out.failed.size(), 1u);
    const std::string line =
        store.recordPath(r.id) + ": Der Lauf konnte nicht als rückgängig gemacht vermerkt";
    EXPECT_EQ(out.failed[0].rfind(line, 0), 0u) << out.failed[0];
    EXPECT_FALSE(savedAsUndone(r));
    EXPECT_EQ(readFile(a.sourcePath), "AAA");
}

TEST(UndoOfAPlannedRun, TheDuplicatesFolderItselfAsASource) {
    // Re-checking old duplicates: the duplicates folder and a folder inside it
    // are sources of the run that moves duplicates into it. The copies there
    // stay, the surplus copy at home goes in, and undo puts it back.
    TempDir dir;
    const std::string photos = dir / "Fotos";
    const std::string duplicates = Paths::join(photos, Planner::quarantineFolder);
    const Picture a = test::blockPicture(480, 360, 11);
    test::writeJpeg(photos + "/IMG_0001.JPG", a, 92);
    test::writeJpeg(photos + "/2023/IMG_0001.JPG", a, 92);
    test::writeJpeg(duplicates + "/IMG_0001.JPG", a, 92);
    test::writeJpeg(duplicates + "/2024/IMG_0001.JPG", a, 92);
    writeFile(duplicates + "/2024/IMG_0001.xmp", "sidecar");
    test::writeJpeg(photos + "/anders.jpg", test::blockPicture(480, 360, 5), 92);
    auto snapshot = [&] {
        std::map<std::string, std::string> tree;
        for (const auto& e : fs::recursive_directory_iterator(photos))
            if (e.is_regular_file())
                tree[fs::relative(e.path(), photos).string()] = readFile(e.path().string());
        return tree;
    };
    const auto before = snapshot();

    ScanRequest scan;
    scan.sources = {ScanSource(photos, true), ScanSource(duplicates, true),
                    ScanSource(duplicates + "/2024", true)};
    scan.options.useVision = false;
    const ScanResult result = ScanPipeline::scan(scan);
    ASSERT_EQ(result.clusters.size(), 1u);
    ASSERT_EQ(result.clusters[0].size(), 4);
    PlanRequest request;
    request.images = result.images;
    request.clusters = result.clusters;
    request.destination = duplicates;
    request.options.useVision = false;
    request.runID = "run-1";
    request.availableBytes = std::int64_t{1} << 40;
    request.destinationIsWritable = true;
    const SortPlan plan = Planner::makePlan(request);
    ASSERT_TRUE(plan.canExecute());

    const RunStore store(dir / "runs");
    RunRecord record;
    record.id = Uuid::random();
    record.date = std::chrono::system_clock::now();
    record.mode = plan.mode;
    record.destinationRoot = *plan.destinationRoot;
    record.sourceRoots = plan.sourceRoots;
    auto journal = store.beginJournal(record);
    ASSERT_TRUE(journal);
    const ExecutionOutcome outcome = FileExecutor::execute(plan, {}, journal->get());
    ASSERT_TRUE(outcome.failures.empty()) << outcome.failures.front().message;
    record.entries = outcome.entries;
    ASSERT_TRUE((*journal)->finish(record).ok());
    ASSERT_EQ(record.entries.size(), 1u);
    EXPECT_FALSE(Paths::isInside(record.entries[0].sourcePath, duplicates));
    ASSERT_NE(snapshot(), before);

    const UndoOutcome undone = store.undo(store.loadAll().at(0));
    EXPECT_TRUE(undone.isClean()) << (undone.failed.empty() ? "" : undone.failed.front());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(store.loadAll().at(0).undone);
}

// ---------------------------------------------------------------- journal

// A dead run's journal lines give back the placed files' facts with their
// digests, and without them as journals written before runs kept them.
TEST_F(RunStoreOnDisk, JournalLinesKeepThePlacedDigest) {
    std::vector<RunEntry> entries = {moved("a.jpg", "AAA", false), moved("b.jpg", "BBB")};
    for (RunEntry& e : entries)
        e.placed = PlacedFile::of(*FileAccess::real().resourceValues(e.destinationPath));
    ASSERT_TRUE(entries[0].placed && entries[1].placed);
    entries[0].placed->sha256 = digestOf("AAA");
    const RunRecord header = record({});
    {
        auto journal = store.beginJournal(header);
        ASSERT_TRUE(journal);
        for (const RunEntry& e : entries)
            ASSERT_TRUE((*journal)->placed(e, {}).ok());
    } // the process "dies"
    const auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entries, entries);
}

TEST_F(RunStoreOnDisk, JournalBecomesTheRecord) {
    RunRecord header = record({});
    auto journal = store.beginJournal(header);
    ASSERT_TRUE(journal);
    RunEntry a = moved("a.jpg", "AAA");
    ASSERT_TRUE((*journal)->placed(a, {}).ok());
    // While the run lives, loading leaves its journal alone.
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_TRUE(fs::exists((*journal)->path()));

    RunRecord done = header;
    done.entries = {a};
    ASSERT_TRUE((*journal)->finish(done).ok());
    EXPECT_FALSE(fs::exists((*journal)->path()));
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], done);
}

TEST_F(RunStoreOnDisk, DeadJournalIsRecovered) {
    RunRecord header = record({});
    header.failures = {"ignored"};
    RunEntry kept = moved("kept.jpg", "KEPT"); // source already removed
    RunEntry neverRenamed = {src + "/sub/n.jpg", dst + "/n.jpg", PlanAction::quarantine, std::nullopt, 1};
    writeFile(neverRenamed.sourcePath, "N");
    // Died before removing the source; its copy is made once the journal is there.
    RunEntry notRemoved = {src + "/sub/both.jpg", dst + "/both.jpg", PlanAction::quarantine, digestOf("BOTH"),
                           4};
    writeFile(notRemoved.sourcePath, "BOTH");
    RunEntry withdrawn = moved("w.jpg", "W");
    writeFile(withdrawn.sourcePath, "W-SOURCE");
    std::string journalPath;
    {
        auto journal = store.beginJournal(header);
        ASSERT_TRUE(journal);
        journalPath = (*journal)->path();
        writeFile(notRemoved.destinationPath, "BOTH");
        for (const RunEntry& e : {kept, neverRenamed, notRemoved, withdrawn})
            ASSERT_TRUE((*journal)->placed(e, {}).ok());
        ASSERT_TRUE((*journal)->withdrawn(withdrawn).ok());
    } // the process "dies": lock gone, no record
    {
        std::FILE* f = std::fopen(journalPath.c_str(), "a");
        std::fputs("{\"placed\":{\"action\":\"qua", f); // a line cut short
        std::fclose(f);
    }
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, header.id);
    EXPECT_EQ(all[0].entries, std::vector<RunEntry>{kept});
    EXPECT_TRUE(all[0].failures.empty());
    EXPECT_FALSE(fs::exists(journalPath));
    EXPECT_FALSE(fs::exists(notRemoved.destinationPath));
    EXPECT_EQ(readFile(notRemoved.sourcePath), "BOTH");
    EXPECT_EQ(readFile(withdrawn.destinationPath), "W");
    EXPECT_TRUE(store.undo(all[0]).isClean());
    EXPECT_EQ(readFile(kept.sourcePath), "KEPT");
}

TEST_F(RunStoreOnDisk, LoadMarksTheRunsItRecovered) {
    // A live run, a dead one, and one that ended but missed removing its journal.
    const RunRecord running = record({});
    auto live = store.beginJournal(running);
    ASSERT_TRUE(live);
    ASSERT_TRUE((*live)->placed(moved("live.jpg", "LIVE"), {}).ok());
    RunRecord dead = record({});
    {
        auto journal = store.beginJournal(dead);
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->placed(moved("dead.jpg", "DEAD"), {}).ok());
    }
    RunRecord ended = record({moved("ended.jpg", "ENDED")});
    {
        auto journal = store.beginJournal(ended);
        ASSERT_TRUE(journal);
        ASSERT_TRUE(store.save(ended).ok());
    }
    auto offered = [](const std::vector<RunRecord>& all) {
        std::set<Uuid> ids;
        for (const RunRecord& r : all)
            if ((r.interrupted || r.undoInterrupted) && r.offerable())
                ids.insert(r.id);
        return ids;
    };
    // The dead wait while a run lives.
    EXPECT_EQ(offered(store.loadAll()), std::set<Uuid>{});

    live->reset(); // that run dies too, before finishing
    EXPECT_EQ(offered(store.loadAll()), (std::set<Uuid>{running.id, dead.id, ended.id}));
    // Loading again changes nothing: the marks stay until the user is done.
    EXPECT_EQ(offered(store.loadAll()), (std::set<Uuid>{running.id, dead.id, ended.id}));
    for (const auto& e : fs::directory_iterator(store.directory()))
        EXPECT_NE(e.path().extension(), ".journal") << e.path();
}

TEST_F(RunStoreOnDisk, RecoveryTellsAnUnrenamedPartFromAFileThatCameLater) {
    // The run died after journaling but before its rename; later another
    // run placed a byte-identical photo under that same name. The part file,
    // still there, shows the rename never happened: the later file stays.
    RunEntry unrenamed = moved("same.jpg", "SAME"); // the later run's file
    writeFile(unrenamed.sourcePath, "SAME");        // never removed
    const std::string part = dst + "/.0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.kestrava-part";
    writeFile(part, "SAME");
    RunEntry forged = moved("f.jpg", "F");
    writeFile(forged.sourcePath, "F");
    const std::string notAPart = src + "/keep-me.jpg"; // a journal may name only a part file
    writeFile(notAPart, "KEEP");
    {
        auto journal = store.beginJournal(record({}));
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->placed(unrenamed, part).ok());
        ASSERT_TRUE((*journal)->placed(forged, notAPart).ok());
    }
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].entries.empty());
    EXPECT_EQ(readFile(unrenamed.destinationPath), "SAME");
    EXPECT_EQ(readFile(unrenamed.sourcePath), "SAME");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(readFile(notAPart), "KEEP");
    EXPECT_EQ(readFile(forged.sourcePath), "F"); // rolled back: the photo never left
}

TEST_F(RunStoreOnDisk, TornJournalLineDoesNotSwallowTheNext) {
    // A full disk cuts one append short; the next entry must still be found.
    struct HalfAppend : FileAccess::FileSystemWrapper {
        using FileSystemWrapper::FileSystemWrapper;
        int appends = 0;
        FileAccess::Status appendToLockedFile(const FileAccess::FileLock& l, std::string_view b) override {
            if (++appends == 2) {
                (void)inner().appendToLockedFile(l, b.substr(0, b.size() / 2));
                return FileAccess::Status::failure(ENOSPC);
            }
            return inner().appendToLockedFile(l, b);
        }
    } halfAppend(FileAccess::real());
    RunStore dying(store.directory(), halfAppend);
    RunRecord header = record({});
    RunEntry lost = {src + "/sub/l.jpg", dst + "/l.jpg", PlanAction::quarantine, std::nullopt, 1};
    RunEntry kept = moved("kept.jpg", "KEPT");
    {
        auto journal = dying.beginJournal(header);
        ASSERT_TRUE(journal);
        EXPECT_FALSE((*journal)->placed(lost, {}).ok());
        ASSERT_TRUE((*journal)->placed(kept, {}).ok());
    }
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entries, std::vector<RunEntry>{kept});
}

TEST_F(RunStoreOnDisk, JournalOfARunThatDiedBeforeItsFirstEntry) {
    RunRecord header = record({});
    std::string headerOnly;
    {
        auto journal = store.beginJournal(header);
        ASSERT_TRUE(journal);
        headerOnly = (*journal)->path();
    }
    // Died between creating its journal and writing the first line, and
    // while writing it: nothing was moved after either.
    const std::string empty = store.directory() + "/" + Uuid::random().uuidString() + ".journal";
    writeFile(empty, "");
    const std::string torn = store.directory() + "/" + Uuid::random().uuidString() + ".journal";
    writeFile(torn, R"({"date":"2025-01-09T11:20:00Z","destinationRoot":"\/Bil)");
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, header.id);
    EXPECT_TRUE(all[0].entries.empty());
    EXPECT_FALSE(all[0].undoable());
    EXPECT_FALSE(fs::exists(headerOnly));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(torn));
}

TEST_F(RunStoreOnDisk, RecoveryAppliesTheChecksOfUndo) {
    // Lines of a damaged or forged journal that name one file twice: the
    // "fresh copy" recovery would remove as surplus is then the only one.
    const std::string victim = dir / "outside/id_ed25519";
    writeFile(victim, "SECRET");
    writeFile(dst + "/same.jpg", "SAME");
    writeFile(dst + "/alias.jpg", "ALIAS");
    fs::create_directory_symlink(dst, src + "/Urlaub"); // a source folder that is the destination
    writeFile(dst + "/hard.jpg", "HARD");
    fs::create_directories(src + "/sub");
    fs::create_hard_link(dst + "/hard.jpg", src + "/sub/hard.jpg");
    const std::vector<RunEntry> forged = {
        {victim, victim, PlanAction::quarantine, std::nullopt, 6},
        {victim, dst + "/../../outside/id_ed25519", PlanAction::quarantine, std::nullopt, 6},
        {dst + "/same.jpg", dst + "/same.jpg", PlanAction::quarantine, std::nullopt, 4},
        {src + "/Urlaub/alias.jpg", dst + "/alias.jpg", PlanAction::quarantine, std::nullopt, 5},
        {src + "/sub/hard.jpg", dst + "/hard.jpg", PlanAction::move, std::nullopt, 4},
    };
    {
        auto journal = store.beginJournal(record({}));
        ASSERT_TRUE(journal);
        for (const RunEntry& e : forged)
            ASSERT_TRUE((*journal)->placed(e, {}).ok());
    }
    auto check = [&] {
        EXPECT_EQ(readFile(victim), "SECRET");
        EXPECT_EQ(readFile(dst + "/same.jpg"), "SAME");
        EXPECT_EQ(readFile(dst + "/alias.jpg"), "ALIAS");
        EXPECT_EQ(readFile(dst + "/hard.jpg"), "HARD");
        EXPECT_EQ(readFile(src + "/sub/hard.jpg"), "HARD");
    };
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entries, forged); // kept as recorded entries, touching nothing
    check();
    UndoOutcome out = store.undo(all[0]);
    EXPECT_EQ(out.failed.size(), forged.size());
    check();
}

TEST_F(RunStoreOnDisk, AJournalIsLockedWhereItLies) {
    // Another process's loading runs between the opening of a new journal
    // and its lock: it takes the empty file for a dead run's and unlinks it.
    int opened = 0;
    FileAccess::RealFileSystem racing([&](FileAccess::RealFileSystem::Step step, const std::string&) {
        if (step == FileAccess::RealFileSystem::Step::lock && ++opened == 1) {
            EXPECT_TRUE(RunStore(store.directory()).loadAll().empty());
        }
        return 0;
    });
    RunStore live(store.directory(), racing);
    RunRecord header = record({});
    auto journal = live.beginJournal(header);
    ASSERT_TRUE(journal);
    EXPECT_EQ(opened, 2);
    // A move whose copy has its name and whose source is not yet removed.
    RunEntry inFlight = moved("a.jpg", "AAA");
    writeFile(inFlight.sourcePath, "AAA");
    ASSERT_TRUE((*journal)->placed(inFlight, {}).ok());

    // The journal at its path is the locked one: nobody takes it for dead.
    EXPECT_EQ(FileAccess::real().lockFile((*journal)->path()).status().code(), EWOULDBLOCK);
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_EQ(readFile(inFlight.destinationPath), "AAA");

    ASSERT_TRUE(fs::remove(inFlight.sourcePath));
    RunRecord done = header;
    done.entries = {inFlight};
    ASSERT_TRUE((*journal)->finish(done).ok());
    EXPECT_EQ(store.loadAll(), std::vector<RunRecord>{done});
}

TEST_F(RunStoreOnDisk, RecoveryClearsAwayTheDeadRunsPartFiles) {
    const std::string part = ".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.kestrava-part";
    const std::string other = "." + Uuid::random().uuidString() + ".kestrava-part";
    // Complete copies that never got their name when the run died.
    const std::vector<std::string> leftovers = {dst + "/" + part, dst + "/2024/" + other};
    for (const std::string& p : leftovers)
        writeFile(p, "COPY");
    // Look-alikes, and part files the run cannot have written.
    const std::vector<std::string> kept = {
        dst + "/.0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.kestrava-part",
        dst + "/.kein-uuid.kestrava-part",
        dst + "/" + part + ".jpg",
        dst + "/.versteckt/" + part,
        src + "/sub/" + part,
        dir / ("outside/" + part),
    };
    for (const std::string& p : kept)
        writeFile(p, "KEEP");
    fs::create_directory_symlink(dir / "outside", dst + "/Verknüpfung");
    fs::create_symlink(dir / ("outside/" + part), dst + "/2024/" + part);
    const std::string folderNamedLikeAPart = dst + "/." + Uuid::random().uuidString() + ".kestrava-part";
    fs::create_directories(folderNamedLikeAPart);

    auto liveRun = store.beginJournal(record({}));
    ASSERT_TRUE(liveRun);
    {
        auto dead = store.beginJournal(record({}));
        ASSERT_TRUE(dead);
        // It was writing into a subfolder when it died.
        RunEntry sub = {src + "/2024/x.jpg", dst + "/2024/x.jpg", PlanAction::quarantine, std::nullopt, 1};
        ASSERT_TRUE((*dead)->placed(sub, {}).ok());
    }
    // A live run's part files look the same: while it runs, the dead run waits.
    EXPECT_TRUE(store.loadAll().empty());
    for (const std::string& p : leftovers)
        EXPECT_TRUE(fs::exists(p)) << p;

    liveRun->reset(); // that run dies too
    EXPECT_EQ(store.loadAll().size(), 2u);
    for (const std::string& p : leftovers)
        EXPECT_FALSE(fs::exists(p)) << p;
    for (const std::string& p : kept)
        EXPECT_EQ(readFile(p), "KEEP") << p;
    EXPECT_TRUE(fs::is_symlink(dst + "/2024/" + part));
    EXPECT_TRUE(fs::is_directory(folderNamedLikeAPart));
}

TEST_F(RunStoreOnDisk, RecoveryRemovesOnlyACopyItsRunMade) {
    // Damaged or forged journals name the user's own byte-identical twin of a
    // file as the fresh copy of a move that died before removing its source.
    // Recovery runs at start-up, unasked: neither file may go.
    RunEntry twin = {src + "/sub/t.jpg", dst + "/t.jpg", PlanAction::quarantine, std::nullopt, 4};
    writeFile(twin.sourcePath, "TWIN");
    writeFile(twin.destinationPath, "TWIN"); // there before the journal
    const std::string home = dir / "home";
    RunEntry backup = {home + "/Dokumente/Vertrag.pdf", home + "/Sicherung/Vertrag.pdf",
                       PlanAction::quarantine, std::nullopt, 7};
    writeFile(backup.sourcePath, "VERTRAG");
    RunRecord wide = record({});
    wide.destinationRoot = home; // no duplicates folder
    wide.sourceRoots = {home};
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // file times advance in ticks
    {
        auto forged = store.beginJournal(record({}));
        auto wideRoots = store.beginJournal(wide);
        ASSERT_TRUE(forged && wideRoots);
        writeFile(backup.destinationPath, "VERTRAG"); // newer than its journal, but not in "Doppelte Bilder"
        ASSERT_TRUE((*forged)->placed(twin, {}).ok());
        ASSERT_TRUE((*wideRoots)->placed(backup, {}).ok());
    }
    auto all = store.loadAll();
    ASSERT_EQ(all.size(), 2u);
    std::set<std::string> notes;
    for (const RunRecord& r : all) {
        EXPECT_TRUE(r.entries.empty()); // no undo may take either file for the run's
        ASSERT_EQ(r.failures.size(), 1u);
        notes.insert(r.failures[0]);
    }
    const std::string note = ": Lauf abgebrochen – die Datei im Zielordner stammt nicht nachweislich von "
                             "diesem Lauf und bleibt wie das Original erhalten: ";
    EXPECT_EQ(notes, (std::set<std::string>{"t.jpg" + note + twin.destinationPath,
                                            "Vertrag.pdf" + note + backup.destinationPath}));
    for (const RunEntry* e : {&twin, &backup}) {
        EXPECT_TRUE(fs::exists(e->sourcePath));
        EXPECT_EQ(readFile(e->destinationPath), readFile(e->sourcePath));
    }
}

// A move that died before removing its source, on a drive that set the
// copy's time at its rename: the journal's line has the part file's facts,
// and the bytes the run wrote tell its copy, which goes; a file with other
// bytes stays with a note.
TEST_F(RunStoreOnDisk, RecoveryKnowsTheRunsCopyByItsBytes) {
    struct Case {
        const char* name;
        std::string written; // the bytes the journal says the run wrote
        bool removed;
    };
    const Case cases[] = {{"the run's copy", "BOTH", true}, {"other bytes", "Both", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunEntry entry = {src + "/sub/both.jpg", dst + "/both.jpg", PlanAction::quarantine, std::nullopt, 4};
        writeFile(entry.sourcePath, "BOTH");
        writeFile(entry.destinationPath, "BOTH"); // written before the journal's birth
        entry.placed = PlacedFile::of(*FileAccess::real().resourceValues(entry.destinationPath));
        ASSERT_TRUE(entry.placed);
        entry.placed->sha256 = digestOf(c.written);
        fs::last_write_time(entry.destinationPath,
                            fs::last_write_time(entry.destinationPath) + std::chrono::hours(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // file times advance in ticks
        const RunRecord header = record({});
        {
            auto journal = store.beginJournal(header);
            ASSERT_TRUE(journal);
            ASSERT_TRUE((*journal)->placed(entry, {}).ok());
        } // the process "dies"
        const auto all = store.loadAll();
        const auto recovered =
            std::find_if(all.begin(), all.end(), [&](const RunRecord& r) { return r.id == header.id; });
        ASSERT_NE(recovered, all.end());
        EXPECT_TRUE(recovered->entries.empty());
        EXPECT_EQ(recovered->failures.size(), c.removed ? 0u : 1u);
        EXPECT_EQ(fs::exists(entry.destinationPath), !c.removed);
        EXPECT_EQ(readFile(entry.sourcePath), "BOTH");
        store.deleteRecord(header.id);
        fs::remove(entry.destinationPath);
    }
}

TEST_F(RunStoreOnDisk, RecoveryLooksOnlyIntoTheRunsFolders) {
    // Part files lie beside a run's targets; the tree below its destination
    // root may be big, and a part file deeper down is not this run's.
    const std::string part = "." + Uuid::random().uuidString() + ".kestrava-part";
    writeFile(dst + "/" + part, "COPY");
    const std::string deep = dst + "/Archiv 2019/Projekt/." + Uuid::random().uuidString() + ".kestrava-part";
    writeFile(deep, "ANOTHER");
    writeFile(dst + "/2024/x.jpg", "X");
    RunEntry a = {src + "/sub/a.jpg", dst + "/a.jpg", PlanAction::quarantine, std::nullopt, 1};
    fs::create_directories(src + "/sub");
    {
        auto journal = store.beginJournal(record({}));
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->placed(a, {}).ok());
    }
    std::set<std::string> listed;
    FileAccess::FaultInjectingFileSystem watching(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string& path, const std::string&) {
            if (op == FileAccess::Operation::listDirectory)
                listed.insert(path);
            return 0;
        });
    ASSERT_EQ(RunStore(store.directory(), watching).loadAll().size(), 1u);
    EXPECT_EQ(listed, (std::set<std::string>{store.directory(), dst, src + "/sub"}));
    EXPECT_FALSE(fs::exists(dst + "/" + part));
    EXPECT_EQ(readFile(deep), "ANOTHER");
}

TEST_F(RunStoreOnDisk, AnUndoThatDiesLeavesNoPartFileAtTheFormerPlace) {
    // An undo moves a photo back across volumes (forced here) as a copy to a
    // hidden part file beside its former place, and dies while writing it.
    const std::string bytes(300000, 'p');
    RunEntry a = moved("a.jpg", bytes);
    RunRecord r = record({a});
    ASSERT_TRUE(store.save(r).ok());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileAccess::RealFileSystem dying([&](FileAccess::RealFileSystem::Step step, const std::string& path) {
            if (step == FileAccess::RealFileSystem::Step::copyWrite)
                _exit(0);
            return step == FileAccess::RealFileSystem::Step::renameat2 && path == a.destinationPath ? EXDEV
                                                                                                    : 0;
        });
        test::NamedDisk dyingDisk{dir.str(), dying};
        (void)RunStore(store.directory(), dyingDisk).undo(r);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto partsBesideThePhoto = [&] {
        std::vector<std::string> parts;
        for (const auto& e : fs::directory_iterator(src + "/sub"))
            if (FileAccess::isPartFileName(e.path().filename().string()))
                parts.push_back(e.path().string());
        return parts;
    };
    ASSERT_EQ(partsBesideThePhoto().size(), 1u);

    // The next start clears it away; the run can still be undone.
    auto all = store.loadAll();
    EXPECT_TRUE(partsBesideThePhoto().empty());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].undone);
    for (const auto& e : fs::directory_iterator(store.directory()))
        EXPECT_NE(e.path().extension(), ".journal") << e.path();
    UndoOutcome out = store.undo(all[0]);
    EXPECT_TRUE(out.isClean()) << out.failed.front();
    EXPECT_EQ(readFile(a.sourcePath), bytes);
    EXPECT_FALSE(fs::exists(a.destinationPath));
    EXPECT_TRUE(savedAsUndone(r));
}
