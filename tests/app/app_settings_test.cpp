// The application state's saved settings and change announcements: what a
// start restores, what working-folder mode leaves alone, which assignments are
// announced and which are saved.
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/base/Paths.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QSignalSpy>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// Hands the path back so that a case can create a folder and name it in one expression. A folder
// that already exists is no error; one that cannot be created throws and ends the test.
std::string makeFolder(const std::string& path) {
    fs::create_directories(path);
    return path;
}

// Writes the list with the program's own serializer and as bytes, the form in which the tests also
// read "sources.v2" back. Only the cases for unreadable values write their JSON by hand.
QByteArray sourcesJson(const std::vector<ScanSource>& sources) {
    return QByteArray::fromStdString(ScanSource::listToJsonString(sources));
}

// One row of the restore table. `save` fills the settings before a model exists; `check` gets the
// started model together with the settings object that model uses, so it can also look at what the
// start left in the store.
struct RestoreCase {
    const char* name;
    std::function<void(QSettings&, const std::string& dir)> save;
    std::function<void(const AppModel&, QSettings&, const std::string& dir)> check;
};

} // namespace

// Runs each row against its own folder: save, start a model, check. To add a case, add a row; the
// loop at the end needs no change.
TEST(AppSettings, StartRestoresWhatWasSaved) {
    const RestoreCase cases[] = {
        {"nothing saved: defaults", [](QSettings&, const std::string&) {},
         [](const AppModel& m, QSettings&, const std::string&) {
             // Compared with a default-constructed ScanOptions and not with literal numbers, so a
             // changed default does not break this row.
             EXPECT_EQ(m.options(), ScanOptions());
             EXPECT_FALSE(m.cloudConsent());
             EXPECT_TRUE(m.sources().empty());
             EXPECT_FALSE(m.destination());
         }},
        {"options, consent, sources and destination",
         [](QSettings& s, const std::string& dir) {
             ScanOptions options;
             options.similarityThreshold = 95.5;
             options.includeSubfolders = false;
             s.setValue("scan.options.v1", QByteArray::fromStdString(options.toJsonString()));
             s.setValue("ai.cloudConsent", true);
             // The two sources differ in their subfolder flag, so a restore that lost the flag or
             // swapped the order would fail the comparison below.
             s.setValue("sources.v2", sourcesJson({ScanSource(makeFolder(dir + "/A"), false),
                                                   ScanSource(makeFolder(dir + "/B"), true)}));
             s.setValue("destination.path", QStringList{QtPaths::toQt(makeFolder(dir + "/Ziel"))});
         },
         [](const AppModel& m, QSettings&, const std::string& dir) {
             EXPECT_EQ(m.options().similarityThreshold, 95.5);
             EXPECT_FALSE(m.options().includeSubfolders);
             EXPECT_TRUE(m.cloudConsent());
             EXPECT_EQ(m.sources(), (std::vector<ScanSource>{ScanSource(dir + "/A", false),
                                                             ScanSource(dir + "/B", true)}));
             EXPECT_EQ(m.destination(), dir + "/Ziel");
         }},
        {"a deleted source is dropped, and stays saved until the next save",
         [](QSettings& s, const std::string& dir) {
             // Only "da" is created on disk. "weg" is saved but never made, which is how a folder
             // deleted since the last run looks to the start.
             s.setValue("sources.v2", sourcesJson({ScanSource(dir + "/weg", true),
                                                   ScanSource(makeFolder(dir + "/da"), true)}));
         },
         [](const AppModel& m, QSettings& s, const std::string& dir) {
             EXPECT_EQ(m.sources(), std::vector<ScanSource>{ScanSource(dir + "/da", true)});
             // The store still holds both entries after the start: dropping a missing source
             // changes the model's list and writes nothing back. A drive that is only unplugged
             // for a while therefore keeps its entry until the paths are saved again.
             EXPECT_EQ(
                 ScanSource::listFromJsonString(s.value("sources.v2").toByteArray().toStdString())->size(),
                 2u);
         }},
        {"a source whose name is not UTF-8 comes back",
         [](QSettings& s, const std::string& dir) {
             // The byte E9 alone is not valid UTF-8, yet it is a legal file name on Linux. A path
             // that went through a lossy text conversion on its way into or out of the JSON would
             // no longer name this folder.
             s.setValue("sources.v2", sourcesJson({ScanSource(makeFolder(dir + "/Caf\xE9"), true)}));
         },
         [](const AppModel& m, QSettings&, const std::string& dir) {
             EXPECT_EQ(m.sources(), std::vector<ScanSource>{ScanSource(dir + "/Caf\xE9", true)});
         }},
        {"only deleted sources: none, the older list is not read",
         [](QSettings& s, const std::string& dir) {
             s.setValue("sources.v2", sourcesJson({ScanSource(dir + "/weg", true)}));
             // The older list names a folder that exists, so falling back to it would show up as a
             // source. A readable "sources.v2" wins even when none of its folders is left.
             s.setValue("sources.paths", QStringList{QtPaths::toQt(makeFolder(dir + "/alt"))});
         },
         [](const AppModel& m, QSettings&, const std::string&) { EXPECT_TRUE(m.sources().empty()); }},
        {"unreadable list: the older list, with the options' subfolder flag",
         [](QSettings& s, const std::string& dir) {
             ScanOptions options;
             options.includeSubfolders = false;
             s.setValue("scan.options.v1", QByteArray::fromStdString(options.toJsonString()));
             // Well-formed JSON, but the url is a number where a string belongs. The list as a
             // whole then counts as unreadable, which is what makes the start turn to
             // "sources.paths".
             s.setValue("sources.v2", QByteArray("[{\"url\": 3}]"));
             // Three entries for three rules: an ordinary path, one whose trailing slash is gone
             // after the restore, and one that is dropped because no such folder exists.
             s.setValue("sources.paths",
                        QStringList{QtPaths::toQt(makeFolder(dir + "/eins")),
                                    QtPaths::toQt(makeFolder(dir + "/zwei/")), QStringLiteral("/nirgends")});
         },
         [](const AppModel& m, QSettings&, const std::string& dir) {
             // The older list holds bare paths without flags, so both sources take
             // `includeSubfolders` from the saved options, which is false here.
             EXPECT_EQ(m.sources(), (std::vector<ScanSource>{ScanSource(dir + "/eins", false),
                                                             ScanSource(dir + "/zwei", false)}));
         }},
        {"older list of one path",
         [](QSettings& s, const std::string& dir) {
             // Qt's text format for settings writes a list of one element like a plain string, so
             // reading it back must cope with both shapes.
             s.setValue("sources.paths", QStringList{QtPaths::toQt(makeFolder(dir + "/eins"))});
         },
         [](const AppModel& m, QSettings&, const std::string& dir) {
             EXPECT_EQ(m.sources(), std::vector<ScanSource>{ScanSource(dir + "/eins", true)});
         }},
        {"a consent that is not plainly true reads as false",
         [](QSettings& s, const std::string&) { s.setValue("ai.cloudConsent", QStringLiteral("nein")); },
         [](const AppModel& m, QSettings& s, const std::string&) {
             // QVariant turns any text except an empty one, "0" and "false" into true, so a plain
             // toBool() would read "nein" as consent. The model has to be stricter than that.
             EXPECT_FALSE(m.cloudConsent());
             EXPECT_EQ(s.value("ai.cloudConsent"), QStringLiteral("nein")); // left as it was
         }},
        {"a consent saved as text reads back",
         [](QSettings& s, const std::string&) { s.setValue("ai.cloudConsent", QStringLiteral("true")); },
         [](const AppModel& m, QSettings&, const std::string&) { EXPECT_TRUE(m.cloudConsent()); }},
        {"unreadable options and a deleted destination: defaults, none",
         [](QSettings& s, const std::string& dir) {
             // A text stands where the threshold's number belongs. The check expects the complete
             // defaults, so one bad field must not leave a half-filled ScanOptions behind.
             s.setValue("scan.options.v1", QByteArray("{\"similarityThreshold\": \"hoch\"}"));
             s.setValue("destination.path", QStringList{QtPaths::toQt(dir + "/weg")});
         },
         [](const AppModel& m, QSettings&, const std::string&) {
             EXPECT_EQ(m.options(), ScanOptions());
             EXPECT_FALSE(m.destination());
         }},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps the settings of one case out of the next.
        kestrava::test::TempDir dir;
        {
            // The scope lets go of this handle before the services are made, so the model meets
            // the settings as an earlier run of the program would have left them.
            auto settings = test::settingsIn(dir.str());
            c.save(*settings, dir.str());
        }
        AppServices services = test::fakeServices(dir.str());
        // The pointer is copied before `services` is moved into the model; afterwards
        // `services.settings` can no longer be relied on.
        auto settings = services.settings;
        AppModel model(std::move(services));
        c.check(model, *settings, dir.str());
    }
}

