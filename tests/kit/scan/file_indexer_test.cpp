// The walk of source folders: folder and file rules, sidecars, links and duplicate sources.
#include "kit/scan/FileIndexer.hpp"

#include "kit/base/Paths.hpp"
#include "support/AsOrdinaryUser.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {
// Both spell the same letter and are canonically equal in Unicode, but the bytes differ: two here,
// three in the decomposed form. Tests pair them to tell a comparison of composed text from a
// comparison of bytes.
const std::string kPrecomposedA = "\xC3\xA4"; // ä
const std::string kDecomposedA = "a\xCC\x88"; // a + combining diaeresis

// A source tree with every kind of entry the rules tell apart.
class IndexerTree : public ::testing::Test {
  protected:
    // The names are chosen so that each rule has an entry that passes and one that does not.
    // "Doppelte Bilder" is passed over while "doppelte bilder" is listed, because letter case
    // counts here. The two "bad" names hold bytes that are not valid UTF-8 and must turn up as
    // skipped paths, not as files.
    void SetUp() override {
        for (const char* f :
             {"a.jpg", "B.JPG", "c.txt", "a.XMP", ".hidden.jpg", ".hiddendir/x.jpg", "sub/d.png",
              "sub/Doppelte Bilder/e.jpg", "Doppelte Bilder/f.jpg", "doppelte bilder/g.jpg", "dest/h.jpg",
              "i.heic", "bad\xFF.jpg", "bad\xFE/j.jpg", "elsewhere/k.jpg"})
            test::writeFile(tmp / ("src/" + std::string(f)), "x");
        // Links inside the source are not followed: neither a second a.jpg nor a second k.jpg may
        // appear in the lists below. The third link lies beside "src", not in it, so it stays out
        // of the walk and serves only as a source of its own.
        fs::create_symlink(tmp / "src/a.jpg", tmp / "src/link.jpg");
        fs::create_symlink(tmp / "src/elsewhere", tmp / "src/linkdir");
        fs::create_symlink(tmp / "src", tmp / "rootlink");
        // With this format off, i.heic must be missing from each list, although its file is there.
        options.enabledFormats.erase(ImageFormat::heic);
    }

    // Keeps the order of the output, so comparing the result checks the sorting along with the
    // selection. "B.JPG" comes before "a.jpg" because capitals have smaller byte values.
    std::vector<std::string> relativeFiles(const FileIndexer::Output& out) const {
        std::vector<std::string> v;
        for (const auto& f : out.files)
            v.push_back(f.relativePath);
        return v;
    }

    test::TempDir tmp;
    ScanOptions options;
    // Initialized from tmp, so it must stay declared after it: members are set up in the order of
    // their declaration.
    std::string src = tmp / "src";
};

// Collects each value the counter reports, in order. The return value of the count goes to result
// only if the caller passes a pointer, and it stays untouched if countImages throws.
std::vector<std::int64_t> reports(const ScanSource& s, const ScanOptions& o,
                                  const std::optional<std::string>& dest, std::int64_t* result = nullptr) {
    std::vector<std::int64_t> seen;
    std::int64_t n = FileIndexer::countImages(s, o, dest, [&](std::int64_t c) { seen.push_back(c); });
    if (result)
        *result = n;
    return seen;
}
} // namespace

