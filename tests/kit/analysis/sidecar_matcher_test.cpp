// Sidecar matching by full name and by stem, on a table of names.
#include "kit/analysis/SidecarMatcher.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace kestrava;

namespace {
struct Expected {
    std::string file; // sidecar path
    // Set when the sidecar is attached to more than one image, as IMG_0001.xmp is to both the CR2
    // and the JPG.
    bool isShared;
    // Set when the sidecar's name holds the image's full name, extension included, as in
    // IMG_0001.JPG.xmp.
    bool isSpecific;
};

// One row of the table. All images and sidecars go into the matcher together, but only the list of
// one image is compared, so a shared sidecar needs a row for each image to be checked from both
// sides.
struct Case {
    const char* name;
    std::vector<std::string> images;
    // The order can matter: of x.XMP and x.xmp in one folder, the one given later is kept.
    std::vector<std::string> sidecars;
    std::string image;              // the image whose list is checked
    std::vector<Expected> expected; // empty: the image has no key
};

// Both spellings are written as bytes, so an editor or tool that normalizes text cannot turn one
// into the other.
const std::string kPrecomposedA = "\xC3\xA4"; // ä
const std::string kDecomposedA = "a\xCC\x88"; // a + combining diaeresis
} // namespace

namespace kestrava {
// GoogleTest finds this through the argument's namespace, so it has to stand in kestrava and not
// in the unnamed namespace. Failed comparisons then show the path and flags in readable form.
void PrintTo(const SidecarAttachment& a, std::ostream* os) {
    *os << a.url << (a.isShared ? " shared" : "") << (a.isSpecific ? " specific" : "");
}
} // namespace kestrava