// The older key survives the start, since reading changes nothing, and goes only when the paths
// are saved in the new form.
TEST(AppSettings, OlderListIsRemovedAtTheNextSave) {
    kestrava::test::TempDir dir;
    const std::string folder = makeFolder(dir / "eins");
    test::settingsIn(dir.str())->setValue("sources.paths", QStringList{QtPaths::toQt(folder)});
    AppServices services = test::fakeServices(dir.str());
    auto settings = services.settings;
    AppModel model(std::move(services));
    // The folder must have been taken from the older list first. With an empty model the
    // comparison below would hold without showing that anything was carried over.
    ASSERT_EQ(model.sources().size(), 1u);
    model.persistPaths();
    EXPECT_FALSE(settings->contains("sources.paths"));
    EXPECT_EQ(ScanSource::listFromJsonString(settings->value("sources.v2").toByteArray().toStdString()),
              model.sources());
    EXPECT_EQ(settings->value("destination.path").toStringList(), QStringList());
}

// Commas, quotes, semicolons and a leading space all have a meaning in a settings file: a comma,
// for example, separates list elements. Both paths must come back whole, not split or trimmed.
TEST(AppSettings, PathsWithSpecialCharactersComeBack) {
    kestrava::test::TempDir dir;
    const std::string destination = makeFolder(dir / " Ziel, \"neu\"; #1 ä");
    const std::string source = makeFolder(dir / "Fotos, 2024 ; #ü");
    {
        AppModel model(test::fakeServices(dir.str()));
        model.addSources({QtPaths::toUrl(source)});
        model.setDestination(destination);
        model.persistPaths();
        // Background work started by the changes has to end while this model still exists; the
        // second model then starts on a settled store.
        model.waitForJobs();
    }
    test::settingsIn(dir.str())->sync();
    AppModel restored(test::fakeServices(dir.str()));
    EXPECT_EQ(restored.destination(), destination);
    EXPECT_EQ(restored.sources(), std::vector<ScanSource>{ScanSource(source, true)});
}