// Runs the listing and the counter on the same tree, so that the two cannot drift apart in what
// they regard as an image.
TEST_F(IndexerTree, FolderAndFileRules) {
    struct Case {
        const char* name;
        bool includeSubfolders;
        std::optional<std::string> destination;
        std::vector<std::string> files;
        std::int64_t folderCount;
    };
    // The folder count is of folders met, not entered. It stays 7 whether "dest" is excluded or
    // not, and with subfolders off it still reaches 6. The one folder missing then is
    // "sub/Doppelte Bilder", the only one on the second level. A destination equal to the source
    // must exclude nothing, or the whole scan would come out empty.
    const std::vector<Case> cases = {
        {"destination inside the source",
         true,
         src + "/dest",
         {"B.JPG", "a.jpg", "doppelte bilder/g.jpg", "elsewhere/k.jpg", "sub/d.png"},
         7},
        {"destination spelled with dot segments",
         true,
         src + "/sub/../dest/",
         {"B.JPG", "a.jpg", "doppelte bilder/g.jpg", "elsewhere/k.jpg", "sub/d.png"},
         7},
        {"destination equal to the source",
         true,
         src,
         {"B.JPG", "a.jpg", "dest/h.jpg", "doppelte bilder/g.jpg", "elsewhere/k.jpg", "sub/d.png"},
         7},
        {"no destination",
         true,
         std::nullopt,
         {"B.JPG", "a.jpg", "dest/h.jpg", "doppelte bilder/g.jpg", "elsewhere/k.jpg", "sub/d.png"},
         7},
        {"subfolders off", false, std::nullopt, {"B.JPG", "a.jpg"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ScanSource> sources = {ScanSource(src, c.includeSubfolders)};
        const auto out = FileIndexer::index(sources, options, c.destination);
        EXPECT_EQ(relativeFiles(out), c.files);
        EXPECT_EQ(out.folderCount, c.folderCount);
        for (const auto& f : out.files) {
            // Root and url keep the spelling in which the source was given, so joining root and
            // relative path must give the url back byte for byte.
            EXPECT_EQ(f.sourceRoot, src);
            EXPECT_EQ(f.url, src + "/" + f.relativePath);
        }
        // Starts at a value no count can have, so a result that was never written cannot pass for
        // a match.
        std::int64_t counted = -1;
        reports(sources[0], options, c.destination, &counted);
        EXPECT_EQ(counted, static_cast<std::int64_t>(c.files.size()));
    }
}

TEST_F(IndexerTree, SidecarsAndSkippedPaths) {
    // One source that works, one that does not exist and one that is a plain file. The last two
    // must not stop the first from being walked.
    const std::vector<ScanSource> sources = {ScanSource(src, true), ScanSource(tmp / "missing", true),
                                             ScanSource(src + "/a.jpg", true)};
    auto out = FileIndexer::index(sources, options, std::nullopt);
    // "a.XMP" belongs to "a.jpg" although its extension is in capitals. The map is keyed by the
    // full path of the image, not of the sidecar.
    ASSERT_EQ(out.sidecars.size(), 1u);
    EXPECT_EQ(out.sidecars.at(src + "/a.jpg"),
              (std::vector<SidecarAttachment>{{src + "/a.XMP", false, false}}));
    // A plain file given as a source gets the same text as a missing folder. The folder with the
    // invalid name is reported once, as itself; j.jpg inside it gets no entry of its own.
    const std::vector<SkippedFile> skipped = {
        {tmp / "missing", "Ordner nicht gefunden"},
        {src + "/a.jpg", "Ordner nicht gefunden"},
        {src + "/bad\xFE", "Pfad ist kein g\xC3\xBCltiges UTF-8"},
        {src + "/bad\xFF.jpg", "Pfad ist kein g\xC3\xBCltiges UTF-8"},
    };
    EXPECT_EQ(out.skipped, skipped);

    // Switching sidecars off empties only the map. The skipped list has to stay the same, so a.XMP
    // must not show up there as a file left out.
    options.includeSidecars = false;
    out = FileIndexer::index(sources, options, std::nullopt);
    EXPECT_TRUE(out.sidecars.empty());
    EXPECT_EQ(out.skipped, skipped);
}

// The order of the sources decides who owns a file, but not where it stands in the output: both
// orders must give the same urls in the same sequence.
TEST_F(IndexerTree, NestedSourcesListEachFileOnceForTheFirstSource) {
    const std::string sub = src + "/sub";
    const auto outer =
        FileIndexer::index(std::vector{ScanSource(src, true), ScanSource(sub, true)}, options, {});
    const auto inner =
        FileIndexer::index(std::vector{ScanSource(sub, true), ScanSource(src, true)}, options, {});
    ASSERT_EQ(outer.files.size(), inner.files.size());
    for (std::size_t i = 0; i < outer.files.size(); ++i)
        EXPECT_EQ(outer.files[i].url, inner.files[i].url);
    // "sub" comes first in this list, so it owns d.png and the relative path starts below "sub".
    // With the outer folder first it would be "sub/d.png".
    auto d = std::find_if(inner.files.begin(), inner.files.end(),
                          [&](const auto& f) { return f.url == sub + "/d.png"; });
    ASSERT_NE(d, inner.files.end());
    EXPECT_EQ(d->sourceRoot, sub);
    EXPECT_EQ(d->relativePath, "d.png");
    // One folder chosen twice, once through a dot segment.
    const auto twice =
        FileIndexer::index(std::vector{ScanSource(src, true), ScanSource(src + "/.", true)}, options, {});
    // Only the number of files is compared, so this does not settle which of the two spellings the
    // roots keep.
    EXPECT_EQ(twice.files.size(), outer.files.size());
    // An empty list of sources is valid input and gives an empty result, not an error.
    EXPECT_TRUE(FileIndexer::index(std::vector<ScanSource>{}, options, {}).files.empty());
    EXPECT_EQ(FileIndexer::index(std::vector<ScanSource>{}, options, {}).folderCount, 0);
}

// Links met during the walk are passed over, but a source that is itself a link is walked. The
// urls keep the path through the link and are not resolved to "src".
TEST_F(IndexerTree, SourceMayBeALinkToAFolder) {
    const std::string root = tmp / "rootlink";
    const auto out = FileIndexer::index(std::vector{ScanSource(root, true)}, options, src + "/dest");
    ASSERT_FALSE(out.files.empty());
    EXPECT_EQ(out.files.front().url, root + "/B.JPG");
    EXPECT_EQ(out.files.front().sourceRoot, root);
}

// The folder is created with the composed name and the destination is given decomposed. Where the
// drive keeps both spellings apart, that destination does not exist, so device and inode cannot
// match it; only comparing the composed text excludes the folder.
TEST(FileIndexer, CanonicallyEqualDestinationIsExcluded) {
    test::TempDir tmp;
    test::writeFile(tmp / ("src/Entw" + kPrecomposedA + "rfe/a.jpg"), "x");
    test::writeFile(tmp / "src/b.jpg", "x");
    const auto out = FileIndexer::index(std::vector{ScanSource(tmp / "src", true)}, ScanOptions(),
                                        tmp / ("src/Entw" + kDecomposedA + "rfe"));
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].relativePath, "b.jpg");
}

