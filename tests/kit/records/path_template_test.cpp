// Expansion of the folder pattern for one image, and its preview.
#include "kit/records/PathTemplate.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "kit/records/ImageMetadata.hpp"

namespace kestrava {
namespace {

// 5 March 2021, noon, in this machine's time zone.
Date localMarchFifth() {
    std::tm parts{};
    parts.tm_year = 2021 - 1900;
    // Months count from 0, so 2 is March.
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = 12;
    // -1 lets mktime work out whether summer time applies. Since mktime reads the fields as local
    // time, the expected folders hold in whatever zone the test runs.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// A missing model and an empty one lead to different folders, so the parameter is optional rather
// than a plain text.
ImageMetadata image(std::optional<std::string> model) {
    ImageMetadata m;
    m.pixelWidth = 4000;
    m.pixelHeight = 3000;
    m.captureDate = localMarchFifth();
    m.cameraModel = std::move(model);
    return m;
}

TEST(PathTemplate, Tokens) {
    const auto& tokens = PathTemplate::tokens();
    EXPECT_EQ(std::vector<std::string_view>(tokens.begin(), tokens.end()),
              (std::vector<std::string_view>{"year", "month", "day", "category", "camera"}));
}

// A blank pattern becomes {year}. With the flag set, /{category} is appended unless that exact
// token already occurs somewhere, even inside a segment; {Category} in another case does not
// count.
TEST(PathTemplate, EffectivePattern) {
    struct Case {
        PathTemplate t;
        const char* expected;
    } cases[] = {
        {{" \n ", false}, "{year}"},
        {{" \t", true}, "{year}/{category}"},
        {{"{year}", true}, "{year}/{category}"},
        {{"{category}/{year}", true}, "{category}/{year}"},
        {{"x{category}y", true}, "x{category}y"},
        {{"{Category}", true}, "{Category}/{category}"},
        {{"  {year}/{month} ", false}, "{year}/{month}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.t.effectivePattern(), c.expected) << c.t.pattern;
}

TEST(PathTemplate, ExpandsForOneImage) {
    const std::string seventy(70, 'a');
    // Each character is 3 bytes, one for the letter and two for the accent. The limit of 60
    // characters therefore keeps 180 bytes, where a cut after 60 bytes would leave 20 characters.
    const std::string accented = [] {
        std::string s;
        for (int i = 0; i < 70; ++i)
            s += "e\xCC\x81"; // e with a combining accent: one character
        return s;
    }();
    struct Case {
        const char* name;
        std::string pattern;
        bool includeCategory;
        // No model gives Unbekannt. An empty one leaves no usable segment at all, and the whole
        // path falls back to Unsortiert.
        std::optional<std::string> model;
        std::optional<ImageCategory> category;
        std::string expected;
    } cases[] = {
        {"blank pattern", "   ", false, "X", {}, "2021"},
        {"date tokens", "{year}/{month}/{day}", false, "X", {}, "2021/03/05"},
        {"tokens within a segment", "{year}-{month}-{day} {year}", false, "X", {}, "2021-03-05 2021"},
        {"no camera model", "{camera}", false, std::nullopt, {}, "Unbekannt"},
        {"empty camera model", "{camera}", false, "", {}, "Unsortiert"},
        {"colon and slash", "{camera}", false, "EOS 5D: Mark/IV", {}, "EOS 5D- Mark-IV"},
        {"camera text is not expanded", "{camera}", false, "{year}/{month}", {}, "{year}-{month}"},
        {"leading dots", "..{camera}", false, "X", {}, "X"},
        {"dots only", "{year}/...", false, "X", {}, "2021"},
        {"seventy letters", seventy, false, "X", {}, seventy.substr(0, 60)},
        {"sixty characters, not bytes", accented, false, "X", {}, accented.substr(0, 180)},
        {"outer and double slashes", "//{year}//", false, "X", {}, "2021"},
        {"category given", "{year}", true, "X", ImageCategory::animals, "2021/Tiere"},
        {"no category given", "{category}", false, "X", {}, "Sonstiges"},
        {"blank segment dropped", "{year}/ /{camera}", false, " ", {}, "2021"},
        {"unknown token stays", "{Year}/{lens}", false, "X", {}, "{Year}/{lens}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PathTemplate t{c.pattern, c.includeCategory};
        // Slashes in the camera text become dashes, so a model name cannot add folder levels, and
        // tokens inside it stay as they are. Leading dots are removed and segments left empty are
        // dropped, so neither "..{camera}" nor "{year}/..." can lead to a parent folder.
        EXPECT_EQ(t.relativeDirectory(image(c.model), c.category), c.expected);
    }
}

TEST(PathTemplate, SortDateFallsBackToOtherDatesAndTheEpoch) {
    ImageMetadata m = image("X");
    // The helper sets a capture date, which would win over the modification date if it stayed.
    m.captureDate.reset();
    m.modificationDate = localMarchFifth();
    EXPECT_EQ((PathTemplate{"{year}/{day}", false}.relativeDirectory(m, {})), "2021/05");
    m.modificationDate.reset();
    // Time value 0 is 1 January 1970 at Greenwich and east of it, 31 December 1969 west of it.
    const std::string year = PathTemplate{"{year}", false}.relativeDirectory(m, {});
    EXPECT_TRUE(year == "1970" || year == "1969") << year;
}

// preview takes no image and fills the tokens from a fixed sample: June 2024, the category
// Personen and one camera model.
TEST(PathTemplate, Preview) {
    EXPECT_EQ((PathTemplate{"{year}", false}.preview()), "2024");
    EXPECT_EQ((PathTemplate{"{year}", true}.preview()), "2024/Personen");
    EXPECT_EQ((PathTemplate{"{camera}/{month}", false}.preview()), "ILCE-7M4/06");
}

} // namespace
} // namespace kestrava
