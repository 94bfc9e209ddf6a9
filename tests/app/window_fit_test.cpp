// Both windows on screens of three sizes: an ordinary desktop screen, where
// the windows have the sizes of their design and nothing scrolls, and a
// 1366 × 768 laptop screen at 150 % and at 100 % with a one and a half times
// larger font, where the windows stay within the screen and their content
// scrolls, every control still within reach of the keyboard. A window
// follows the screen it is moved to.
#include "app/App.hpp"
#include "app/ContentView.hpp"
#include "app/SettingsView.hpp"
#include "app/model/AppModel.hpp"
#include "app/ui/Theme.hpp"
#include "app/views/AssistantView.hpp"
#include "support/AppTestRun.hpp"
#include "support/FakeServices.hpp"
#include "support/QtPrinting.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    return test::runApplicationTests(argc, argv,
                                     {test::desktopScreen(),
                                      {QStringLiteral("laptop-150"), QRect(1920, 0, 1366, 768), 1.5},
                                      {QStringLiteral("laptop"), QRect(3286, 0, 1366, 768), 1.0},
                                      {QStringLiteral("netbook"), QRect(4652, 0, 1024, 600), 1.0}});
}

namespace {

// Device-independent pixels that a frame of whole device pixels may lose at 150 %.
constexpr int kRounding = 3;

QScreen* screenNamed(const char* name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String(name))
            return screen;
    ADD_FAILURE() << "no screen " << name;
    return QGuiApplication::primaryScreen();
}

// Runs what the window system and the windows posted.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Moves a shown window near the top left corner of `screen`'s free area.
void putOn(QWidget& window, QScreen* screen) {
    window.move(screen->availableGeometry().topLeft() + QPoint(40, 40));
    settle();
    ASSERT_EQ(window.screen(), screen);
}

// The application with the tallest page of the main window: two sources
// with their counts, a counting error, a chosen destination and a status line.
struct TallAssistant {
    test::TempDir dir;
    std::unique_ptr<KestravaApp> app;

    TallAssistant() {
        for (const char* name : {"Urlaub 2023", "Familie", "Ziel"})
            fs::create_directories(dir / name);
        app = std::make_unique<KestravaApp>(test::fakeServices(dir.str()), test::noHooks());
        AppModel& model = app->model();
        const ScanSource holiday(dir / "Urlaub 2023", true);
        const ScanSource family(dir / "Familie", true);
        model.setSources({holiday, family});
        model.setDestination(dir / "Ziel");
        model.setSourceCounts({{holiday.id(), 12000}, {family.id(), 345}});
        model.setSourceCountErrors({{family.id(), QStringLiteral("Der Ordner ist nicht lesbar.")}});
        model.setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
    }
    ~TallAssistant() {
        app->model().waitForJobs();
        app.reset();
    }

    MainWindow& window() const { return app->mainWindow(); }
    ContentView& content() const { return window().content(); }
    int menuHeight() const { return window().menuBar() ? window().menuBar()->height() : 0; }
};

// Presses Tab in the active window until `target` has the focus; false when
// it never gets it.
bool tabTo(QWidget& window, QWidget* target) {
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

// Whether `widget` is shown whole in the viewport of `scroll`.
bool inView(const QScrollArea& scroll, const QWidget* widget) {
    const QRect shown(widget->mapTo(scroll.viewport(), QPoint(0, 0)), widget->size());
    return scroll.viewport()->rect().contains(shown);
}

} // namespace

// --- The main window ------------------------------------------------------------------------------

