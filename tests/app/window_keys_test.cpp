// The keyboard around the windows' own controls: Return and Enter press the
// focused button in both windows; an Escape that closes an open list of a
// choice box closes only that list, not the settings window;
// a sorting run walked with the keyboard alone on a small screen, where the
// focus lands on each new card's main button (never on the settings gear)
// and what appears is scrolled into view.
#include "app/App.hpp"
#include "app/AppWindows.hpp"
#include "app/ContentView.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "support/AppTestRun.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    return test::runApplicationTests(argc, argv,
                                     {test::desktopScreen(),
                                      {QStringLiteral("laptop-150"), QRect(1920, 0, 1366, 768), 1.5},
                                      {QStringLiteral("laptop"), QRect(3286, 0, 1366, 768), 1.0}});
}

TEST(WindowKeys, EscapeClosesAnOpenChoiceListBeforeTheSettingsWindow) {
    test::TempDir dir;
    AppModel model(test::fakeServices(dir.str()));
    {
        SettingsWindow window(model);
        model.setSettingsTab(SettingsTab::ai);
        window.show();
        auto* provider = window.findChild<QComboBox*>(QStringLiteral("aiProvider"));
        ASSERT_NE(provider, nullptr);
        // (The offscreen platform leaves a closed list the active window.)
        const auto activate = [&] {
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            provider->setFocus();
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "the list" : "the list opened again");
            activate();
            provider->showPopup();
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_FALSE(popup->isVisible());
            EXPECT_TRUE(window.isVisible());
        }
        // With the list closed, Escape closes the window.
        activate();
        QTest::keyClick(provider, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    }
    model.waitForJobs();
}

namespace {

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Whether `widget` is shown whole in the viewport of `scroll`.
bool inView(const QScrollArea& scroll, const QWidget* widget) {
    const QRect shown(widget->mapTo(scroll.viewport(), QPoint(0, 0)), widget->size());
    return widget->isVisible() && scroll.viewport()->rect().contains(shown);
}

std::string focusName() {
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName().toStdString() : "no control";
}

} // namespace

// Space on "Ordner auswählen…", on the start button, on "Rückgängig
// machen", start again and "Weitere Fotos sortieren": each new card has the
// focus on its main button and is in view, and so is the status line the
// undo leaves under step 3.
TEST(WindowKeys, ASortingRunWalkedByKeyboardFocusesEachNewCardsMainButtonInView) {
    const struct {
        const char* screen;
        double fontScale;
    } cases[] = {{"laptop-150", 1.0}, {"laptop", 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + std::to_string(c.fontScale) + " times the font");
        test::FontScale font(c.fontScale);
        test::RunFixture fixture;
        fs::create_directories(fixture.dir / "Familie");
        fs::create_directories(fixture.dir / "Ziel");
        KestravaApp app(fixture.services, test::noHooks());
        AppModel& model = app.model();
        MainWindow& window = app.mainWindow();
        model.setDestination(fixture.dir / "Ziel");
        // The folder panel answers with two folders.
        fixture.desktop->answer = {QtPaths::toUrl(fixture.photos), QtPaths::toUrl(fixture.dir / "Familie")};
        window.show();
        QScreen* screen = screenNamed(QLatin1String(c.screen));
        ASSERT_NE(screen, nullptr);
        window.move(screen->availableGeometry().topLeft() + QPoint(40, 40));
        QCoreApplication::processEvents();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QScrollArea& scroll = window.content().scrollArea();
        const auto find = [&](const char* name) { return window.findChild<QWidget*>(QLatin1String(name)); };
        QWidget* gear = find("openSettings");
        // The focus on `name`, in view once the window has settled.
        const auto focusedInView = [&](const char* name) {
            return test::waitUntil(
                [&] {
                    QWidget* focused = QApplication::focusWidget();
                    return focused && focused == find(name) && inView(scroll, focused);
                },
                std::chrono::seconds(5));
        };
        const auto press = [&] {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            ASSERT_NE(focused, gear);
            QTest::keyClick(focused, Qt::Key_Space);
        };

        // Each step focuses its button as the keyboard would, should the
        // focus be elsewhere, so the walk goes on.
        const auto walkOnFrom = [&](const char* name) {
            if (QApplication::focusWidget() != find(name))
                find(name)->setFocus(Qt::TabFocusReason);
        };

        EXPECT_TRUE(focusedInView("chooseSources")); // the window opens with it
        walkOnFrom("chooseSources");
        press(); // "Ordner auswählen…"
        ASSERT_EQ(model.sources().size(), 2u);
        // Steps as tall as they get: a folder that could not be counted too.
        model.setSourceCountErrors({{ScanSource(fixture.dir / "Familie", true).id(),
                                     QStringLiteral("Der Ordner ist nicht lesbar.")}});
        ASSERT_TRUE(test::waitUntil([&] { return window.content().isScrolling(); }));
        EXPECT_TRUE(focusedInView("start")) << focusName();
        walkOnFrom("start");
        press(); // start
        ASSERT_TRUE(test::waitUntil([&] { return model.lastRun() && !model.isExecuting(); }));
        EXPECT_TRUE(focusedInView("undo")) << focusName();
        // The window may still be growing to the card's height, its content
        // scrolling meanwhile: the card is in view once it has.
        EXPECT_TRUE(
            test::waitUntil([&] { return inView(scroll, find("successCard")); }, std::chrono::seconds(5)));
        walkOnFrom("undo");

        press(); // "Rückgängig machen"
        ASSERT_TRUE(test::waitUntil([&] { return !model.isUndoing() && !model.lastRun(); }));
        ASSERT_TRUE(model.statusMessage());
        EXPECT_TRUE(model.statusMessage()->contains(QStringLiteral("zurückbewegt")));
        EXPECT_TRUE(focusedInView("start")) << focusName();
        EXPECT_TRUE(
            test::waitUntil([&] { return inView(scroll, find("statusMessage")); }, std::chrono::seconds(5)))
            << "the status line lies below the fold";
        walkOnFrom("start");

        press(); // start again
        ASSERT_TRUE(test::waitUntil([&] { return model.lastRun() && !model.isExecuting(); }));
        EXPECT_TRUE(focusedInView("undo"));
        walkOnFrom("undo");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), find("sortMore"));
        press(); // "Weitere Fotos sortieren"
        EXPECT_TRUE(focusedInView("start")) << focusName();
        model.waitForJobs();
    }
}

