// The self test's flag and exit status, and its early ends: a library that
// cannot be written ends it after one check, a plan without a quarantine item
// after seventeen; either way its folder is gone afterwards. The application
// around it leaves the user's saved settings and run log alone. The complete
// run of the real program is checked by scripts/check-harness.sh.
#include "app/App.hpp"
#include "app/harness/SelfTest.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/base/Uuid.hpp"
#include "kit/platform/FileAccess.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QStringList>

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    QStringList lines;
    std::optional<SelfTest::Summary> summary;
};

// Runs the self test in `tmp` with `setup`'s faults and waits for its end.
Outcome runSelfTest(SelfTest::Setup setup, const test::TempDir& tmp) {
    Outcome outcome;
    setup.temporaryDirectory = tmp.str();
    setup.print = [&outcome](const QString& line) { outcome.lines.append(line); };
    SelfTest::run(std::move(setup),
                  [&outcome](const SelfTest::Summary& summary) { outcome.summary = summary; });
    EXPECT_TRUE(test::waitUntil([&] { return outcome.summary.has_value(); }, std::chrono::seconds(60)));
    return outcome;
}

bool isEmptyFolder(const test::TempDir& dir) {
    return fs::is_empty(dir.path());
}

} // namespace

TEST(SelfTestRun, FlagCountsOnlyAsAWholeArgument) {
    struct Case {
        QStringList arguments;
        bool requested;
    };
    const Case cases[] = {
        {{"kestrava", "--selftest"}, true},
        {{"kestrava", "/fotos", "--selftest", "-x"}, true},
        {{"kestrava"}, false},
        {{"kestrava", "--selftest=1"}, false},
        {{"kestrava", "--selftests"}, false},
        {{"kestrava", "--SELFTEST"}, false},
        {{"kestrava", "-selftest"}, false},
        {{"kestrava", "/fotos/--selftest"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(SelfTest::isRequested(c.arguments), c.requested);
        // Until a complete run has passed, a self-test process fails.
        EXPECT_EQ(SelfTest::exitStatus(c.arguments), c.requested ? std::optional(1) : std::nullopt);
    }
}

TEST(SelfTestRun, OnlyACompletePassingRunExitsWithZero) {
    EXPECT_EQ((SelfTest::Summary{23, 0, true}).exitCode(), 0);
    EXPECT_EQ((SelfTest::Summary{23, 1, true}).exitCode(), 1);
    EXPECT_EQ((SelfTest::Summary{17, 0, false}).exitCode(), 1);
    EXPECT_EQ((SelfTest::Summary{0, 0, false}).exitCode(), 1);
}

TEST(SelfTestRun, ALibraryThatCannotBeWrittenEndsTheRunAfterOneCheck) {
    test::TempDir tmp;
    std::string failedPath;
    FileAccess::FaultInjectingFileSystem faulty(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string& path, const std::string&) {
            if (op == FileAccess::Operation::writeFileAtomically && path.ends_with("/Fotos/strand.png")) {
                failedPath = path;
                return EIO;
            }
            return 0;
        });
    SelfTest::Setup setup;
    setup.fileSystem = &faulty;
    const Outcome outcome = runSelfTest(std::move(setup), tmp);

    ASSERT_FALSE(failedPath.empty());
    EXPECT_EQ(outcome.lines,
              QStringList(
                  {QStringLiteral("FAIL Selbsttest ohne Ausnahme: Bild konnte nicht abgeschlossen werden: ") +
                       QString::fromStdString(failedPath),
                   QStringLiteral("SELFTEST FAIL 1 of 1 checks")}));
    ASSERT_TRUE(outcome.summary);
    EXPECT_EQ(outcome.summary->checks, 1);
    EXPECT_EQ(outcome.summary->exitCode(), 1);
    EXPECT_TRUE(isEmptyFolder(tmp)); // its folder is removed
}

TEST(SelfTestRun, APlanWithoutQuarantineItemEndsTheRunAfterSeventeenChecks) {
    test::TempDir tmp;
    SelfTest::Setup setup;
    // Every duplicate stays where it is.
    setup.makePlan = [](const PlanRequest& request) {
        SortPlan plan = Planner::makePlan(request);
        for (PlanItem& item : plan.items) {
            item.action = PlanAction::skip;
            item.destination = item.source;
            item.sidecars.clear();
        }
        return plan;
    };
    const Outcome outcome = runSelfTest(std::move(setup), tmp);

    ASSERT_EQ(outcome.lines.size(), 18);
    EXPECT_EQ(outcome.lines.mid(0, 14).filter(QStringLiteral("PASS ")).size(), 14);
    EXPECT_EQ(outcome.lines[14], QStringLiteral("FAIL Dateien verschoben")); // nothing moved, no detail
    EXPECT_EQ(outcome.lines[15], QStringLiteral("PASS Beste Version bleibt vorhanden"));
    EXPECT_EQ(outcome.lines[16], QStringLiteral("FAIL Quarantäne-Eintrag vorhanden"));
    EXPECT_EQ(outcome.lines[17], QStringLiteral("SELFTEST FAIL 2 of 17 checks"));
    ASSERT_TRUE(outcome.summary);
    EXPECT_FALSE(outcome.summary->complete);
    EXPECT_EQ(outcome.summary->exitCode(), 1);
    EXPECT_TRUE(isEmptyFolder(tmp));
}

TEST(SelfTestRun, TheApplicationAroundItLeavesTheUsersSettingsAndRunLogAlone) {
    test::TempDir user;
    fs::create_directories(user / "Fotos");
    {
        // The user's own start saved a source.
        app::AppModel model(test::fakeServices(user.str()));
        model.addSources({QtPaths::toUrl(user / "Fotos")});
        model.waitForJobs();
    }
    // The user's run log: a run cut short, still marked for its offer, and
    // the journal of a run whose process died.
    const RunStore store(user / "runs");
    RunRecord marked{.id = Uuid::random(),
                     .date = std::chrono::system_clock::now(),
                     .destinationRoot = user / "Fotos/Doppelte Bilder",
                     .sourceRoots = {user / "Fotos"}};
    marked.interrupted = true;
    ASSERT_TRUE(store.save(marked));
    RunRecord dead = marked;
    dead.id = Uuid::random();
    dead.interrupted = false;
    ASSERT_TRUE(store.beginJournal(dead)); // its lock goes with it, the file stays
    const auto before = test::tree(user.str());
    ASSERT_EQ(before.count("Kestrava.conf"), 1u);
    ASSERT_EQ(before.count("runs/" + dead.id.uuidString() + ".journal"), 1u);

    {
        app::AppModel model(app::servicesFor({"kestrava", "--selftest"}, test::fakeServices(user.str())));
        model.waitForJobs();
        EXPECT_TRUE(model.sources().empty());
        EXPECT_TRUE(model.history().empty());
        EXPECT_FALSE(model.lastRun());
    }
    EXPECT_EQ(test::tree(user.str()), before);
}