// With a work directory set, the model neither takes over saved settings nor writes any. An empty
// value counts as set too: it is the presence of the value that turns the mode on.
TEST(AppSettings, WorkingFolderModeReadsAndWritesNothing) {
    for (const bool emptyValue : {false, true}) {
        SCOPED_TRACE(emptyValue ? "empty APP_WORKDIR" : "APP_WORKDIR set");
        kestrava::test::TempDir dir;
        const std::string folder = makeFolder(dir / "Fotos");
        {
            // Fills each of the four keys with something other than what a fresh model shows, so
            // the checks further down would notice any value that was read.
            auto saved = test::settingsIn(dir.str());
            ScanOptions options;
            options.similarityThreshold = 99;
            saved->setValue("scan.options.v1", QByteArray::fromStdString(options.toJsonString()));
            saved->setValue("ai.cloudConsent", true);
            saved->setValue("sources.v2", sourcesJson({ScanSource(folder, true)}));
            saved->setValue("destination.path", QStringList{QtPaths::toQt(folder)});
        }
        // Taken after the scope above has closed, so the saved values are already in the file and
        // the comparison at the end starts from the real content.
        const std::string before = kestrava::test::readFile(dir / "Kestrava.conf");
        AppServices services = test::fakeServices(dir.str());
        services.workDirectory = emptyValue ? QString() : QtPaths::toQt(dir / "work");
        AppModel model(std::move(services));
        EXPECT_TRUE(model.ephemeral());
        EXPECT_EQ(model.options(), ScanOptions());
        EXPECT_FALSE(model.cloudConsent());
        EXPECT_TRUE(model.sources().empty());
        EXPECT_FALSE(model.destination());
        // An empty work directory puts the runs in "runs" below the current directory; a set one
        // puts them in its own "runs" folder.
        EXPECT_EQ(model.runStore().directory(),
                  emptyValue ? Paths::standardized("runs") : Paths::standardized(dir / "work/runs"));

        // From here on each kind of change that is normally saved is made once: options, consent,
        // sources and destination.
        model.updateOptions([](ScanOptions& o) { o.similarityThreshold = 97; });
        model.setCloudConsent(true);
        model.addSources({QtPaths::toUrl(folder)});
        model.setDestination(folder);
        model.persistPaths();
        model.waitForJobs();
        // QSettings keeps changes in memory for a while. Without this call a forbidden write could
        // still be pending, and the file would look unchanged.
        model.services().settings->sync();
        EXPECT_EQ(kestrava::test::readFile(dir / "Kestrava.conf"), before);
    }
}