TEST(FileIndexer, EachFileOnceByDeviceAndInode) {
    // "Urlaub" is a link to "Fotos/2024"; "zweit.jpg" is a second name of "a.jpg".
    test::TempDir tmp;
    const std::string fotos = tmp / "Fotos", urlaub = tmp / "Urlaub";
    test::writeFile(fotos + "/2024/a.jpg", "a");
    test::writeFile(fotos + "/b.jpg", "b");
    fs::create_hard_link(fotos + "/2024/a.jpg", fotos + "/2024/zweit.jpg");
    fs::create_directory_symlink(fotos + "/2024", urlaub);
    const ScanOptions options;
    // Joins url and owner into one string, so a file listed under the wrong source fails the
    // comparison as well.
    auto urls = [](const FileIndexer::Output& out) {
        std::vector<std::string> v;
        for (const auto& f : out.files)
            v.push_back(f.url + " in " + f.sourceRoot);
        return v;
    };

    // The first source in the list that reaches a file owns it, as for nested sources.
    const auto fotosFirst =
        FileIndexer::index(std::vector{ScanSource(fotos, true), ScanSource(urlaub, true)}, options, {});
    // Three paths lead to the file "a": 2024/a.jpg, 2024/zweit.jpg and Urlaub/a.jpg. One entry
    // remains, under the first source and with the smaller of its two names there.
    EXPECT_EQ(urls(fotosFirst),
              (std::vector<std::string>{fotos + "/2024/a.jpg in " + fotos, fotos + "/b.jpg in " + fotos}));
    const auto urlaubFirst =
        FileIndexer::index(std::vector{ScanSource(urlaub, true), ScanSource(fotos, true)}, options, {});
    // Urlaub owns its file because it was listed first, yet b.jpg stands ahead of it: the output
    // is sorted by path, and "Fotos" sorts before "Urlaub".
    EXPECT_EQ(urls(urlaubFirst),
              (std::vector<std::string>{fotos + "/b.jpg in " + fotos, urlaub + "/a.jpg in " + urlaub}));
    // A further name of a file already listed is dropped silently; it is no skipped file.
    EXPECT_TRUE(fotosFirst.skipped.empty());
    std::int64_t counted = -1;
    reports(ScanSource(fotos, true), options, {}, &counted);
    // The counter applies the same rule: 2024/a.jpg and zweit.jpg count as one, b.jpg as the
    // second.
    EXPECT_EQ(counted, 2);
    reports(ScanSource(urlaub, true), options, {}, &counted);
    EXPECT_EQ(counted, 1);

    // A destination named through a link is still the destination.
    fs::create_directory_symlink(fotos + "/2024", tmp / "Ziel");
    // "Ziel" and "Fotos/2024" share no text that would match, so the destination has to be
    // recognized by the folder it leads to. That leaves b.jpg alone.
    const auto out = FileIndexer::index(std::vector{ScanSource(fotos, true)}, options, tmp / "Ziel");
    EXPECT_EQ(urls(out), (std::vector<std::string>{fotos + "/b.jpg in " + fotos}));
    reports(ScanSource(fotos, true), options, tmp / "Ziel", &counted);
    EXPECT_EQ(counted, 1);
}

