// Unicode text helpers and path texts: equivalence, order, graphemes, UTF-8 checks and lexical paths.
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <clocale>
#include <gtest/gtest.h>
#include <vector>

using namespace kestrava;

namespace {
// The same letter in two spellings, two bytes against three, so a plain byte comparison calls them
// different.
const std::string kPrecomposedA = "\xC3\xA4"; // ä
const std::string kDecomposedA = "a\xCC\x88"; // a + combining diaeresis
} // namespace

TEST(Text, CanonicalEquivalenceAndOrder) {
    EXPECT_TRUE(Text::equal("B" + kDecomposedA + "r", "B" + kPrecomposedA + "r"));
    EXPECT_FALSE(Text::equal("Bar", "bar"));
    EXPECT_EQ(Text::nfc(kDecomposedA), kPrecomposedA);
    // Order agrees with equality: texts that `equal` accepts must compare as 0.
    EXPECT_EQ(Text::compare(kDecomposedA, kPrecomposedA), 0);
    EXPECT_LT(Text::compare("B", "a"), 0); // code point order, not dictionary order
    // z is U+007A and ä is U+00E4, so ä comes after z here, where a dictionary would put it near
    // a.
    EXPECT_LT(Text::compare("z", kPrecomposedA), 0);
}

TEST(Text, LowerIsLocaleFree) {
    // In the C locale the C library's own case functions change only ASCII letters, so the Ä below
    // has to be lowered by other means. The setting holds for the whole process and is not put
    // back.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(Text::lower("IMG_0001.JPG"), "img_0001.jpg");
    EXPECT_EQ(Text::lower("\xC3\x84RGER"), "\xC3\xA4rger"); // ÄRGER
    EXPECT_EQ(Text::lower("I"), "i");                       // no Turkish dotless i
}

TEST(Text, Graphemes) {
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // 👨‍👩‍👧
    // a, b, the decomposed ä and the joined family make 4 graphemes out of 2 + 3 + 18 = 23 bytes.
    EXPECT_EQ(Text::graphemeCount("ab" + kDecomposedA + family), 4u);
    // Two graphemes are four bytes here: x, then a with its two-byte accent, which must not be cut
    // off.
    EXPECT_EQ(Text::prefixGraphemes("x" + kDecomposedA + "yz", 2), "x" + kDecomposedA);
    EXPECT_EQ(Text::prefixGraphemes("ab", 10), "ab");
}

TEST(Text, LocalizedStandardCompareUnderCLocale) {
    std::setlocale(LC_ALL, "C");
    std::vector<std::string> names = {"IMG_10.xmp", "img_2.xmp", "IMG_1.xmp",
                                      "Zebra",      "apfel",     kPrecomposedA + "pfel"};
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return Text::localizedStandardCompare(a, b) < 0;
    });
    // Runs of digits compare as numbers, so 2 comes before 10, and img sorts among IMG. ä stands
    // next to a, unlike in `compare`.
    EXPECT_EQ(names, (std::vector<std::string>{"apfel", kPrecomposedA + "pfel", "IMG_1.xmp", "img_2.xmp",
                                               "IMG_10.xmp", "Zebra"}));
    EXPECT_EQ(Text::localizedStandardCompare("ABC", "abc"), 0); // case-insensitive
    // Case is ignored, but an accent still makes a difference.
    EXPECT_NE(Text::localizedStandardCompare("a", kPrecomposedA), 0);
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(Text::isValidUTF8("Fotos " + kPrecomposedA));
    EXPECT_EQ(Text::trim("\xC2\xA0 Canon\n\t"), "Canon"); // no-break space included
    // The byte 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that ends too early
    // here.
    EXPECT_FALSE(Text::isValidUTF8("Fotos \xFF"));
    EXPECT_FALSE(Text::isValidUTF8("\xC3"));
}

TEST(Text, HexDigitValue) {
    EXPECT_EQ(Text::hexDigitValue('0'), 0);
    EXPECT_EQ(Text::hexDigitValue('9'), 9);
    EXPECT_EQ(Text::hexDigitValue('a'), 10);
    EXPECT_EQ(Text::hexDigitValue('F'), 15);
    // Mostly the direct neighbours of the valid ranges: / and : around the digits, @ and G around
    // A to F, ` and g around a to f.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
        EXPECT_EQ(Text::hexDigitValue(c), -1) << int(c);
}

TEST(Paths, Standardized) {
    struct Row {
        const char* in;
        const char* out;
    };
    // A ".." at the root stays at the root, and repeated or trailing slashes vanish, except for
    // the root's own.
    for (const Row& r : {Row{"/a/b/", "/a/b"}, Row{"/a/./b/../c", "/a/c"}, Row{"/../a", "/a"},
                         Row{"//a//b", "/a/b"}, Row{"/", "/"}, Row{"/Fotos/IMG.JPG", "/Fotos/IMG.JPG"}})
        EXPECT_EQ(Paths::standardized(r.in), r.out) << r.in;
    // A relative path comes out absolute; which folder it is based on is left open here.
    EXPECT_EQ(Paths::standardized("rel").front(), '/');
}

TEST(Paths, NameParts) {
    struct Row {
        const char* path;
        const char* last;
        const char* ext;
        const char* stem;
        const char* parent;
    };
    // A dot counts as the start of an extension only with text on both sides of it: "name." and
    // ".hidden" keep theirs in the stem.
    for (const Row& r :
         {Row{"/a/IMG_0001.JPG", "IMG_0001.JPG", "JPG", "IMG_0001", "/a"},
          Row{"/a/photo.final.xmp", "photo.final.xmp", "xmp", "photo.final", "/a"},
          Row{"/a/name.", "name.", "", "name.", "/a"}, Row{"/a/.hidden", ".hidden", "", ".hidden", "/a"},
          Row{"/a/.hidden.jpg", ".hidden.jpg", "jpg", ".hidden", "/a"},
          Row{"/a/README", "README", "", "README", "/a"}, Row{"/top", "top", "", "top", "/"}}) {
        EXPECT_EQ(Paths::lastComponent(r.path), r.last) << r.path;
        EXPECT_EQ(Paths::extension(r.path), r.ext) << r.path;
        EXPECT_EQ(Paths::stem(r.path), r.stem) << r.path;
        EXPECT_EQ(Paths::parent(r.path), r.parent) << r.path;
    }
    EXPECT_EQ(Paths::join("/a", "b.jpg"), "/a/b.jpg");
    // The root already ends in a slash, so joining must not add a second one.
    EXPECT_EQ(Paths::join("/", "b"), "/b");
}

TEST(Paths, Inside) {
    EXPECT_TRUE(Paths::isInside("/x/a/b", "/x/a"));
    // "/x/a" is a textual prefix of "/x/ab" but not its folder, so the match has to end at a
    // separator.
    EXPECT_FALSE(Paths::isInside("/x/ab", "/x/a"));
    EXPECT_FALSE(Paths::isInside("/x/a", "/x/a"));
    EXPECT_TRUE(Paths::isSameOrInside("/x/a", "/x/a"));
    // The root is the one folder whose path ends in the separator itself, so adding another before
    // comparing would fail here.
    EXPECT_TRUE(Paths::isInside("/x", "/"));
}
