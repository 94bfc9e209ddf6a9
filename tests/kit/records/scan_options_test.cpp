// The scan settings and quality weights: defaults, their stored JSON form and reading it back.
#include "kit/records/ScanOptions.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

using namespace kestrava;
using nlohmann::json;

TEST(ScanOptions, Defaults) {
    ScanOptions o;
    EXPECT_TRUE(o.includeSubfolders);
    EXPECT_EQ(o.enabledFormats, ImageFormatSet::all());
    EXPECT_EQ(o.similarityThreshold, 92);
    EXPECT_EQ(o.weights, QualityWeights::standard);
    EXPECT_EQ(o.transferMode, TransferMode::move);
    // The extra parentheses are needed: the preprocessor would take the comma inside the braces as
    // one between macro arguments.
    EXPECT_EQ(o.pathTemplate, (PathTemplate{"{year}", false}));
    EXPECT_EQ(o.aiProvider, AIProviderKind::appleVision);
    // The limit is optional, where no value means unlimited; by default there is one.
    EXPECT_EQ(o.aiLimit(), 60);
    EXPECT_EQ(o.ollamaURL, "http://127.0.0.1:11434");
    EXPECT_EQ(o.deepseekBaseURL, "https://api.deepseek.com");
    EXPECT_EQ(o.openrouterBaseURL, "https://openrouter.ai/api/v1");
    EXPECT_EQ(o.deepseekModel, "deepseek-flash");
    EXPECT_TRUE(o.openrouterModel.empty());
}

TEST(ScanOptions, WriterKeyOrder) {
    ScanOptions o;
    std::vector<std::string> keys;
    const auto j = o.toJson();
    // Compares the order as well as the names, so toJson must return a JSON type that keeps
    // insertion order; the library's plain json sorts its keys. A new setting has to be added to
    // the list at the place where it is written.
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"includeSubfolders", "enabledFormats",      "detectExact",
                                              "useVision",         "similarityThreshold", "includeSidecars",
                                              "weights",           "transferMode",        "template",
                                              "aiEnabled",         "aiProvider",          "categorizeWithAI",
                                              "aiMaxImages",       "ollamaModel",         "ollamaURL",
                                              "deepseekBaseURL",   "deepseekModel",       "openrouterBaseURL",
                                              "openrouterModel",   "aiUnlimited"}));
    // The weights are written as floating-point numbers, hence 40.0 and not 40.
    EXPECT_EQ(o.toJson()["weights"].dump(),
              R"({"resolution":40.0,"fileSize":20.0,"exif":20.0,"format":20.0})");
}