TEST(WindowFit, MainWindowStaysOnTheScreenAndScrollsOnlyWhereItDoesNotFit) {
    const struct {
        const char* screen;
        double fontScale;
        bool scrolls;
    } cases[] = {
        {"desktop", 1.0, false}, {"desktop", 1.5, false}, {"laptop-150", 1.0, true}, {"laptop", 1.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + std::to_string(c.fontScale) + " times the font");
        test::FontScale font(c.fontScale);
        TallAssistant a;
        a.window().show();
        putOn(a.window(), screenNamed(c.screen));
        const QRect area = a.window().screen()->availableGeometry();
        EXPECT_TRUE(area.contains(a.window().frameGeometry()))
            << "frame " << a.window().frameGeometry().height() << " high on " << area.height();
        EXPECT_EQ(a.window().width(), MainWindow::kWidth);
        EXPECT_EQ(a.content().isScrolling(), c.scrolls);
        EXPECT_EQ(a.content().scrollArea().verticalScrollBar()->isVisible(), c.scrolls);
        if (c.scrolls) {
            // As tall as the screen lets it be (the frame rounded at 150 %), no taller.
            EXPECT_GE(a.window().frameGeometry().height(), area.height() - kRounding);
            EXPECT_GT(a.content().naturalHeight(), a.content().height());
        } else {
            // The size of the design: as tall as the content.
            EXPECT_EQ(a.window().height(), a.content().naturalHeight() + a.menuHeight());
        }
        // The start button can be reached and is scrolled into view.
        auto* start = a.window().findChild<QPushButton*>(QStringLiteral("start"));
        ASSERT_NE(start, nullptr);
        EXPECT_TRUE(tabTo(a.window(), start));
        EXPECT_TRUE(inView(a.content().scrollArea(), start));
        // The content is laid out at the width the viewport leaves it, never cut at the side.
        EXPECT_EQ(a.content().assistant().width(), a.content().scrollArea().viewport()->width());
    }
}

TEST(WindowFit, MainWindowFollowsTheScreenItIsMovedTo) {
    TallAssistant a;
    a.window().show();
    putOn(a.window(), screenNamed("desktop"));
    const int designHeight = a.window().height();
    EXPECT_FALSE(a.content().isScrolling());

    putOn(a.window(), screenNamed("laptop-150"));
    const QRect small = a.window().screen()->availableGeometry();
    EXPECT_TRUE(small.contains(a.window().frameGeometry()));
    EXPECT_LT(a.window().height(), designHeight);
    EXPECT_TRUE(a.content().isScrolling());

    putOn(a.window(), screenNamed("desktop"));
    EXPECT_EQ(a.window().height(), designHeight);
    EXPECT_FALSE(a.content().isScrolling());
    EXPECT_FALSE(a.content().scrollArea().verticalScrollBar()->isVisible());
}

// A window near the bottom edge that grows (the result card gives way to the
// three steps) moves up rather than past the edge.
TEST(WindowFit, AGrowingMainWindowMovesUpInsteadOfPastTheScreenEdge) {
    TallAssistant a;
    AppModel& model = a.app->model();
    RunSummary summary;
    summary.quarantineCount = 2;
    model.setCompletedSummary(summary);
    model.setLastRun(RunRecord{});
    a.window().show();
    putOn(a.window(), screenNamed("laptop"));
    const QRect area = a.window().screen()->availableGeometry();
    const int shortHeight = a.window().frameGeometry().height();
    a.window().move(area.left() + 40, area.bottom() + 1 - shortHeight - 10);
    settle();
    ASSERT_TRUE(area.contains(a.window().frameGeometry()));

    model.resetOutcome();
    settle();
    EXPECT_GT(a.window().frameGeometry().height(), shortHeight);
    EXPECT_TRUE(area.contains(a.window().frameGeometry()))
        << "bottom " << a.window().frameGeometry().bottom() << " below " << area.bottom();
}