TEST(FileIndexer, OfSeveralNamesOfOneFileTheSmallestComposedPathIsListed) {
    // Each row: names of one file below the source, created in this order
    // (the expected one last, so no walk order can hand it over by chance).
    struct Case {
        std::vector<std::string> names;
        std::string listed;
    };
    const std::string munich = "M" + std::string("u\xCC\x88") + "nchen.jpg"; // decomposed
    // The whole path below the source is compared, so "a/z.jpg" wins over "b/a.jpg" although its
    // file name is the larger one. In the fourth row plain bytes would pick the other name, since
    // "u" is smaller than "z". In the last row both names compose to the same text and the bytes
    // decide: "a" is 0x61, the composed letter starts with 0xC3.
    const std::vector<Case> cases = {
        {{"z.jpg", "b.jpg", "a.jpg"}, "a.jpg"},
        {{"a/x.jpg", "a.jpg"}, "a.jpg"}, // "." sorts before "/": the folder's file comes later
        {{"b/a.jpg", "a/z.jpg"}, "a/z.jpg"},
        {{munich, "Mz.jpg"}, "Mz.jpg"}, // composed, the "\u00fc" sorts after "z"
        {{"Sp" + kPrecomposedA + "t.jpg", "Sp" + kDecomposedA + "t.jpg"}, "Sp" + kDecomposedA + "t.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        test::TempDir tmp;
        const std::string src = tmp / "src";
        // Only the first name is written; the others are hard links to it, so all of them share
        // one inode.
        test::writeFile(src + "/" + c.names.front(), "one file");
        for (std::size_t i = 1; i < c.names.size(); ++i) {
            // Creating a hard link does not create missing folders, so the parent must exist
            // first.
            fs::create_directories(Paths::parent(src + "/" + c.names[i]));
            fs::create_hard_link(src + "/" + c.names.front(), src + "/" + c.names[i]);
        }
        const auto out = FileIndexer::index(std::vector{ScanSource(src, true)}, ScanOptions(), {});
        ASSERT_EQ(out.files.size(), 1u);
        EXPECT_EQ(out.files[0].url, src + "/" + c.listed);
        EXPECT_EQ(out.files[0].relativePath, c.listed);
        EXPECT_EQ(out.files[0].sourceRoot, src);
    }

    // Across sources the first source still owns the file, whatever its names.
    test::TempDir tmp;
    test::writeFile(tmp / "B/z.jpg", "one file");
    fs::create_directories(tmp / "A");
    fs::create_hard_link(tmp / "B/z.jpg", tmp / "A/a.jpg");
    fs::create_hard_link(tmp / "B/z.jpg", tmp / "B/y.jpg");
    // "A/a.jpg" would be the smallest path of all, but B is first in the list and owns the file.
    // Among B's own names y.jpg then wins over z.jpg.
    const auto out = FileIndexer::index(std::vector{ScanSource(tmp / "B", true), ScanSource(tmp / "A", true)},
                                        ScanOptions(), {});
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].url, tmp / "B/y.jpg");
}

