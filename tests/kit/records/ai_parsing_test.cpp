// Reading AI answers: the prompt, fences, category texts, whole answers, and the AI layer's error texts.
#include "kit/base/Text.hpp"
#include "kit/records/Intelligence.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrava;

namespace {

// A count of zero or less gives the empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// What reading an answer gives: either a classification or the error's line.
struct ParseCase {
    const char* name;
    std::string answer;
    std::optional<ImageCategory> category; // absent: the answer must fail
    std::vector<std::string> tags;
    // Left empty in the cases that succeed, where it is not compared.
    std::string description; // when failing
};

} // namespace

TEST(AIParsing, PromptIsTheFixedFourLines) {
    // The text is compared byte by byte, with the umlauts spelled as UTF-8 escapes. The literal is
    // split after the last \xA4 because the following c is a hex digit and would be read as part
    // of the escape.
    const std::string expected =
        "Du bist ein Bildarchivar. Sieh dir das Bild an und antworte ausschlie\xC3\x9F"
        "lich mit einem JSON-Objekt, ohne Erkl\xC3\xA4rung und ohne Markdown:\n"
        "{\"category\": \"eine Kategorie\", \"tags\": [\"bis zu 5 kurze Stichworte\"]}\n"
        "Erlaubte Kategorien: people, landscape, documents, screenshots, animals, food, architecture, "
        "vehicles, "
        "other.\n"
        "W\xC3\xA4hle genau eine. Screenshots haben keine Kamera-Metadaten und zeigen eine Oberfl\xC3\xA4"
        "che.";
    EXPECT_EQ(AIParsing::prompt(), expected);
    // Built once: concurrent first calls see the same object.
    const std::string* seen[4] = {};
    // Each thread writes only its own slot, and the slots are read after all threads have been
    // joined. Addresses are compared, not texts, so a second copy of the prompt would fail.
    std::vector<std::thread> threads;
    for (auto& p : seen)
        threads.emplace_back([&p] { p = &AIParsing::prompt(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, &AIParsing::prompt());
}

TEST(AIParsing, StripFences) {
    // An opening mark goes together with the rest of its line, including a language word. Marks in
    // the middle of the text are left alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"  \r\n```\r\n{}\r\n```  ", "{}"},
        {"```{}```", "```{}"}, // no line feed: the opening mark stays, the closing one goes
        {"```", ""},
        {"plain ``` inside", "plain ``` inside"},
        {"\xE2\x80\x83{}\xC2\xA0", "{}"}, // em space and no-break space are white space too
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AIParsing::stripFences(in), out) << in;
}

TEST(AIParsing, CategoryFromText) {
    // Both the English names and the German titles are accepted, whatever their case and
    // surrounding white space.
    EXPECT_EQ(AIParsing::category("food"), ImageCategory(ImageCategory::food));
    EXPECT_EQ(AIParsing::category("  Screenshots\n"), ImageCategory(ImageCategory::screenshots));
    EXPECT_EQ(AIParsing::category("TIERE"), ImageCategory(ImageCategory::animals));
    EXPECT_EQ(AIParsing::category("sonstiges"), ImageCategory(ImageCategory::other));
    // Near misses must not be guessed at: singular forms, added letters, other languages and the
    // empty text all give no category.
    for (const char* word : {"cats", "animal", "person", "", "foods", "Tier", "nourriture"})
        EXPECT_EQ(AIParsing::category(word), std::nullopt) << word;
}

TEST(AIParsing, ClassificationTable) {
    // Three code points held together by two zero-width joiners: 18 bytes that a reader sees as
    // one character.
    const std::string emoji =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // family
    // Each repetition counts five characters: the a with its combining diaeresis, the emoji, x, y
    // and z.
    const std::string noBraces = repeat("a\xCC\x88" + emoji + "xyz", 100); // 500 user-perceived characters
    // 160 characters are exactly 32 of these repetitions. A cut by bytes or code points would end
    // elsewhere, possibly inside an emoji.
    const std::string longFailure = "Antwort nicht lesbar: " + Text::prefixGraphemes(noBraces, 160);
    // The object is taken from the first opening brace to the last closing one, so a nested object
    // stays whole. If that part is not JSON, the error quotes only this part; without usable
    // braces it quotes the whole answer. A category of the wrong type lets the German key step in,
    // but an empty text does not. Tags are trimmed, empty ones dropped and the list cut at six,
    // while a single entry that is not text empties the list.
    const std::vector<ParseCase> cases = {
        {"fenced with language word",
         "```json\n{\"category\": \"food\", \"tags\": [\" Nudeln \", \"\", \"Teller\"]}\n```",
         ImageCategory::food,
         {"Nudeln", "Teller"},
         ""},
        {"prose around the object",
         "Gern! {\"category\":\"landscape\",\"x\":{\"y\":1}} Viel Spa\xC3\x9F.",
         ImageCategory::landscape,
         {},
         ""},
        {"German key and title", "{\"kategorie\": \"Tiere\"}", ImageCategory::animals, {}, ""},
        {"German title in capitals", "{\"kategorie\": \"TIERE\"}", ImageCategory::animals, {}, ""},
        {"number category falls back",
         "{\"category\": 5, \"kategorie\": \"food\"}",
         ImageCategory::food,
         {},
         ""},
        {"eight tags give six",
         "{\"category\":\"other\",\"tags\":[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\"]}",
         ImageCategory::other,
         {"1", "2", "3", "4", "5", "6"},
         ""},
        {"a number among the tags gives none",
         "{\"category\":\"other\",\"tags\":[\"a\", 1]}",
         ImageCategory::other,
         {},
         ""},
        {"tags that are not an array",
         "{\"category\":\"other\",\"tags\":\"a, b\"}",
         ImageCategory::other,
         {},
         ""},
        {"English plural",
         "{\"category\": \"cats\"}",
         std::nullopt,
         {},
         "Antwort nicht lesbar: Unbekannte Kategorie: cats"},
        {"empty category blocks the fallback",
         "{\"category\": \"\", \"kategorie\": \"food\"}",
         std::nullopt,
         {},
         "Antwort nicht lesbar: Unbekannte Kategorie: "},
        {"no category at all",
         "{\"tags\": []}",
         std::nullopt,
         {},
         "Antwort nicht lesbar: Unbekannte Kategorie: "},
        {"only a fence mark", "```", std::nullopt, {}, "Antwort nicht lesbar: ```"},
        {"braces reversed", "} nope {", std::nullopt, {}, "Antwort nicht lesbar: } nope {"},
        {"not JSON between braces",
         "x {category: food} y",
         std::nullopt,
         {},
         "Antwort nicht lesbar: {category: food}"},
        {"long answer without braces", noBraces, std::nullopt, {}, longFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.category) {
            // The confidence is a fixed 0.75 for every answer that can be read, and the provider's
            // name is passed through from the call.
            const AIClassification got = AIParsing::classification(c.answer, "Ollama");
            EXPECT_EQ(got, (AIClassification{*c.category, 0.75, c.tags, "Ollama"}));
            continue;
        }
        try {
            // Reaching the next line means that nothing was thrown. An exception of another type
            // is not caught here, and the test framework reports it as a failure.
            AIParsing::classification(c.answer, "Ollama");
            ADD_FAILURE() << "no failure";
        } catch (const IntelligenceError& e) {
            EXPECT_EQ(e.kind(), IntelligenceError::Kind::invalidResponse);
            EXPECT_EQ(std::string(e.what()), c.description);
        }
    }
    // The expected error text above was built with prefixGraphemes itself, so a wrong cut there
    // would go unnoticed. This checks the length independently by counting.
    EXPECT_EQ(Text::graphemeCount(Text::prefixGraphemes(noBraces, 160)), 160u);
}

TEST(IntelligenceError, Descriptions) {
    // Each ä takes two bytes. The 300 characters are 600 bytes, and the message keeps 200
    // characters, or 400 bytes, so the limit counts characters and no letter is split.
    const std::string body300 = repeat("\xC3\xA4", 300);
    const std::vector<std::pair<IntelligenceError, std::string>> cases = {
        {IntelligenceError::invalidEndpoint("Kein Anbieter konfiguriert"),
         "Ung\xC3\xBCltige Adresse: Kein Anbieter konfiguriert"},
        {IntelligenceError::httpStatus(503, ""), "Server antwortet mit HTTP 503"},
        {IntelligenceError::httpStatus(404, "nope"), "Server antwortet mit HTTP 404: nope"},
        {IntelligenceError::httpStatus(500, body300),
         "Server antwortet mit HTTP 500: " + repeat("\xC3\xA4", 200)},
        {IntelligenceError::invalidResponse("x"), "Antwort nicht lesbar: x"},
        {IntelligenceError::missingModel("llava"), "Modell nicht verf\xC3\xBC"
                                                   "gbar: llava"},
    };
    for (const auto& [error, line] : cases) {
        EXPECT_EQ(std::string(error.what()), line);
        EXPECT_EQ(error.description(), line);
    }
    // Only the message is shortened; the payload keeps the full body.
    EXPECT_EQ(IntelligenceError::httpStatus(500, body300).payload(), body300);
    EXPECT_EQ(IntelligenceError::httpStatus(500, "").statusCode(), 500);
}

TEST(ImageAIContext, AspectRatioAndEquality) {
    // A height of zero or less gives the ratio 1.0, so callers never see an infinite or negative
    // value.
    EXPECT_EQ((ImageAIContext{4000, 0, false}.aspectRatio()), 1.0);
    EXPECT_EQ((ImageAIContext{4000, -3, false}.aspectRatio()), 1.0);
    EXPECT_EQ((ImageAIContext{4000, 3000, true}.aspectRatio()), 4000.0 / 3000.0);
    EXPECT_NE((ImageAIContext{1, 2, true}), (ImageAIContext{1, 2, false}));
    // Only equal values are required to have equal hashes; nothing is asked of unequal ones, since
    // collisions are allowed.
    EXPECT_EQ(std::hash<ImageAIContext>{}({1, 2, true}), std::hash<ImageAIContext>{}({1, 2, true}));
}

TEST(AIClassification, EqualityAndHash) {
    const AIClassification a{ImageCategory::food, 0.0, {"a", "b"}, "Ollama"};
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken over the raw bits would
    // break the rule that equal values hash alike.
    const AIClassification negativeZero{ImageCategory::food, -0.0, {"a", "b"}, "Ollama"};
    EXPECT_EQ(a, negativeZero);
    EXPECT_EQ(std::hash<AIClassification>{}(a), std::hash<AIClassification>{}(negativeZero));
    // The order of the tags counts: the same two tags swapped make a different classification.
    EXPECT_NE(a, (AIClassification{ImageCategory::food, 0.0, {"b", "a"}, "Ollama"}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AIClassification withNaN{ImageCategory::food, nan, {}, "Ollama"};
    // NaN is not equal to itself, so this classification does not equal itself either. A search by
    // equality would not find it in a container.
    EXPECT_FALSE(withNaN == withNaN);
}