// At 150 % the window manager sizes windows in steps of two device pixels and
// rounds the result card's window down to a pixel less than it asked for:
// that pixel of margin is no reason for a scroll bar. Less room than that is.
TEST(WindowFit, AMainWindowAPixelShortOfItsContentHasNoScrollBar) {
    const struct {
        int shortBy;
        bool scrolls;
    } cases[] = {{0, false}, {1, false}, {2, true}, {40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shortBy) + " pixels short");
        TallAssistant a;
        RunSummary summary;
        summary.quarantineCount = 129;
        a.app->model().setCompletedSummary(summary);
        RunRecord run; // one that moved a file: the card offers its undo
        run.entries = {
            {"/Fotos/a.jpg", "/Fotos/Doppelte Bilder/a.jpg", PlanAction::quarantine, std::nullopt, 1}};
        a.app->model().setLastRun(run);
        a.window().show();
        putOn(a.window(), screenNamed("laptop-150"));
        ASSERT_FALSE(a.content().isScrolling());
        const int natural = a.content().naturalHeight();
        ASSERT_EQ(a.content().height(), natural);

        // The height the window manager grants.
        QWindow* handle = a.window().windowHandle();
        handle->resize(handle->width(), handle->height() - c.shortBy);
        settle();
        ASSERT_EQ(a.content().height(), natural - c.shortBy);
        EXPECT_EQ(a.content().isScrolling(), c.scrolls);
        EXPECT_EQ(a.content().scrollArea().verticalScrollBar()->isVisible(), c.scrolls);
        auto* undo = a.window().findChild<QPushButton*>(QStringLiteral("undo"));
        ASSERT_NE(undo, nullptr);
        EXPECT_TRUE(inView(a.content().scrollArea(), undo));
    }
}

// --- The settings window --------------------------------------------------------------------------

TEST(WindowFit, SettingsWindowKeepsItsSizeWhereItFitsAndScrollsItsPagesWhereItDoesNot) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    SettingsWindow& window = app.settingsWindow();
    app.openSettings();
    putOn(window, screenNamed("desktop"));
    EXPECT_EQ(window.size(), QSize(SettingsView::kWidth, SettingsView::kHeight));

    putOn(window, screenNamed("laptop-150"));
    const QRect area = window.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window.frameGeometry()));
    EXPECT_GE(window.frameGeometry().height(), area.height() - kRounding);
    EXPECT_EQ(window.width(), SettingsView::kWidth);
    // Every control of every tab is reached by the keyboard and scrolled into view.
    QTabBar* bar = window.content().tabs().tabBar();
    for (SettingsTab tab : kAllSettingsTabs) {
        SCOPED_TRACE(rawValue(tab).data());
        app.model().setSettingsTab(tab);
        settle();
        auto* page = qobject_cast<QScrollArea*>(window.content().page(tab));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(tabTo(window, bar));
        int visited = 0;
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == bar || now == nullptr)
                break;
            if (page->widget()->isAncestorOf(now)) {
                ++visited;
                EXPECT_TRUE(inView(*page, now)) << now->objectName().toStdString();
            }
        }
        EXPECT_GT(visited, 0);
    }

    putOn(window, screenNamed("desktop"));
    EXPECT_EQ(window.size(), QSize(SettingsView::kWidth, SettingsView::kHeight));
}