TEST(FileIndexer, NamesThatDifferOnlyInNormalizationAreTwoFiles) {
    // Linux keeps both spellings as separate names: neither may vanish from the scan.
    test::TempDir tmp;
    const std::string src = tmp / "src";
    // Two files with contents of their own, not links. Merging by composed name would lose one of
    // them, while device and inode keep them apart.
    const std::string nfc = src + "/M" + kPrecomposedA + "rz.jpg", nfd = src + "/M" + kDecomposedA + "rz.jpg";
    test::writeFile(nfc, "composed");
    test::writeFile(nfd, "decomposed");
    const std::string rootNFC = tmp / ("Reise " + kPrecomposedA), rootNFD = tmp / ("Reise " + kDecomposedA);
    test::writeFile(rootNFC + "/a.jpg", "x");
    test::writeFile(rootNFD + "/a.jpg", "x");
    auto urls = [](const FileIndexer::Output& out) {
        std::vector<std::string> v;
        for (const auto& f : out.files)
            v.push_back(f.url);
        return v;
    };

    const auto one = FileIndexer::index(std::vector{ScanSource(src, true)}, ScanOptions(), {});
    EXPECT_EQ(urls(one), (std::vector<std::string>{nfd, nfc})); // equal keys, then bytes
    EXPECT_TRUE(one.skipped.empty());
    std::int64_t counted = -1;
    reports(ScanSource(src, true), ScanOptions(), {}, &counted);
    EXPECT_EQ(counted, 2);

    // Sorted over all sources together: "Reise" comes before "src" because "R" is smaller than
    // "s". The two "Reise" folders have equal keys, so the bytes put the decomposed one first. The
    // reversed list of sources must give the same sequence.
    const std::vector<std::string> expected = {rootNFD + "/a.jpg", rootNFC + "/a.jpg", nfd, nfc};
    const auto roots = FileIndexer::index(
        std::vector{ScanSource(src, true), ScanSource(rootNFC, true), ScanSource(rootNFD, true)},
        ScanOptions(), {});
    EXPECT_EQ(urls(roots), expected);
    const auto reversed = FileIndexer::index(
        std::vector{ScanSource(rootNFD, true), ScanSource(rootNFC, true), ScanSource(src, true)},
        ScanOptions(), {});
    EXPECT_EQ(urls(reversed), expected);
    // Each file lies directly in its source, so its parent must be its root. Had the two "Reise"
    // sources been taken for one folder, one of the files would carry the other's root.
    for (const auto& f : roots.files)
        EXPECT_EQ(f.sourceRoot, Paths::parent(f.url));
}

TEST(FileIndexer, UnreadableSourceFolder) {
    test::TempDir tmp;
    test::writeFile(tmp / "src/a.jpg", "x");
    const std::string root = tmp / "src";
    // Passes everything through to the real file system, except that listing this one folder
    // fails. The callback returns an errno value, and 0 lets the operation go ahead.
    FileAccess::FaultInjectingFileSystem denying(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string& p, const std::string&) {
            return op == FileAccess::Operation::listDirectory && p == root ? EACCES : 0;
        });
    const auto out = FileIndexer::index(std::vector{ScanSource(root, true)}, ScanOptions(), {}, {}, denying);
    EXPECT_EQ(out.skipped, (std::vector<SkippedFile>{{root, "Ordner nicht lesbar"}}));
    // A source that cannot be read appears in both places: in the skipped list with its text, and
    // in the tally, which holds the number of folders and the path of the first.
    EXPECT_EQ(out.unreadableFolders, (UnreadableFolders{1, root}));
    std::vector<std::int64_t> seen;
    // Where the listing goes on and notes the folder, the counter throws, so that "no access"
    // cannot be mistaken for "no images".
    try {
        FileIndexer::countImages(
            ScanSource(root, true), ScanOptions(), {}, [&](std::int64_t c) { seen.push_back(c); }, {},
            denying);
        FAIL() << "no error";
    } catch (const FileIndexer::CountError& e) {
        EXPECT_EQ(e.kind(), FileIndexer::CountError::Kind::fileReadNoPermission);
        EXPECT_STRNE(e.what(), "");
    }
    // Not even the opening report of 0 may go out before the source has proved readable.
    EXPECT_TRUE(seen.empty());
}