// Announcing and saving follow different rules: the signal needs a changed value, the save happens
// on each assignment.
TEST(AppSettings, EqualAssignmentAnnouncesNothingButSavesTheOptions) {
    kestrava::test::TempDir dir;
    AppServices services = test::fakeServices(dir.str());
    auto settings = services.settings;
    AppModel model(std::move(services));
    QSignalSpy optionsChanged(&model, &AppModel::optionsChanged);
    QSignalSpy consentChanged(&model, &AppModel::cloudConsentChanged);

    // Removes the key so that its return proves the save; an equal value that had been there
    // before would prove nothing.
    settings->remove("scan.options.v1");
    model.setOptions(model.options());
    EXPECT_EQ(optionsChanged.count(), 0);
    EXPECT_EQ(settings->value("scan.options.v1").toByteArray().toStdString(), ScanOptions().toJsonString());

    model.updateOptions([](ScanOptions& o) { o.similarityThreshold = 94; });
    EXPECT_EQ(optionsChanged.count(), 1);
    // Read through the loader the start uses, so the saved text is also shown to be readable
    // again.
    EXPECT_EQ(AppModel::loadOptions(*settings).similarityThreshold, 94);

    // The same pattern for the consent: false is already the current value, so there is no signal,
    // but the removed key has to come back.
    settings->remove("ai.cloudConsent");
    model.setCloudConsent(false);
    EXPECT_EQ(consentChanged.count(), 0);
    EXPECT_TRUE(settings->contains("ai.cloudConsent"));
    model.setCloudConsent(true);
    EXPECT_EQ(consentChanged.count(), 1);
    EXPECT_TRUE(settings->value("ai.cloudConsent").toBool());
}