// Lists are ordered by name with case ignored: IMG_0001.aae comes before IMG_0001.JPG.xmp,
// although a plain byte comparison would put the capital J first. A specific sidecar therefore
// gets no precedence as such.
TEST(SidecarMatcher, Table) {
    // Two rows need a closer look. In the bar row, joining folder and stem with a bar would give
    // /p/a|b|c for both images and group them wrongly. In the row on kept urls, the image passed
    // as /p/./x.jpg is found under /p/x.jpg, while the sidecar keeps the spelling it was passed
    // with.
    const std::vector<Case> cases = {
        {"by stem, alone",
         {"/p/IMG_0001.CR2"},
         {"/p/IMG_0001.xmp"},
         "/p/IMG_0001.CR2",
         {{"/p/IMG_0001.xmp", false, false}}},
        {"by stem, shared (raw)",
         {"/p/IMG_0001.CR2", "/p/IMG_0001.JPG"},
         {"/p/IMG_0001.xmp"},
         "/p/IMG_0001.CR2",
         {{"/p/IMG_0001.xmp", true, false}}},
        {"by stem, shared (jpeg)",
         {"/p/IMG_0001.CR2", "/p/IMG_0001.JPG"},
         {"/p/IMG_0001.xmp"},
         "/p/IMG_0001.JPG",
         {{"/p/IMG_0001.xmp", true, false}}},
        {"specific first by name",
         {"/p/IMG_0001.JPG", "/p/IMG_0001.CR2"},
         {"/p/IMG_0001.xmp", "/p/IMG_0001.JPG.xmp"},
         "/p/IMG_0001.JPG",
         {{"/p/IMG_0001.JPG.xmp", false, true}, {"/p/IMG_0001.xmp", true, false}}},
        {"other image gets only the stem one",
         {"/p/IMG_0001.JPG", "/p/IMG_0001.CR2"},
         {"/p/IMG_0001.xmp", "/p/IMG_0001.JPG.xmp"},
         "/p/IMG_0001.CR2",
         {{"/p/IMG_0001.xmp", true, false}}},
        {"order by name, not kind",
         {"/p/IMG_0001.JPG"},
         {"/p/IMG_0001.JPG.xmp", "/p/IMG_0001.aae"},
         "/p/IMG_0001.JPG",
         {{"/p/IMG_0001.aae", false, false}, {"/p/IMG_0001.JPG.xmp", false, true}}},
        {"name case ignored",
         {"/p/IMG_0001.jpg"},
         {"/p/img_0001.XMP"},
         "/p/IMG_0001.jpg",
         {{"/p/img_0001.XMP", false, false}}},
        {"decomposed sidecar name",
         {"/p/B" + kPrecomposedA + "r.jpg"},
         {"/p/B" + kDecomposedA + "r.xmp"},
         "/p/B" + kPrecomposedA + "r.jpg",
         {{"/p/B" + kDecomposedA + "r.xmp", false, false}}},
        {"decomposed folder name",
         {"/" + kDecomposedA + "/x.jpg"},
         {"/" + kPrecomposedA + "/x.xmp"},
         "/" + kDecomposedA + "/x.jpg",
         {{"/" + kPrecomposedA + "/x.xmp", false, false}}},
        // Linux keeps names that differ only in normalization apart: the exact
        // spelling matches first, the canonical one only when there is none.
        {"normalization twins keep their own sidecars (composed)",
         {"/p/B" + kPrecomposedA + "r.jpg", "/p/B" + kDecomposedA + "r.jpg"},
         {"/p/B" + kPrecomposedA + "r.xmp", "/p/B" + kDecomposedA + "r.xmp"},
         "/p/B" + kPrecomposedA + "r.jpg",
         {{"/p/B" + kPrecomposedA + "r.xmp", false, false}}},
        {"normalization twins keep their own sidecars (decomposed)",
         {"/p/B" + kPrecomposedA + "r.jpg", "/p/B" + kDecomposedA + "r.jpg"},
         {"/p/B" + kDecomposedA + "r.xmp", "/p/B" + kPrecomposedA + "r.xmp"},
         "/p/B" + kDecomposedA + "r.jpg",
         {{"/p/B" + kDecomposedA + "r.xmp", false, false}}},
        {"normalization twins keep their own specific sidecars",
         {"/p/B" + kPrecomposedA + "r.jpg", "/p/B" + kDecomposedA + "r.jpg"},
         {"/p/B" + kDecomposedA + "r.jpg.xmp", "/p/B" + kPrecomposedA + "r.jpg.xmp"},
         "/p/B" + kDecomposedA + "r.jpg",
         {{"/p/B" + kDecomposedA + "r.jpg.xmp", false, true}}},
        {"a twin without a sidecar of its own shares its twin's",
         {"/p/B" + kPrecomposedA + "r.jpg", "/p/B" + kDecomposedA + "r.jpg"},
         {"/p/B" + kPrecomposedA + "r.xmp"},
         "/p/B" + kDecomposedA + "r.jpg",
         {{"/p/B" + kPrecomposedA + "r.xmp", true, false}}},
        {"... and the twin then shares it too",
         {"/p/B" + kPrecomposedA + "r.jpg", "/p/B" + kDecomposedA + "r.jpg"},
         {"/p/B" + kPrecomposedA + "r.xmp"},
         "/p/B" + kPrecomposedA + "r.jpg",
         {{"/p/B" + kPrecomposedA + "r.xmp", true, false}}},
        {"twin folders keep their own sidecars",
         {"/" + kPrecomposedA + "/x.jpg", "/" + kDecomposedA + "/x.jpg"},
         {"/" + kDecomposedA + "/x.xmp", "/" + kPrecomposedA + "/x.xmp"},
         "/" + kPrecomposedA + "/x.jpg",
         {{"/" + kPrecomposedA + "/x.xmp", false, false}}},
        {"folder case is kept", {"/p/Urlaub/x.jpg"}, {"/p/urlaub/x.xmp"}, "/p/Urlaub/x.jpg", {}},
        {"subfolder never matches", {"/p/x.jpg"}, {"/p/sub/x.xmp"}, "/p/x.jpg", {}},
        {"sibling folder never matches", {"/p/a/x.jpg"}, {"/p/b/x.xmp"}, "/p/a/x.jpg", {}},
        {"same stem in other folders is not shared",
         {"/p/a/x.jpg", "/p/b/x.cr2"},
         {"/p/a/x.xmp"},
         "/p/a/x.jpg",
         {{"/p/a/x.xmp", false, false}}},
        {"a bar in names joins no stem groups",
         {"/p/a|b/c.jpg", "/p/a/b|c.jpg"},
         {"/p/a|b/c.xmp"},
         "/p/a|b/c.jpg",
         {{"/p/a|b/c.xmp", false, false}}},
        {"later of two case twins wins",
         {"/p/x.jpg"},
         {"/p/x.XMP", "/p/x.xmp"},
         "/p/x.jpg",
         {{"/p/x.xmp", false, false}}},
        {"extra extensions of given sidecars are tried",
         {"/p/x.jpg"},
         {"/p/x.on1"},
         "/p/x.jpg",
         {{"/p/x.on1", false, false}}},
        {"url kept as passed",
         {"/p/./x.jpg"},
         {"/p/sub/../x.xmp"},
         "/p/x.jpg",
         {{"/p/sub/../x.xmp", false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = SidecarMatcher::attachments(c.images, c.sidecars);
        auto it = map.find(c.image);
        // No match means no key at all; a key with an empty list would fail here.
        if (c.expected.empty()) {
            EXPECT_EQ(it, map.end());
            continue;
        }
        // Must come before the iterator is used, as reading through end() is undefined. A failure
        // ends the whole test, so later rows are not run.
        ASSERT_NE(it, map.end());
        std::vector<SidecarAttachment> expected;
        for (const Expected& e : c.expected)
            expected.push_back({e.file, e.isShared, e.isSpecific});
        // Compares whole lists, so the order counts as well as the path and both flags.
        EXPECT_EQ(it->second, expected);
    }
}

// Sidecars without images and images without sidecars both give an empty map, not keys with empty
// lists.
TEST(SidecarMatcher, EmptyInputsGiveEmptyMap) {
    const std::vector<std::string> none;
    const std::vector<std::string> one = {"/p/x.jpg"};
    const std::vector<std::string> side = {"/p/x.xmp"};
    EXPECT_TRUE(SidecarMatcher::attachments(none, side).empty());
    EXPECT_TRUE(SidecarMatcher::attachments(one, none).empty());
}

TEST(SidecarMatcher, OnlyImagesWithSidecarsHaveKeys) {
    const std::vector<std::string> images = {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"};
    // Passed in an order that is not sorted, so the expected dop, pp3, xmp shows that the matcher
    // sorts the list itself.
    const std::vector<std::string> sidecars = {"/p/b.xmp", "/p/b.pp3", "/p/b.dop"};
    auto map = SidecarMatcher::attachments(images, sidecars);
    ASSERT_EQ(map.size(), 1u);
    std::vector<std::string> names;
    // at() throws when the key is missing, which fails the test; the index operator would add an
    // empty list instead.
    for (const auto& a : map.at("/p/b.jpg"))
        names.push_back(a.fileName());
    EXPECT_EQ(names, (std::vector<std::string>{"b.dop", "b.pp3", "b.xmp"}));
}
