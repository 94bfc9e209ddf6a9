// The plan records: action names, issue messages, the gate and the summary.
#include "kit/sorting/DestinationPlan.hpp"

#include <gtest/gtest.h>

#include "kit/base/Format.hpp"
#include "kit/base/Json.hpp"
#include "support/TempDir.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

using namespace kestrava;

// The rows stand in the order of allCases(), because the loop compares the two by index. A new or
// reordered case has to be entered here at the same position.
TEST(PlanAction, RawValuesTitlesAndParsing) {
    const std::vector<std::tuple<PlanAction, std::string, std::string>> table = {
        {PlanAction::copy, "copy", "Kopieren"},
        {PlanAction::move, "move", "Verschieben"},
        {PlanAction::quarantine, "quarantine", "Doppelte Bilder"},
        {PlanAction::skip, "skip", "Unverändert"},
    };
    // Asserted rather than expected, since the loop indexes allCases() by the table's length and
    // would read past the end of a shorter list.
    ASSERT_EQ(PlanAction::allCases().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [action, raw, title] = table[i];
        EXPECT_EQ(PlanAction::allCases()[i], action);
        EXPECT_EQ(action.rawValue(), raw);
        EXPECT_EQ(action.title(), title);
        EXPECT_EQ(PlanAction::fromRawValue(raw), action);
        // The assignment goes through the JSON conversion, so the case is written as its raw value
        // in quotes, for example "copy", and not as the German title.
        nlohmann::ordered_json j = action;
        EXPECT_EQ(j.dump(), "\"" + raw + "\"");
        EXPECT_EQ(Json::asCase<PlanAction>(nlohmann::json(raw)), action);
    }
    // Raw values are matched with their letter case: "quarantine" parses, "Quarantine" does not.
    EXPECT_FALSE(PlanAction::fromRawValue("Quarantine"));
    EXPECT_FALSE(PlanAction::fromRawValue(""));
    // A wrong spelling and a value of the wrong JSON type both come back as no case. An exception
    // here would fail the test.
    EXPECT_FALSE(Json::asCase<PlanAction>(nlohmann::json("Quarantine")));
    EXPECT_FALSE(Json::asCase<PlanAction>(nlohmann::json(3)));
}

// The third column separates issues that stop a run from those that merely inform. Both nesting
// issues and the one for no images do not block.
TEST(PlanIssue, MessagesAndBlocking) {
    const std::string p = "/Bilder/Doppelte Bilder";
    const std::vector<std::tuple<PlanIssue, std::string, bool>> table = {
        {PlanIssue::destinationMissing(), "Kein Zielordner gewählt.", true},
        {PlanIssue::destinationNotWritable(p), "Der Zielordner ist nicht beschreibbar: " + p, true},
        {PlanIssue::destinationInsideSource(p),
         "Das Ziel liegt in einer Quelle (" + p + "). Eine erneute Prüfung würde die Kopien wiederfinden.",
         false},
        {PlanIssue::sourceInsideDestination(p),
         "Eine Quelle liegt im Zielordner (" + p + "). Bereits sortierte Dateien würden erneut gescannt.",
         false},
        {PlanIssue::insufficientSpace(3'000'000, 2'500'000),
         "Nicht genug freier Speicher: " + Format::bytes(3'000'000) + " benötigt, " +
             Format::bytes(2'500'000) + " frei.",
         true},
        {PlanIssue::noImages(), "Die Prüfung hat keine Bilder gefunden.", false},
        {PlanIssue::volumeMissing("Fotos"), "Ein Laufwerk ist nicht mehr eingebunden: Fotos", true},
        {PlanIssue::destinationUnavailable(p), "Der Zielordner ist nicht erreichbar: " + p, true},
    };
    for (const auto& [issue, message, blocking] : table) {
        EXPECT_EQ(issue.message(), message);
        // The id is the message itself, so two issues that read the same also share their id.
        EXPECT_EQ(issue.id(), message);
        EXPECT_EQ(issue.isBlocking(), blocking) << message;
    }
    EXPECT_EQ(PlanIssue::insufficientSpace(1050, 1049), PlanIssue::insufficientSpace(1050, 1049));
    // Equal issues must hash alike, or an unordered container would keep the same issue twice.
    EXPECT_EQ(std::hash<PlanIssue>{}(PlanIssue::insufficientSpace(1050, 1049)),
              std::hash<PlanIssue>{}(PlanIssue::insufficientSpace(1050, 1049)));
    // Equality looks at the numbers the issue carries, down to a single byte, and the next check
    // shows that the kind counts even when the path is the same.
    EXPECT_NE(PlanIssue::insufficientSpace(1050, 1049), PlanIssue::insufficientSpace(1050, 1048));
    EXPECT_NE(PlanIssue::destinationNotWritable("/a"), PlanIssue::destinationUnavailable("/a"));
}