// Assigning the same plan, alert or execution twice gives two signals each. The status message and
// the sources are compared first: "x" twice gives one signal, and empty sources on an empty list
// give none.
TEST(AppSettings, MembersWithoutEqualityAnnounceEveryAssignment) {
    kestrava::test::TempDir dir;
    AppModel model(test::fakeServices(dir.str()));
    QSignalSpy planChanged(&model, &AppModel::planChanged);
    QSignalSpy alertChanged(&model, &AppModel::alertChanged);
    QSignalSpy executionChanged(&model, &AppModel::executionChanged);
    QSignalSpy statusChanged(&model, &AppModel::statusMessageChanged);
    QSignalSpy sourcesChanged(&model, &AppModel::sourcesChanged);

    model.setPlan(std::nullopt);
    model.setPlan(std::nullopt);
    model.raiseAlert(QStringLiteral("Titel"), QStringLiteral("Text"));
    model.raiseAlert(QStringLiteral("Titel"), QStringLiteral("Text"));
    model.setExecution(ExecutionProgress{});
    model.setExecution(ExecutionProgress{});
    model.setStatusMessage(QStringLiteral("x"));
    model.setStatusMessage(QStringLiteral("x"));
    model.setSources({});

    EXPECT_EQ(planChanged.count(), 2);
    EXPECT_EQ(alertChanged.count(), 2);
    EXPECT_EQ(executionChanged.count(), 2);
    EXPECT_EQ(statusChanged.count(), 1);
    EXPECT_EQ(sourcesChanged.count(), 0);
}

TEST(AppSettings, HistoryAndVolumesAreReadInTheBackground) {
    kestrava::test::TempDir dir;
    RunRecord record;
    record.id = Uuid::random();
    record.destinationRoot = dir / "Ziel";
    // Saved before the model is built, because the history is read by a job that the model's start
    // sets off.
    ASSERT_TRUE(RunStore(dir / "runs").save(record).ok());

    VolumeInfo disk;
    disk.url = "/";
    disk.name = "Systemlaufwerk";
    // Shared between the test and the callback, so the list can still be changed after the
    // services have moved into the model.
    auto mounted = std::make_shared<std::vector<VolumeInfo>>(std::vector<VolumeInfo>{disk});
    AppServices services = test::fakeServices(dir.str());
    services.mountedVolumes = [mounted] { return *mounted; };
    AppModel model(std::move(services));
    QSignalSpy volumesChanged(&model, &AppModel::volumesChanged);
    // History and volumes are filled in by jobs; reading them before this call would race with the
    // start.
    model.waitForJobs();
    ASSERT_EQ(model.history().size(), 1u);
    EXPECT_EQ(model.history().front().id, record.id);
    EXPECT_EQ(model.volumes(), *mounted);
    EXPECT_EQ(volumesChanged.count(), 1);

    model.refreshVolumes(); // the same list: not assigned
    model.waitForJobs();
    EXPECT_EQ(volumesChanged.count(), 1);
    VolumeInfo stick;
    stick.url = "/media/stick";
    stick.name = "STICK";
    // The jobs have just been waited for, so no callback reads the list while it grows.
    mounted->push_back(stick);
    model.refreshVolumes();
    model.waitForJobs();
    EXPECT_EQ(volumesChanged.count(), 2);
    EXPECT_EQ(model.volumes().size(), 2u);
}

// Only the file name is looked at, and nothing is written. The test run has to set
// XDG_CONFIG_HOME, since the expected path is built from it.
TEST(AppSettings, RealSettingsLiveInTheUsersConfigFolder) {
    const QString file = AppServices::real().settings->fileName();
    EXPECT_EQ(file, qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kestrava/Kestrava.conf"));
}

// The base is the destination, or else the first source, or else nothing. The duplicates folder is
// "Doppelte Bilder" below that base. The paths used here do not exist, so neither setter may
// insist on a real folder.
TEST(AppSettings, BaseFolderIsTheDestinationElseTheFirstSource) {
    kestrava::test::TempDir dir;
    AppModel model(test::fakeServices(dir.str()));
    EXPECT_FALSE(model.duplicateBaseDestination());
    EXPECT_FALSE(model.duplicatesFolder());
    model.setSources({ScanSource("/fotos/a", true), ScanSource("/fotos/b", true)});
    EXPECT_EQ(model.duplicateBaseDestination(), "/fotos/a");
    model.setDestination("/ziel");
    EXPECT_EQ(model.duplicatesFolder(), "/ziel/Doppelte Bilder");
}
