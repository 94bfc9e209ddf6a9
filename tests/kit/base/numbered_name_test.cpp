// The one search for a free numbered name, and the names of its pattern.
#include "kit/base/NumberedName.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrava {
namespace {

TEST(NumberedName, PatternKeepsFolderStemAndExtension) {
    const auto photo = NumberedName::Pattern::of("/Bilder/IMG_1.jpg");
    EXPECT_EQ(photo.with(" (2)"), "/Bilder/IMG_1 (2).jpg");
    EXPECT_EQ(photo.with("-wiederhergestellt-1"), "/Bilder/IMG_1-wiederhergestellt-1.jpg");
    EXPECT_EQ(photo.with(""), "/Bilder/IMG_1.jpg");
    EXPECT_EQ(NumberedName::Pattern::of("/Bilder/scan").with(" (2)"), "/Bilder/scan (2)");
    EXPECT_EQ(NumberedName::Pattern::of("/Bilder/.hidden").with(" (2)"), "/Bilder/.hidden (2)");
    EXPECT_EQ(NumberedName::Pattern::of("/Bilder/a.b.tif").with(" (2)"), "/Bilder/a.b (2).tif");
}

TEST(NumberedName, FirstFreeTestsEachNameOnceInOrder) {
    const std::set<std::string> taken = {"n2", "n3"};
    std::vector<std::string> asked;
    auto isTaken = [&](const std::string& name) {
        asked.push_back(name);
        return taken.contains(name);
    };
    auto nameOf = [](int n) { return "n" + std::to_string(n); };
    auto found = NumberedName::firstFree(2, 9, nameOf, isTaken);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "n4");
    EXPECT_EQ(found->number, 4);
    EXPECT_EQ(asked, (std::vector<std::string>{"n2", "n3", "n4"}));

    EXPECT_FALSE(NumberedName::firstFree(2, 3, nameOf, isTaken)); // all taken
    asked.clear();
    EXPECT_FALSE(NumberedName::firstFree(5, 4, nameOf, isTaken)); // empty range
    EXPECT_TRUE(asked.empty());
}

} // namespace
} // namespace kestrava