namespace {

// Gives id and imageID the same value and leaves the remaining fields at their defaults.
PlanItem item(std::int64_t imageID, std::string source, std::string destination, PlanAction action) {
    PlanItem i;
    i.id = imageID;
    i.imageID = imageID;
    i.source = std::move(source);
    i.destination = std::move(destination);
    i.action = action;
    return i;
}

} // namespace

TEST(SortPlan, GateAndBlockingOrder) {
    SortPlan empty;
    // A plan without items cannot run, even though no issue blocks it.
    EXPECT_FALSE(empty.canExecute());

    SortPlan staying;
    staying.items = {item(0, "/s/a.jpg", "/s/a.jpg", PlanAction::skip)};
    staying.issues = {PlanIssue::destinationInsideSource("/s")};
    // One skipped item and a non-blocking issue are enough for the gate to open.
    EXPECT_TRUE(staying.canExecute());

    // Starts from the plan that could run, so its item is still there and the issues alone close
    // the gate.
    SortPlan blocked = staying;
    blocked.issues = {PlanIssue::noImages(), PlanIssue::destinationUnavailable("/p"),
                      PlanIssue::destinationNotWritable("/p")};
    // The filter drops noImages, which does not block, and leaves the other two in their original
    // order.
    EXPECT_EQ(blocked.blockingIssues(), (std::vector<PlanIssue>{PlanIssue::destinationUnavailable("/p"),
                                                                PlanIssue::destinationNotWritable("/p")}));
    EXPECT_FALSE(blocked.canExecute());
}

TEST(SortPlan, Lookups) {
    SortPlan plan;
    plan.items = {item(4, "/s/a.jpg", "/d/a.jpg", PlanAction::quarantine),
                  item(7, "/s/b.jpg", "/s/b.jpg", PlanAction::skip)};
    // Without a destination root there is nothing to be relative to, so the list is empty despite
    // two items.
    EXPECT_TRUE(plan.relativeDestinations().empty());
    plan.destinationRoot = "/d";
    // "/d/" is cut out of the first path. The second does not contain it and keeps its full path.
    EXPECT_EQ(plan.relativeDestinations(), (std::vector<std::string>{"a.jpg", "/s/b.jpg"}));
    plan.destinationRoot = "/d/"; // a folder given with its trailing separator
    EXPECT_EQ(plan.relativeDestinations(), (std::vector<std::string>{"a.jpg", "/s/b.jpg"}));
    plan.destinationRoot = "/d";
    // Every occurrence goes, not just a leading one.
    plan.items[1].destination = "/x/d/y.jpg";
    // Cutting "/d/" out of "/x/d/y.jpg" joins "/x" and "y.jpg" to "/xy.jpg".
    EXPECT_EQ(plan.relativeDestinations()[1], "/xy.jpg");

    // Asserted because the next line dereferences the pointer. An unknown ID such as 5 gives null.
    ASSERT_NE(plan.item(7), nullptr);
    EXPECT_EQ(plan.item(7)->source, "/s/b.jpg");
    EXPECT_EQ(plan.item(5), nullptr);
    EXPECT_EQ(plan.byImageID().at(4).destination, "/d/a.jpg");
}

TEST(PlanSummary, EqualityOverEveryCounter) {
    EXPECT_EQ(PlanSummary(), PlanSummary());
    // The list is kept by hand: a counter added to PlanSummary is checked for equality once its
    // member pointer is entered here.
    std::int64_t PlanSummary::*fields[] = {&PlanSummary::scannedImages,   &PlanSummary::clusterCount,
                                           &PlanSummary::keeperCount,     &PlanSummary::duplicateCount,
                                           &PlanSummary::copyCount,       &PlanSummary::moveCount,
                                           &PlanSummary::quarantineCount, &PlanSummary::skipCount,
                                           &PlanSummary::bytesToWrite,    &PlanSummary::duplicateBytes};
    for (auto field : fields) {
        // A fresh summary per round makes the one changed counter the sole difference.
        PlanSummary changed;
        changed.*field = 1;
        EXPECT_NE(changed, PlanSummary());
    }
}

TEST(PlanRequest, DefaultExistenceTestCountsDanglingLinks) {
    test::TempDir dir;
    test::writeFile(dir / "a.jpg", "x");
    // The link's target is not created, so a check that follows links would report the name as
    // free although the link occupies it.
    std::filesystem::create_symlink(dir / "gone.jpg", dir / "link.jpg");
    const PlanRequest request;
    EXPECT_TRUE(request.fileExists(dir / "a.jpg"));
    EXPECT_TRUE(request.fileExists(dir / "link.jpg"));
    EXPECT_TRUE(request.fileExists(dir.str()));
    EXPECT_FALSE(request.fileExists(dir / "gone.jpg"));
    // A request that nobody filled in counts as not writable, with no destination and unknown free
    // space. Callers have to set these themselves.
    EXPECT_FALSE(request.destinationIsWritable);
    EXPECT_FALSE(request.destination);
    EXPECT_FALSE(request.availableBytes);
}