TEST(ScanOptions, ReaderTable) {
    struct Row {
        const char* name;
        const char* text;
        // With ok false, the text as a whole must give no options; check is then left empty.
        bool ok;
        std::function<void(const ScanOptions&)> check;
    };
    // Absent keys and nulls fall back to a default, and unknown keys are skipped. A value of the
    // wrong type, an unknown name or an incomplete nested object refuses the whole text, so no
    // setting is silently replaced. An out-of-range threshold is no such error: 50 is raised to
    // 90, 120 lowered to 100.
    const std::vector<Row> rows = {
        {"empty object", "{}", true,
         [](const ScanOptions& o) {
             ScanOptions expected;
             // The fallback for reading differs from the default of a new object: a stored text
             // without a transfer mode is read as copy, which leaves the originals in place,
             // whereas ScanOptions{} starts with move.
             expected.transferMode = TransferMode::copy;
             EXPECT_EQ(o, expected);
         }},
        {"nulls fall back",
         R"({"detectExact":null,"transferMode":null,"weights":null,"similarityThreshold":null})", true,
         [](const ScanOptions& o) {
             EXPECT_TRUE(o.detectExact);
             EXPECT_EQ(o.transferMode, TransferMode::copy);
             EXPECT_EQ(o.similarityThreshold, 92);
         }},
        {"threshold low", R"({"similarityThreshold":50})", true,
         [](const ScanOptions& o) { EXPECT_EQ(o.similarityThreshold, 90); }},
        {"threshold high", R"({"similarityThreshold":120})", true,
         [](const ScanOptions& o) { EXPECT_EQ(o.similarityThreshold, 100); }},
        {"threshold kept", R"({"similarityThreshold":95.5})", true,
         [](const ScanOptions& o) { EXPECT_EQ(o.similarityThreshold, 95.5); }},
        {"empty formats", R"({"enabledFormats":[]})", true,
         [](const ScanOptions& o) { EXPECT_TRUE(o.enabledFormats.empty()); }},
        {"duplicate format", R"({"enabledFormats":["jpeg","jpeg"]})", true,
         [](const ScanOptions& o) { EXPECT_EQ(o.enabledFormats, ImageFormatSet{ImageFormat::jpeg}); }},
        {"negative limit", R"({"aiMaxImages":-5})", true,
         [](const ScanOptions& o) {
             // The negative number is kept as stored; only aiLimit() raises it to 0. Code that
             // needs the limit should ask aiLimit() and not read the field.
             EXPECT_EQ(o.aiMaxImages, -5);
             EXPECT_EQ(o.aiLimit(), 0);
         }},
        {"unlimited", R"({"aiMaxImages":10,"aiUnlimited":true})", true,
         [](const ScanOptions& o) { EXPECT_FALSE(o.aiLimit().has_value()); }},
        {"unknown keys ignored", R"({"whatever":1,"aiProvider":"ollama"})", true,
         [](const ScanOptions& o) { EXPECT_EQ(o.aiProvider, AIProviderKind::ollama); }},
        {"unknown format", R"({"enabledFormats":["jpeg","gif"]})", false, nullptr},
        {"partial weights", R"({"weights":{"resolution":10}})", false, nullptr},
        {"text weight", R"({"weights":{"resolution":"1","fileSize":1,"exif":1,"format":1}})", false, nullptr},
        {"unknown provider", R"({"aiProvider":"gemini"})", false, nullptr},
        {"text for bool", R"({"detectExact":"true"})", false, nullptr},
        {"unknown mode", R"({"transferMode":"delete"})", false, nullptr},
        {"template without flag", R"({"template":{"pattern":"{year}"}})", false, nullptr},
        {"fractional limit", R"({"aiMaxImages":2.5})", false, nullptr},
        {"limit beyond 64 bits", R"({"aiMaxImages":18446744073709551615})", false, nullptr},
        {"not an object", "[]", false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto o = ScanOptions::fromJsonString(r.text);
        ASSERT_EQ(o.has_value(), r.ok);
        // An empty std::function throws when called, so rows without a check must be skipped.
        if (o && r.check)
            r.check(*o);
    }
}

TEST(ScanOptions, RoundTripAndEquality) {
    ScanOptions o;
    // The values set here differ from the defaults, so a field that is lost in writing or reading
    // shows up as a difference.
    o.includeSubfolders = false;
    o.enabledFormats = {ImageFormat::raw, ImageFormat::png};
    o.similarityThreshold = 97.25;
    o.weights = {1, 2, 3, 4};
    o.transferMode = TransferMode::copy;
    o.pathTemplate = {"{year}/{month}", true};
    o.aiEnabled = true;
    o.aiProvider = AIProviderKind::openrouter;
    o.aiMaxImages = 7;
    o.aiUnlimited = true;
    o.openrouterModel = "vision-model";
    EXPECT_EQ(ScanOptions::fromJsonString(o.toJsonString()), o);
    ScanOptions p = o;
    // A single differing text at the end of the record must be enough to make two option sets
    // unequal.
    p.openrouterModel = "other";
    EXPECT_NE(p, o);
}

// A text that is not UTF-8 is stored with a replacement character instead of
// failing the whole write with a JSON library exception.
TEST(ScanOptions, WritingATextThatIsNotUtf8StillStoresTheRecord) {
    ScanOptions o;
    o.ollamaModel = "llava\xFF";
    // Declared outside the macro, which runs its statement in a block of its own; the text is
    // still needed below.
    std::string text;
    ASSERT_NO_THROW(text = o.toJsonString());
    auto read = ScanOptions::fromJsonString(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ollamaModel, "llava\xEF\xBF\xBD");
}

// The ceiling of (100 − t) / 100 × 64 for every finite threshold, however far
// outside 90…100; only a result beyond 64 bits is held at the integer's limits.
TEST(ScanOptions, HashMaxDistance) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    // 92 gives 8 / 100 × 64 = 5.12, rounded up to 6. 95.3125 gives exactly 3 and stays 3, and 99.9
    // gives 0.064, so 1. Above 100 rounding up goes towards zero: 101 gives −0.64 and so 0, 102
    // gives −1.28 and so −1. NaN has no distance and gives 0.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {92, 6},      {90, 7},        {100, 0},
        {94, 4},      {95.3125, 3},   {99.9, 1},
        {0, 64},      {-50, 96},      {-100, 128},
        {101, 0},     {102, -1},      {150, -32},
        {300, -128},  {1e300, least}, {-1e300, most},
        {inf, least}, {-inf, most},   {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    ScanOptions o;
    for (auto [t, d] : cases) {
        // Assigned directly, since reading from JSON would hold the threshold within 90 and 100.
        // The limits matter because converting a double that doesn't fit into a 64-bit integer is
        // undefined in C++.
        o.similarityThreshold = t;
        EXPECT_EQ(o.hashMaxDistance(), d) << t;
    }
}

TEST(ScanOptions, EnumTitles) {
    EXPECT_EQ(AIProviderKind(AIProviderKind::appleVision).title(), "Lokale Bildanalyse (kostenlos)");
    EXPECT_TRUE(AIProviderKind(AIProviderKind::ollama).isLocal());
    EXPECT_FALSE(AIProviderKind(AIProviderKind::deepseek).isLocal());
    EXPECT_EQ(TransferMode(TransferMode::copy).title(), "Kopieren");
    // The raw value is the lower-case "move"; names are matched exactly.
    EXPECT_FALSE(TransferMode::fromRawValue("Move").has_value());
}

TEST(QualityWeights, Normalized) {
    QualityWeights w{1, 1, 1, 1};
    // Scaled to a sum of 100: each 1 of 4 becomes 25.
    EXPECT_EQ(w.normalized(), (QualityWeights{25, 25, 25, 25}));
    EXPECT_EQ((QualityWeights{0, 0, 0, 0}).normalized(), QualityWeights::standard);
    // A sum this close to 0 counts as no weights at all. Scaled, it would give 100/0/0/0 and let
    // resolution alone decide.
    EXPECT_EQ((QualityWeights{0.0005, 0, 0, 0}).normalized(), QualityWeights::standard);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ((QualityWeights{inf, 1, 1, 1}).normalized(), QualityWeights::standard);
    EXPECT_EQ((QualityWeights{std::nan(""), 1, 1, 1}).normalized(), QualityWeights::standard);
}

TEST(QualityScore, JsonOmitsAbsentOptionals) {
    // The last two values are sharpness, absent here, and face quality.
    QualityScore s{80, 30, 20, 20, 10, 12, 0.22, std::nullopt, 0.5};
    auto j = toJson(s);
    EXPECT_FALSE(j.contains("sharpness"));
    // A missing sharpness is read back as absent, not as 0, which would take part in tie-breaking.
    EXPECT_EQ(qualityScoreFromJson(json::parse(j.dump())), s);
    // Only the optional values may be missing; a score without its parts is refused.
    EXPECT_FALSE(qualityScoreFromJson(json::parse(R"({"total":1})")));
}

// A stored document that holds something else gives nothing, never an exception.
TEST(QualityWeights, JsonReaderRefusesOtherDocuments) {
    EXPECT_EQ(qualityWeightsFromJson(json::parse(toJson(QualityWeights::standard).dump())),
              QualityWeights::standard);
    EXPECT_FALSE(qualityWeightsFromJson(json::array()));
    // A number stored as text is not converted, even if it would parse.
    EXPECT_FALSE(
        qualityWeightsFromJson(json::parse(R"({"resolution":"40","fileSize":20,"exif":20,"format":20})")));
}
