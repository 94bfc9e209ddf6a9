// The snapshot mode: the pictures of both windows in both palettes at the
// windows' sizes, the off-screen rendering with its PDF where a window
// cannot be captured, and console lines only for files that were written.
// The pictures of a run of the real program are checked by
// scripts/check-harness.sh.
#include "app/App.hpp"
#include "app/harness/Snapshot.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPalette>

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// Decodes the whole picture instead of asking for the size in its header. A missing or damaged
// file gives a null image of size 0x0, so a comparison with a real window size fails.
QSize pictureSize(const QString& path) {
    QImageReader reader(path, "png");
    return reader.read().size();
}

QString inFolder(const test::TempDir& dir, const QString& name) {
    return QString::fromStdString(dir.str()) + QLatin1Char('/') + name;
}

// Collects what one snapshot job prints and notes when it asks to quit. The hooks capture `this`,
// so the object must stay in place until the job has ended. Use a new one for each job: neither
// `lines` nor `quit` is reset, and a second run would start with its end already marked.
struct Job {
    QStringList lines;
    bool quit = false;

    // Runs the whole job with short pauses and waits for its end.
    bool run(KestravaApp& app, const QString& folder) {
        Snapshot::Setup setup;
        setup.folder = folder;
        setup.print = [this](const QString& line) { lines.append(line); };
        // Only sets the flag that the wait below polls, so the test's application goes on and its
        // windows can still be checked afterwards.
        setup.quit = [this] { quit = true; };
        setup.pauseScale = 0.02;
        Snapshot::run(
            app.model(), [&app] { app.openSettings(); }, setup);
        return test::waitUntil([this] { return quit; });
    }
};

} // namespace

// The cases keep ".png" wherever it is not the last extension: in the folder name "a.png", and in
// "x.png.png", which loses only its second one. A name without an extension, such as "bild", gets
// ".pdf" appended.
TEST(SnapshotMode, PdfReplacesOnlyTheFinalExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/bilder/assistant-light.png", "/tmp/bilder/assistant-light.pdf"},
        {"/tmp/a.png/assistant-dark.png", "/tmp/a.png/assistant-dark.pdf"},
        {"/tmp/x.png.png", "/tmp/x.png.pdf"},
        {"/tmp/bild", "/tmp/bild.pdf"},
    };
    for (const auto& [png, pdf] : cases)
        EXPECT_EQ(Snapshot::pdfPath(QString::fromUtf8(png)), QString::fromUtf8(pdf)) << png;
}

TEST(SnapshotMode, CapturesBothWindowsInBothPalettesAtTheirSizes) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    app.mainWindow().show();
    // Neither "bilder.png" nor "neu" is created here, so the job has to make both levels before it
    // can write.
    const QString folder = inFolder(dir, QStringLiteral("bilder.png/neu"));
    Job job;
    ASSERT_TRUE(job.run(app, folder));

    QStringList expected;
    for (const QString& name : Snapshot::fileNames())
        expected.append(QStringLiteral("SNAPSHOT ") + folder + QLatin1Char('/') + name);
    expected.append(QStringLiteral("SNAPSHOT done ") + folder);
    // Compares the complete output in order, so an additional "no window" or failure line breaks
    // the test as much as a missing one.
    EXPECT_EQ(job.lines, expected);
    // The loops over the names would pass with an empty or shortened list; the fixed count rules
    // that out.
    ASSERT_EQ(Snapshot::fileNames().size(), 10);

    // Widget sizes are in logical pixels, pictures in device pixels: at a ratio of 2, a window of
    // 200x120 gives a picture of 400x240.
    const qreal ratio = app.mainWindow().devicePixelRatioF();
    for (const QString& name : Snapshot::fileNames()) {
        // The cast gives both branches the common base type, so that the reference can bind to
        // either window.
        const QWidget& window = name.startsWith(QLatin1String("assistant"))
                                    ? static_cast<const QWidget&>(app.mainWindow())
                                    : app.settingsWindow();
        EXPECT_EQ(pictureSize(folder + QLatin1Char('/') + name), window.size() * ratio) << name.toStdString();
    }
    EXPECT_FALSE(fs::exists((folder + QStringLiteral("/assistant-light.pdf")).toStdString()));
    // The last palette stays, and the last tab is shown.
    EXPECT_EQ(app.model().settingsTab(), SettingsTab::appearance);
    // Lightness runs from 0 to 255, so a value below 128 means a dark window background.
    EXPECT_LT(app.mainWindow().palette().color(QPalette::Window).lightness(), 128);
    EXPECT_LT(app.settingsWindow().palette().color(QPalette::Window).lightness(), 128);
}