TEST(FileIndexer, FoldersThatCannotBeEnteredAreCountedWithTheFirstOne) {
    test::TempDir tmp;
    for (const char* f : {"a/ok.jpg", "a/gone/x.jpg", "a/privat/b.jpg", "a/tief/geheim/c.jpg",
                          "a/Doppelte Bilder/d.jpg", "b/e.jpg", "c/f.jpg"})
        test::writeFile(tmp / f, "x");
    const std::string a = tmp / "a", b = tmp / "b", c = tmp / "c";
    // Denied as to a user without permission; "gone" as if removed while the
    // walk went on, and the duplicates folder is never entered anyway.
    FileAccess::FaultInjectingFileSystem denying(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string& p, const std::string&) {
            if (op != FileAccess::Operation::listDirectory)
                return 0;
            if (p == a + "/gone")
                return ENOENT;
            // "Doppelte Bilder" is denied on purpose: were the walk to open it after all, the
            // count below would be 4 instead of 3.
            for (const std::string& denied : {a + "/privat", a + "/tief/geheim", a + "/Doppelte Bilder", b})
                if (p == denied)
                    return EACCES;
            return 0;
        });
    const std::vector<ScanSource> sources = {ScanSource(a, true), ScanSource(b, true), ScanSource(c, true)};
    const auto out = FileIndexer::index(sources, ScanOptions(), {}, {}, denying);
    // The three are a/privat, a/tief/geheim and b. The vanished folder is not one of them, since
    // ENOENT is no lack of permission. The path kept is the smallest of the three, not whichever
    // the drive happened to hand over first.
    EXPECT_EQ(out.unreadableFolders, (UnreadableFolders{3, a + "/privat"}));
    std::vector<std::string> files;
    for (const auto& f : out.files)
        files.push_back(f.url);
    EXPECT_EQ(files, (std::vector<std::string>{a + "/ok.jpg", c + "/f.jpg"}));
    // Only b is listed as skipped, because it is a source. The denied folders inside a are known
    // through the tally alone.
    EXPECT_EQ(out.skipped, (std::vector<SkippedFile>{{b, "Ordner nicht lesbar"}}));

    // Every folder readable: nothing counted.
    const auto clean = FileIndexer::index(sources, ScanOptions(), {});
    EXPECT_EQ(clean.unreadableFolders, UnreadableFolders{});
}

