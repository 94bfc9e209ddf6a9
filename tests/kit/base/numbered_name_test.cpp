// The one search for a free numbered name, and the names of its pattern.
#include "kit/base/NumberedName.hpp"

#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrava {
namespace {

TEST(NumberedName, PatternKeepsFolderStemAndExtension) {
    // `of` takes the path apart and `with` puts the suffix between stem and extension, so one
    // pattern serves many suffixes.
    const auto photo = NumberedName::Pattern::of("/Bilder/IMG_1.jpg");
    EXPECT_EQ(photo.with(" (2)"), "/Bilder/IMG_1 (2).jpg");
    EXPECT_EQ(photo.with("-wiederhergestellt-1"), "/Bilder/IMG_1-wiederhergestellt-1.jpg");
    EXPECT_EQ(photo.with(""), "/Bilder/IMG_1.jpg");
    EXPECT_EQ(NumberedName::Pattern::of("/Bilder/scan").with(" (2)"), "/Bilder/scan (2)");
    // A dot at the start of the name begins the stem, not an extension.
    EXPECT_EQ(NumberedName::Pattern::of("/Bilder/.hidden").with(" (2)"), "/Bilder/.hidden (2)");
    EXPECT_EQ(NumberedName::Pattern::of("/Bilder/a.b.tif").with(" (2)"), "/Bilder/a.b (2).tif");
}

TEST(NumberedName, NameAtTheLimitShortensItsStemBetweenWholeCharacters) {
    // 240 bytes of filler leave 15 up to the limit of 255, so the short endings below decide each
    // case.
    const std::string a(240, 'a');
    const std::string nfcUmlaut = "\xC3\xA4";                  // ä, precomposed
    const std::string nfdUmlaut = "a\xCC\x88";                 // ä, a letter and its accent
    const std::string emoji = "\xF0\x9F\x98\x80";              // four bytes
    const std::string family = emoji + "\xE2\x80\x8D" + emoji; // two faces joined: one character
    struct Case {
        const char* name;
        std::string path;
        std::string suffix;
        std::string expected; // the name in "/B"
    };
    // The stem may use 255 bytes less suffix and extension. " (2)" and ".jpg" leave 247, the
    // filler plus 7; " (10)" leaves 246; the 20 bytes of undo's suffix leave 231. A character that
    // does not fit whole is dropped whole: the joined emoji starts after byte 242 and needs 11
    // bytes, so it goes entirely, although its first face alone would fit. In the last case suffix
    // and extension already fill 255 bytes, and the stem then stays uncut.
    const std::vector<Case> cases = {
        {"short name", "/B/IMG_1.jpg", " (2)", "IMG_1 (2).jpg"},
        {"fits exactly", "/B/" + a + "1234567.jpg", " (2)", a + "1234567 (2).jpg"},
        {"255 bytes", "/B/" + a + "12345678901.jpg", " (2)", a + "1234567 (2).jpg"},
        {"252 bytes", "/B/" + a + "12345678.jpg", " (10)", a + "123456 (10).jpg"},
        {"no extension", "/B/" + a + "123456789012345", " (2)", a + "12345678901 (2)"},
        {"undo's name", "/B/" + a + "12345678901.jpg", "-wiederhergestellt-1",
         std::string(231, 'a') + "-wiederhergestellt-1.jpg"},
        {"precomposed letter across the cut", "/B/" + a + "123456" + nfcUmlaut + "xyz.jpg", " (2)",
         a + "123456 (2).jpg"},
        {"precomposed letter before the cut", "/B/" + a + "12345" + nfcUmlaut + "xyz.jpg", " (2)",
         a + "12345" + nfcUmlaut + " (2).jpg"},
        {"precomposed letter just past the room", "/B/" + a + "1234567" + nfcUmlaut + ".jpg", " (2)",
         a + "1234567 (2).jpg"},
        {"accent of a decomposed letter at the cut", "/B/" + a + "123456" + nfdUmlaut + "xyz.jpg", " (2)",
         a + "123456 (2).jpg"},
        {"joined emoji across the cut", "/B/" + a + "12" + family + "xyz.jpg", " (2)", a + "12 (2).jpg"},
        {"nothing of the stem fits", "/B/" + std::string(2, 'b') + "." + std::string(250, 'e'), " (2)",
         "bb (2)." + std::string(250, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = NumberedName::Pattern::of(c.path).with(c.suffix);
        EXPECT_EQ(made, "/B/" + c.expected);
        // Only the last case is longer than the limit, at 2 + 4 + 1 + 250 = 257 bytes. For the
        // others this checks that the cut did not split a UTF-8 sequence.
        if (c.expected.size() <= NumberedName::kMaxNameBytes) {
            EXPECT_TRUE(Text::isValidUTF8(made));
        }
    }
    // The same search for a free name, every candidate within the limit.
    const auto pattern = NumberedName::Pattern::of("/B/" + a + "12345678901.jpg");
    // The suffix grows from 4 to 5 to 7 bytes and the stem shrinks to 247, 246 and 244, so the
    // name stays at exactly 255.
    for (int n : {2, 99, 9999}) {
        const std::string name = Paths::lastComponent(pattern.with(" (" + std::to_string(n) + ")"));
        EXPECT_EQ(name.size(), NumberedName::kMaxNameBytes) << n;
    }
}

TEST(NumberedName, FirstFreeTestsEachNameOnceInOrder) {
    const std::set<std::string> taken = {"n2", "n3"};
    std::vector<std::string> asked;
    // Records each question, so the test sees the order of the search as well as its result.
    auto isTaken = [&](const std::string& name) {
        asked.push_back(name);
        return taken.contains(name);
    };
    auto nameOf = [](int n) { return "n" + std::to_string(n); };
    auto found = NumberedName::firstFree(2, 9, nameOf, isTaken);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "n4");
    EXPECT_EQ(found->number, 4);
    // The search stops at the first free name; n5 to n9 are not asked for.
    EXPECT_EQ(asked, (std::vector<std::string>{"n2", "n3", "n4"}));

    // The upper end belongs to the range: both n2 and n3 are taken, and the search gives nothing
    // instead of going on to n4.
    EXPECT_FALSE(NumberedName::firstFree(2, 3, nameOf, isTaken)); // all taken
    asked.clear();
    // The log is emptied first because the earlier searches filled it. With the start above the
    // end, no name may be asked for.
    EXPECT_FALSE(NumberedName::firstFree(5, 4, nameOf, isTaken)); // empty range
    EXPECT_TRUE(asked.empty());
}

} // namespace
} // namespace kestrava