TEST(SnapshotMode, AMainWindowThatCannotBeCapturedIsRenderedOffScreenWithItsPdf) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks()); // no window shown
    const QString folder = QString::fromStdString(dir.str());
    Job job;
    ASSERT_TRUE(job.run(app, folder));

    const QString light = folder + QStringLiteral("/assistant-light.png");
    ASSERT_GE(job.lines.size(), 4);
    // Each palette reports the missing window first and then its picture. The PDFs written beside
    // the pictures get no line of their own.
    EXPECT_EQ(job.lines.mid(0, 4),
              QStringList({QStringLiteral("SNAPSHOT no window"), QStringLiteral("SNAPSHOT ") + light,
                           QStringLiteral("SNAPSHOT no window"),
                           QStringLiteral("SNAPSHOT ") + folder + QStringLiteral("/assistant-dark.png")}));
    EXPECT_EQ(pictureSize(light), QSize(1120, 1120));
    // Checks the signature at the start of the file, which an empty file or a picture under the
    // PDF's name would not have.
    EXPECT_EQ(test::readFile(dir / "assistant-light.pdf").substr(0, 5), "%PDF-");
    EXPECT_TRUE(fs::exists(dir / "assistant-dark.pdf"));
    // The settings window, opened by the job, is captured as it is.
    EXPECT_EQ(pictureSize(folder + QStringLiteral("/settings-general-light.png")),
              app.settingsWindow().size());
}

TEST(SnapshotMode, LinesOnlyForFilesThatWereWritten) {
    test::TempDir dir;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kestrava"));
    window.resize(200, 120);
    window.show();
    QStringList lines;
    const Console::Sink print = [&lines](const QString& line) { lines.append(line); };

    const QString written = inFolder(dir, QStringLiteral("fenster.png"));
    EXPECT_TRUE(Snapshot::captureWindowLayer(written, &window, print));
    const QString unwritable = inFolder(dir, QStringLiteral("fehlt/fenster.png"));
    // The result tells whether there was a window to capture, not whether the file was written: it
    // is true here too, and only the printed line shows the failure.
    EXPECT_TRUE(Snapshot::captureWindowLayer(unwritable, &window, print));
    Snapshot::capturePrint(window, unwritable, {560, 560}, print);
    EXPECT_EQ(lines, QStringList({QStringLiteral("SNAPSHOT ") + written,
                                  QStringLiteral("SNAPSHOT write failed ") + unwritable,
                                  QStringLiteral("SNAPSHOT print failed ") + unwritable}));
    EXPECT_EQ(pictureSize(written), window.size() * window.devicePixelRatioF());
    // A failed write leaves no folder behind: these calls do not create the missing parent.
    EXPECT_FALSE(fs::exists(dir / "fehlt"));

    // A window of 10 pixels or less is not captured, and without a window
    // there is nothing to capture.
    lines.clear();
    // The width of 200 is ample, so the height alone, exactly at the limit, rules the capture out.
    window.resize(200, 10);
    EXPECT_FALSE(Snapshot::captureWindowLayer(inFolder(dir, QStringLiteral("flach.png")), &window, print));
    window.hide();
    EXPECT_FALSE(Snapshot::captureWindowLayer(inFolder(dir, QStringLiteral("keins.png")), nullptr, print));
    // Two captures were refused but one line is expected, so one of the refusals is silent and
    // shows only in its return value.
    EXPECT_EQ(lines, QStringList{QStringLiteral("SNAPSHOT no window")});
    EXPECT_FALSE(fs::exists(dir / "flach.png"));
}