TEST(FileIndexer, AFolderReachedByTwoSourcesIsCountedOnce) {
    test::TempDir tmp;
    for (const char* f : {"A/ok.jpg", "A/sub/x.jpg", "A/sub/privat/y.jpg", "A/geheim/z.jpg"})
        test::writeFile(tmp / f, "x");
    const std::string a = tmp / "A";
    fs::create_directory_symlink(a + "/sub", tmp / "link");
    FileAccess::FaultInjectingFileSystem denying(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string& p, const std::string&) {
            // The last two paths of "privat" are one folder seen from two sides. A walk through
            // the link asks for it by the link's path, so that spelling must be denied too, or the
            // folder would open there.
            const bool denied = p == a + "/sub/privat" || p == a + "/geheim" || p == tmp / "link/privat";
            return op == FileAccess::Operation::listDirectory && denied ? EACCES : 0;
        });
    struct Case {
        const char* name;
        std::vector<std::string> sources;
    };
    // In each row two folders are closed, "geheim" and "sub/privat", however many sources reach
    // them. The last row needs more than a comparison of paths: "link/privat" differs in text from
    // "A/sub/privat", and counting by text would give 3.
    const Case cases[] = {
        {"a source inside another", {a, a + "/sub"}},
        {"an unreadable source the first one reaches too", {a, a + "/geheim"}},
        {"one folder chosen twice", {a, a}},
        {"a link to a folder inside another source", {a, tmp / "link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScanSource> sources;
        for (const std::string& s : c.sources)
            sources.emplace_back(s, true);
        const auto out = FileIndexer::index(sources, ScanOptions(), {}, {}, denying);
        EXPECT_EQ(out.unreadableFolders, (UnreadableFolders{2, a + "/geheim"}));
    }
}

TEST(FileIndexer, FolderWithoutPermissionsIsCounted) {
    test::asOrdinaryUser([] { // root reads every folder
        test::TempDir tmp;
        test::writeFile(tmp / "src/privat/a.jpg", "x");
        test::writeFile(tmp / "src/b.jpg", "x");
        // Taken away only after the file has been written, since nothing can be created in the
        // folder afterwards.
        fs::permissions(tmp / "src/privat", fs::perms::none);
        const auto out = FileIndexer::index(std::vector{ScanSource(tmp / "src", true)}, ScanOptions(), {});
        // Given back before the checks, because a failing ASSERT leaves the function at once and
        // the folder could then not be emptied.
        fs::permissions(tmp / "src/privat", fs::perms::owner_all);
        EXPECT_EQ(out.unreadableFolders, (UnreadableFolders{1, tmp / "src/privat"}));
        ASSERT_EQ(out.files.size(), 1u);
    });
}

TEST(FileIndexer, FolderThatCanBeListedButNotEnteredIsCounted) {
    // As after "chmod -R 644": names can be read, nothing can be looked at.
    // Root may always search, so here the search is failed for it; an empty
    // folder hides nothing and is not counted.
    test::TempDir tmp;
    const std::string src = tmp / "src", privat = src + "/privat", leer = src + "/leer";
    test::writeFile(privat + "/a.jpg", "x");
    test::writeFile(src + "/b.jpg", "x");
    fs::create_directories(leer);
    // Here listing works and the search step fails, for both folders alike. They differ only in
    // content: "privat" has a name that cannot be looked at, "leer" has none.
    FileAccess::RealFileSystem unsearchable([&](FileAccess::RealFileSystem::Step step, const std::string& p) {
        return step == FileAccess::RealFileSystem::Step::search && (p == privat || p == leer) ? EACCES : 0;
    });
    const auto out =
        FileIndexer::index(std::vector{ScanSource(src, true)}, ScanOptions(), {}, {}, unsearchable);
    EXPECT_EQ(out.unreadableFolders, (UnreadableFolders{1, privat}));
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].url, src + "/b.jpg");

    // Chosen as a source itself, it is a source that cannot be read.
    const auto asSource =
        FileIndexer::index(std::vector{ScanSource(privat, true)}, ScanOptions(), {}, {}, unsearchable);
    // The same folder counts as unreadable in both roles, but only as a source does it also get a
    // skipped entry, and only then does the counter throw.
    EXPECT_EQ(asSource.skipped, (std::vector<SkippedFile>{{privat, "Ordner nicht lesbar"}}));
    EXPECT_EQ(asSource.unreadableFolders, (UnreadableFolders{1, privat}));
    EXPECT_THROW(FileIndexer::countImages(
                     ScanSource(privat, true), ScanOptions(), {}, [](std::int64_t) {}, {}, unsearchable),
                 FileIndexer::CountError);
}

TEST(FileIndexer, FolderOfMode0644IsCounted) {
    test::asOrdinaryUser([] { // root searches every folder
        test::TempDir tmp;
        test::writeFile(tmp / "src/privat/a.jpg", "x");
        test::writeFile(tmp / "src/b.jpg", "x");
        fs::create_directories(tmp / "src/leer");
        // What matters is that the execute bits are missing: names can be read, but nothing below
        // the folder can be looked up.
        const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        fs::permissions(tmp / "src/privat", readOnly);
        fs::permissions(tmp / "src/leer", readOnly);
        const auto out = FileIndexer::index(std::vector{ScanSource(tmp / "src", true)}, ScanOptions(), {});
        // Both folders get their permissions back before the first check, so that an early return
        // cannot leave them closed.
        fs::permissions(tmp / "src/privat", fs::perms::owner_all);
        fs::permissions(tmp / "src/leer", fs::perms::owner_all);
        EXPECT_EQ(out.unreadableFolders, (UnreadableFolders{1, tmp / "src/privat"}));
        ASSERT_EQ(out.files.size(), 1u);
    });
}