// The settings window opens whole on the screen of the main window the first
// time too, as it shows (before the window system has answered) and once it
// stands; the main window near the screen's top edge, where the taller
// settings window cannot be centred on it.
TEST(WindowFit, SettingsWindowOpensWholeOnTheScreenTheFirstTimeToo) {
    for (const char* name : {"laptop-150", "laptop", "netbook"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
        MainWindow& main = app.mainWindow();
        main.show();
        ASSERT_NO_FATAL_FAILURE(putOn(main, screenNamed(name)));
        const QRect area = main.screen()->availableGeometry();
        main.move(main.frameGeometry().x(), area.top());
        settle();
        SettingsWindow& settings = app.settingsWindow();
        for (const char* open : {"first open", "second open"}) {
            SCOPED_TRACE(open);
            app.openSettings();
            EXPECT_TRUE(area.contains(settings.frameGeometry()))
                << rectText(settings.frameGeometry()) << " on " << rectText(area);
            settle();
            EXPECT_EQ(settings.screen(), main.screen());
            EXPECT_TRUE(area.contains(settings.frameGeometry()))
                << rectText(settings.frameGeometry()) << " on " << rectText(area);
            settings.close();
            settle();
        }
        app.model().waitForJobs();
    }
}

// Every page of the settings window, the KI page with each provider, fits
// the window at its design size with the normal font: no scroll bar. Where
// the screen is small or the font large, the longest of them scrolls. (The
// KI page of a cloud service grows past the window with "Unbegrenzt" and the
// API details open; it then scrolls, as it may.)
TEST(WindowFit, SettingsPagesScrollOnlyWhereTheWindowIsTooSmallForThem) {
    const auto aiWith = [](AIProviderKind provider) {
        return [provider](ScanOptions& o) {
            o.aiEnabled = true;
            o.aiProvider = provider;
        };
    };
    const struct {
        const char* name;
        SettingsTab tab;
        std::function<void(ScanOptions&)> options;
    } pages[] = {
        {"Allgemein", SettingsTab::general, {}},
        {"Ähnlichkeit & Qualität", SettingsTab::quality, {}},
        {"KI aus", SettingsTab::ai, {}},
        {"KI mit lokaler Bildanalyse", SettingsTab::ai, aiWith(AIProviderKind::appleVision)},
        {"KI mit Ollama", SettingsTab::ai, aiWith(AIProviderKind::ollama)},
        {"KI mit DeepSeek", SettingsTab::ai, aiWith(AIProviderKind::deepseek)},
        {"KI mit OpenRouter", SettingsTab::ai, aiWith(AIProviderKind::openrouter)},
        {"Darstellung", SettingsTab::appearance, {}},
    };
    const struct {
        const char* screen;
        double fontScale;
        bool scrolls; ///< the Ähnlichkeit & Qualität page, the longest
    } cases[] = {
        {"desktop", 1.0, false}, {"desktop", 1.5, true}, {"laptop-150", 1.0, true}, {"laptop", 1.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " at " + std::to_string(c.fontScale) + " times the font");
        test::FontScale font(c.fontScale);
        test::TempDir dir;
        KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
        SettingsWindow& window = app.settingsWindow();
        app.openSettings();
        putOn(window, screenNamed(c.screen));
        EXPECT_EQ(window.width(), SettingsView::kWidth);
        for (const auto& p : pages) {
            SCOPED_TRACE(p.name);
            app.model().updateOptions([&](ScanOptions& o) {
                o = ScanOptions();
                if (p.options)
                    p.options(o);
            });
            app.model().setSettingsTab(p.tab);
            settle();
            auto* page = qobject_cast<QScrollArea*>(window.content().page(p.tab));
            ASSERT_NE(page, nullptr);
            const QScrollBar* bar = page->verticalScrollBar();
            if (!c.scrolls) {
                EXPECT_EQ(window.size(), QSize(SettingsView::kWidth, SettingsView::kHeight));
                EXPECT_FALSE(bar->isVisible()) << "the page is " << bar->maximum() << " pixels too tall for "
                                               << page->viewport()->height();
            } else if (p.tab == SettingsTab::quality) {
                EXPECT_TRUE(bar->isVisible());
                EXPECT_GT(bar->maximum(), 0);
            }
        }
        app.model().waitForJobs();
    }
}

// --- Pictures ----------------------------------------------------------------------------------------

// Pictures of both windows on the laptop screen at 150 %, light and dark, in
// the build folder, to look at.
TEST(WindowFit, WritesPicturesOfBothWindowsOnTheSmallScreen) {
    TallAssistant a;
    a.window().show();
    putOn(a.window(), screenNamed("laptop-150"));
    a.app->openSettings();
    putOn(a.app->settingsWindow(), screenNamed("laptop-150"));
    a.app->model().setSettingsTab(SettingsTab::quality);
    const Theme& theme = Theme::resolve(QStringLiteral("blue"));
    for (const bool dark : {false, true}) {
        const QPalette palette = Palettes::themed(theme, dark, QColor(0x30, 0x8c, 0xc6));
        a.window().setPalette(palette);
        a.app->settingsWindow().setPalette(palette);
        settle();
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const auto& [name, window] :
             {std::pair{"main", static_cast<QWidget*>(&a.window())},
              std::pair{"settings", static_cast<QWidget*>(&a.app->settingsWindow())}}) {
            const QImage image = window->grab().toImage();
            EXPECT_EQ(image.devicePixelRatio(), 1.5);
            EXPECT_TRUE(image.save(QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/small-screen-%1-%2.png")
                                       .arg(QLatin1String(name), scheme)));
        }
    }
}