// Return and Enter press the focused button as Space does, in both windows:
// the main buttons in the accent, a card's buttons, the settings gear, and
// the buttons of the settings tabs.
TEST(WindowKeys, ReturnAndEnterPressTheFocusedButtonInBothWindows) {
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier}, {"Enter", Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        test::RunFixture fixture;
        fs::create_directories(fixture.dir / "Ziel");
        KestravaApp app(fixture.services, test::noHooks());
        AppModel& model = app.model();
        MainWindow& window = app.mainWindow();
        SettingsWindow& settings = app.settingsWindow();
        model.setDestination(fixture.dir / "Ziel");
        fixture.desktop->answer = {QtPaths::toUrl(fixture.photos)};
        window.show();
        // The key on the button named `name` in `in`, with the keyboard focus on it.
        const auto press = [&](QWidget& in, const char* name) {
            in.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&in));
            auto* button = in.findChild<QAbstractButton*>(QLatin1String(name));
            ASSERT_NE(button, nullptr) << name;
            button->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), button) << name;
            QTest::keyClick(button, k.key, k.modifiers);
        };

        press(window, "chooseSources");
        EXPECT_EQ(model.sources().size(), 1u);
        press(window, "start");
        ASSERT_TRUE(test::waitUntil([&] { return model.lastRun() && !model.isExecuting(); }));
        press(window, "openDuplicates");
        EXPECT_EQ(fixture.desktop->openedFolders.size(), 1u);
        press(window, "undo");
        EXPECT_TRUE(test::waitUntil([&] { return !model.isUndoing() && !model.lastRun(); }));
        press(window, "openSettings");
        EXPECT_TRUE(settings.isVisible());

        model.setSettingsTab(SettingsTab::general);
        press(settings, "revealRunsFolder");
        EXPECT_EQ(fixture.desktop->openedFolders.size(), 2u);
        model.setSettingsTab(SettingsTab::quality);
        model.updateOptions([](ScanOptions& o) { o.weights.exif += 10; });
        ASSERT_NE(model.options().weights, QualityWeights::standard);
        press(settings, "resetQualityWeights");
        EXPECT_EQ(model.options().weights, QualityWeights::standard);
        model.waitForJobs();
    }
}