// The counter reports 0 at the start, then at each full 250 images, and the total at the end.
TEST(FileIndexer, CounterReports) {
    test::TempDir tmp;
    struct Case {
        int images;
        std::vector<std::int64_t> expected;
    };
    // The closing report comes even if it repeats the last value: 250 images give 0, 250, 250, and
    // an empty folder gives 0 twice. With 501 the last step is a single image.
    const Case cases[] = {{0, {0, 0}}, {250, {0, 250, 250}}, {251, {0, 250, 251}}, {501, {0, 250, 500, 501}}};
    for (const Case& c : cases) {
        const std::string folder = tmp / ("n" + std::to_string(c.images));
        fs::create_directories(folder);
        for (int i = 0; i < c.images; ++i)
            test::writeFile(folder + "/sub/" + std::to_string(i) + ".jpg", "");
        // A sidecar on its own is no image and must not raise the count. The row with 0 images
        // also leaves this file behind for the check further down.
        test::writeFile(folder + "/notes.xmp", "");
        EXPECT_EQ(reports(ScanSource(folder, true), ScanOptions(), {}), c.expected) << c.images;
    }

    // The second path is a file that the loop above has created in "n0", so this part depends on
    // the row with 0 images. A plain file as a source raises the same kind of error as a missing
    // folder.
    for (const std::string& missing : {tmp / "missing", tmp / "n0/notes.xmp"}) {
        std::vector<std::int64_t> seen;
        try {
            FileIndexer::countImages(ScanSource(missing, true), ScanOptions(), {},
                                     [&](std::int64_t c) { seen.push_back(c); });
            FAIL() << "no error";
        } catch (const FileIndexer::CountError& e) {
            EXPECT_EQ(e.kind(), FileIndexer::CountError::Kind::fileNoSuchFile);
        }
        // An error about the source itself comes before the first report, so a caller never sees a
        // 0 for a folder that is not there.
        EXPECT_TRUE(seen.empty());
    }
}

TEST(FileIndexer, Cancellation) {
    test::TempDir tmp;
    test::writeFile(tmp / "src/a.jpg", "x");
    std::stop_source stop;
    // Requested before either call, so the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(FileIndexer::countImages(
                     ScanSource(tmp / "src", true), ScanOptions(), {}, [](std::int64_t) {}, stop.get_token()),
                 FileIndexer::CountCancelled);
    // Unlike the counter, the listing does not throw when stopped: it returns normally with no
    // files. The missing source is still reported, so an empty list alone does not tell a caller
    // that the scan was stopped.
    const auto out =
        FileIndexer::index(std::vector{ScanSource(tmp / "src", true), ScanSource(tmp / "gone", true)},
                           ScanOptions(), {}, stop.get_token());
    EXPECT_TRUE(out.files.empty());
    EXPECT_EQ(out.skipped, (std::vector<SkippedFile>{{tmp / "gone", "Ordner nicht gefunden"}}));
}

TEST(FileIndexer, RelativePath) {
    struct Case {
        std::string file, root, expected;
    };
    // A file that is not below the root falls back to its bare name. "/ab" merely starts with the
    // same letters as "/a", so the match must end at a slash. In the last row the root takes 4
    // bytes and its counterpart in the file 3, so cutting the file at the root's length would give
    // a wrong path.
    const Case cases[] = {
        {"/a/b/c.jpg", "/a", "b/c.jpg"}, {"/a/b/c.jpg", "/a/", "b/c.jpg"},
        {"/a/c.jpg", "/", "a/c.jpg"},    {"/ab/c.jpg", "/a", "c.jpg"},
        {"/x/c.jpg", "/a", "c.jpg"},     {"/" + kPrecomposedA + "/s/c.jpg", "/" + kDecomposedA, "s/c.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileIndexer::relativePath(c.file, c.root), c.expected) << c.file << " in " << c.root;
}
