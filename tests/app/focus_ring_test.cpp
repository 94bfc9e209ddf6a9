// The ring of the keyboard focus: its colour stands out 3:1 against the
// window, the base and the cards in every accent theme, light and dark; a
// picture of each kind of focused control shows it two pixels wide, apart
// from an accent fill and clear of the control's text, against what is
// really drawn around it; it shows once the keyboard is used, goes with a
// mouse press and follows the focus. Writes pictures of focused controls
// into the build folder for review.
#include "app/App.hpp"
#include "app/SettingsView.hpp"
#include "app/model/AppModel.hpp"
#include "app/ui/FocusRing.hpp"
#include "app/ui/Theme.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// Desktop accents the system theme may meet: Qt's own, GNOME's blue and
// yellow, KDE's blue, and a pale one.
const QColor kDesktopAccents[] = {QColor(0x308CC6), QColor(0x3584E4), QColor(0xF5C211), QColor(0x3DAEE9),
                                  QColor(0xE0E0E0)};

std::string nameOf(const Theme& theme, bool dark) {
    return theme.id.toStdString() + (dark ? " dark" : " light");
}

// Gives `widget` the focus as the keyboard would: Tab, then a key press.
void focusByKeyboard(QWidget* widget) {
    widget->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus(Qt::TabFocusReason);
    QTest::keyClick(widget, Qt::Key_Shift);
    ASSERT_EQ(QApplication::focusWidget(), widget);
}

QColor pixelAt(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).toRgb();
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The main window and the settings window, both shown with one palette.
struct Windows {
    test::TempDir dir;
    std::unique_ptr<KestravaApp> app;

    Windows() {
        fs::create_directories(dir / "Fotos");
        app = std::make_unique<KestravaApp>(test::fakeServices(dir.str()), test::noHooks());
        app->mainWindow().show();
        app->openSettings();
        QCoreApplication::processEvents();
    }
    ~Windows() {
        app->model().waitForJobs();
        app.reset();
    }
    void setPalette(const QPalette& palette) {
        app->mainWindow().setPalette(palette);
        app->settingsWindow().setPalette(palette);
        QCoreApplication::processEvents();
    }
    template <class T = QWidget> T* find(const char* name) const {
        if (auto* found = app->mainWindow().findChild<T*>(QLatin1String(name)))
            return found;
        return app->settingsWindow().findChild<T*>(QLatin1String(name));
    }
};

} // namespace

// --- The colour ----------------------------------------------------------------------------------------

TEST(FocusRing, ItsColourStandsOutAgainstWindowBaseAndCardsInEveryTheme) {
    for (const Theme& theme : Theme::all())
        for (const bool dark : {false, true})
            for (const QColor& desktop : kDesktopAccents) {
                SCOPED_TRACE(nameOf(theme, dark) + " on a desktop accent of " + desktop.name().toStdString());
                const QPalette palette = Palettes::themed(theme, dark, desktop);
                const QColor ring = FocusRing::color(palette);
                for (const QColor& background :
                     {palette.color(QPalette::Window), palette.color(QPalette::Base), cardFill(palette)})
                    EXPECT_GE(contrastRatio(ring, background), 3.0) << background.name().toStdString();
            }
}

// --- The ring as drawn ---------------------------------------------------------------------------------

// For each kind of control, in the themes with the lightest and the darkest
// accents, light and dark: the ring is two pixels of its colour all round,
// with the background (not the control's fill) between it and the control,
// and stands out 3:1 against what is drawn just outside and inside it.
TEST(FocusRing, APictureOfEachFocusedControlShowsTheRingApartFromItsFillAndText) {
    FocusRing::follow();
    Windows w;
    AppModel& model = w.app->model();
    const struct {
        const char* name;
        std::function<void()> enter;
        bool filled = false; ///< an accent-filled button
    } controls[] = {
        {"chooseSources", [] {}, true}, // in the drop zone
        {"openSettings", [] {}},
        {"automaticDestination", [] {}},
        {"chooseDestination", [] {}},
        {"includeSubfolders",
         [&] {
             model.setSources({ScanSource(w.dir / "Fotos", true)});
             QCoreApplication::processEvents();
         }},
        {"start", [] {}, true}, // the whole width of its card
        {"openDuplicates",
         [&] {
             RunSummary summary;
             summary.quarantineCount = 2;
             model.setCompletedSummary(summary);
             RunRecord run; // one that moved a file: the card offers its undo
             run.entries = {
                 {"/Fotos/a.jpg", "/Fotos/Doppelte Bilder/a.jpg", PlanAction::quarantine, std::nullopt, 1}};
             model.setLastRun(run);
             QCoreApplication::processEvents();
         },
         true},
        {"settingsTabs", [&] { model.setSettingsTab(SettingsTab::quality); }},
        {"similarityThreshold", [] {}},
        {"resetAllSettings", [&] { model.setSettingsTab(SettingsTab::general); }},
        {"aiProvider",
         [&] {
             model.updateOptions([](ScanOptions& o) {
                 o.aiEnabled = true;
                 o.aiProvider = AIProviderKind::ollama;
             });
             model.setSettingsTab(SettingsTab::ai);
             QCoreApplication::processEvents();
         }},
        {"ollamaURL", [] {}},                                                    // a text field
        {"swatch-teal", [&] { model.setSettingsTab(SettingsTab::appearance); }}, // a small circle
    };
    for (const char* themeID : {"system", "yellow", "teal", "graphite"}) {
        const Theme& theme = Theme::resolve(QLatin1String(themeID));
        for (const bool dark : {false, true}) {
            const QPalette palette = Palettes::themed(theme, dark, QColor(0x308CC6));
            w.setPalette(palette);
            const QColor ringColour = FocusRing::color(palette);
            model.resetOutcome();
            model.setSources({});
            QCoreApplication::processEvents();
            for (const auto& control : controls) {
                SCOPED_TRACE(nameOf(theme, dark) + ", " + control.name);
                control.enter();
                QWidget* target = w.find(control.name);
                ASSERT_NE(target, nullptr);
                if (auto* tabs = qobject_cast<QTabWidget*>(target))
                    target = tabs->tabBar();
                focusByKeyboard(target);
                FocusRing* ring = FocusRing::shown();
                ASSERT_NE(ring, nullptr);
                EXPECT_EQ(ring->target(), target);
                QWidget* host = ring->parentWidget();
                const QImage image = host->grab().toImage();
                const QRect edge = ring->ringRect();
                // Across the left and the top edge, at their middles.
                for (const auto& [along, step] :
                     {std::pair{QPoint(edge.left(), edge.center().y()), QPoint(1, 0)},
                      std::pair{QPoint(edge.center().x(), edge.top()), QPoint(0, 1)}}) {
                    const QPoint outside = along - step;
                    const QColor background = pixelAt(image, outside.x(), outside.y());
                    for (int i = 0; i < FocusRing::kWidth; ++i) {
                        const QPoint p = along + step * i;
                        // (A round ring is smoothed a little at its edge.)
                        EXPECT_TRUE(near(pixelAt(image, p.x(), p.y()), ringColour, 16))
                            << "ring pixel " << i << " is "
                            << pixelAt(image, p.x(), p.y()).name().toStdString();
                    }
                    // The gap, next to the control: for a filled button the
                    // background, not its fill.
                    const QPoint gap = along + step * (FocusRing::kWidth + FocusRing::kGap - 1);
                    const QColor inside = pixelAt(image, gap.x(), gap.y());
                    if (control.filled) {
                        EXPECT_TRUE(near(inside, background, 10))
                            << "gap " << inside.name().toStdString() << " next to "
                            << background.name().toStdString();
                    }
                    EXPECT_GE(contrastRatio(ringColour, background), 3.0) << background.name().toStdString();
                    EXPECT_GE(contrastRatio(ringColour, inside), 3.0) << inside.name().toStdString();
                }
                // Clear of every text of the control.
                const QRect within = edge.adjusted(FocusRing::kWidth, FocusRing::kWidth, -FocusRing::kWidth,
                                                   -FocusRing::kWidth);
                for (const QLabel* label : target->findChildren<QLabel*>()) {
                    if (label->isVisible()) {
                        EXPECT_TRUE(within.contains(QRect(label->mapTo(host, QPoint(0, 0)), label->size())))
                            << label->text().toStdString();
                    }
                }
                if (QLatin1String(themeID) == QLatin1String("yellow")) {
                    EXPECT_TRUE(image.copy(edge.adjusted(-6, -6, 6, 6))
                                    .save(QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/focus-%1-%2.png")
                                              .arg(QLatin1String(control.name),
                                                   dark ? QStringLiteral("dark") : QStringLiteral("light"))));
                }
            }
        }
    }
}

// Around every control of both windows, the ring crosses no text beside the
// control (a slider's label sits 2 points above it).
TEST(FocusRing, CrossesNoTextBesideItsControl) {
    FocusRing::follow();
    Windows w;
    AppModel& model = w.app->model();
    const auto crossings = [](QWidget* window) {
        std::vector<std::string> found;
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        // (The rings come and go meanwhile.)
        std::vector<QWidget*> controls;
        for (QWidget* control : window->findChildren<QWidget*>())
            if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus))
                controls.push_back(control);
        for (QWidget* control : controls) {
            control->setFocus(Qt::TabFocusReason);
            QTest::keyClick(control, Qt::Key_Shift);
            const FocusRing* ring = FocusRing::shown();
            if (!ring)
                continue;
            const QRect outer =
                ring->ringRect().translated(ring->parentWidget()->mapTo(window, QPoint(0, 0)));
            const QRect inner =
                outer.adjusted(FocusRing::kWidth, FocusRing::kWidth, -FocusRing::kWidth, -FocusRing::kWidth);
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                const QRect box(label->mapTo(window, QPoint(0, 0)), label->size());
                if (label->isVisible() && !label->text().isEmpty() && !control->isAncestorOf(label) &&
                    box.intersects(outer) && !inner.contains(box))
                    found.push_back(control->objectName().toStdString() + " crosses \"" +
                                    label->text().toStdString() + "\"");
            }
        }
        return found;
    };
    std::vector<std::string> found;
    const auto add = [&](QWidget* window) {
        for (std::string& crossing : crossings(window))
            found.push_back(std::move(crossing));
    };
    add(&w.app->mainWindow());
    model.setSources({ScanSource(w.dir / "Fotos", true)});
    model.setDestination(w.dir / "Fotos");
    QCoreApplication::processEvents();
    add(&w.app->mainWindow());
    model.updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::openrouter;
    });
    for (SettingsTab tab : kAllSettingsTabs) {
        model.setSettingsTab(tab);
        QCoreApplication::processEvents();
        add(&w.app->settingsWindow());
    }
    for (const std::string& crossing : found)
        ADD_FAILURE() << crossing;
}

// One ring only: reached by Tab, every control of both windows looks as it
// did without the focus (no frame or outline of its own inside the ring),
// the symbol buttons of the header and the cards among them. (Text fields
// and selectable texts are left out: their cursor shows where the keys go.)
TEST(FocusRing, IsTheOnlyMarkOfTheFocus) {
    FocusRing::follow();
    Windows w;
    AppModel& model = w.app->model();
    model.setSources({ScanSource(w.dir / "Fotos", true)});
    model.updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::openrouter;
    });
    std::vector<std::string> marked;
    std::set<std::string> reached;
    const auto walk = [&](QWidget* window) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QCoreApplication::processEvents();
        std::map<QWidget*, QImage> before;
        for (QWidget* control : window->findChildren<QWidget*>())
            if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) &&
                !qobject_cast<QLineEdit*>(control) && !qobject_cast<QLabel*>(control))
                before[control] = control->grab().toImage();
        QTest::keyClick(window, Qt::Key_Tab);
        for (int i = 0; i < 80 && !before.empty(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (auto found = before.find(focused); found != before.end()) {
                reached.insert(focused->objectName().toStdString());
                if (focused->grab().toImage() != found->second)
                    marked.push_back(focused->objectName().toStdString() + " (" +
                                     focused->metaObject()->className() + ")");
                before.erase(found);
            }
            QTest::keyClick(focused, Qt::Key_Tab);
        }
    };
    walk(&w.app->mainWindow());
    for (SettingsTab tab : kAllSettingsTabs) {
        model.setSettingsTab(tab);
        QCoreApplication::processEvents();
        walk(&w.app->settingsWindow());
    }
    for (const char* name :
         {"openSettings", "addSources", "clearSources", "includeSubfolders", "start", "qt_tabwidget_tabbar",
          "similarityThreshold", "aiProvider", "apiDetails", "swatch-teal"})
        EXPECT_TRUE(reached.count(name)) << name << " was not reached";
    for (const std::string& control : marked)
        ADD_FAILURE() << control << " draws a mark of its own when focused";
}

// --- When it shows -------------------------------------------------------------------------------------

TEST(FocusRing, ShowsOnceTheKeyboardIsUsedGoesWithAMousePressAndFollowsTheFocus) {
    FocusRing::follow();
    Windows w;
    MainWindow& window = w.app->mainWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* settings = w.find("openSettings");
    QWidget* choose = w.find("chooseSources");
    // Clicked: focused, no ring.
    QTest::mouseClick(w.find("automaticDestination"), Qt::LeftButton);
    EXPECT_EQ(FocusRing::shown(), nullptr);
    // Tab: the ring, around the control the focus went to.
    settings->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(settings, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), choose);
    ASSERT_NE(FocusRing::shown(), nullptr);
    EXPECT_EQ(FocusRing::shown()->target(), choose);
    QTest::keyClick(choose, Qt::Key_Backtab);
    ASSERT_NE(FocusRing::shown(), nullptr);
    EXPECT_EQ(FocusRing::shown()->target(), settings);
    // A mouse press hides it until the keyboard is used again.
    QTest::mousePress(choose, Qt::LeftButton);
    QTest::mouseRelease(choose, Qt::LeftButton);
    EXPECT_EQ(FocusRing::shown(), nullptr);
    // The ring moves with its control: a source chosen, the card of the
    // destination moves down the window.
    QWidget* option = w.find("automaticDestination");
    focusByKeyboard(option);
    auto ringInWindow = [&] {
        FocusRing* ring = FocusRing::shown();
        return ring ? ring->ringRect().translated(ring->parentWidget()->mapTo(&window, QPoint(0, 0)))
                    : QRect();
    };
    const QPoint before = option->mapTo(&window, QPoint(0, 0));
    const QRect ringBefore = ringInWindow();
    ASSERT_TRUE(ringBefore.isValid());
    w.app->model().setSources({ScanSource(w.dir / "Fotos", true)});
    QCoreApplication::processEvents();
    const QPoint after = option->mapTo(&window, QPoint(0, 0));
    EXPECT_NE(after, before);
    EXPECT_EQ(ringInWindow(), ringBefore.translated(after - before));
    // In the tab bar: around the current tab, which moves with the arrow keys.
    SettingsWindow& settingsWindow = w.app->settingsWindow();
    QTabBar* bar = settingsWindow.content().tabs().tabBar();
    focusByKeyboard(bar);
    ASSERT_NE(FocusRing::shown(), nullptr);
    const QRect first = FocusRing::shown()->ringRect();
    QTest::keyClick(bar, Qt::Key_Right);
    ASSERT_NE(FocusRing::shown(), nullptr);
    const QRect tab = bar->tabRect(bar->currentIndex());
    const QRect expected(bar->mapTo(FocusRing::shown()->parentWidget(), tab.topLeft()), tab.size());
    const int outside = FocusRing::kGap + FocusRing::kWidth;
    EXPECT_EQ(FocusRing::shown()->ringRect(), expected.adjusted(-outside, -outside, outside, outside));
    EXPECT_NE(FocusRing::shown()->ringRect(), first);
}

TEST(FocusRing, AMenuBarThatKeepsTheFocusShowsItsOwnItemInstead) {
    FocusRing::follow();
    Windows w;
    MainWindow& window = w.app->mainWindow();
    // Alt and Escape out of a menu leave the bar with the focus when no
    // control had it; a ring round the whole bar would cut along the window.
    focusByKeyboard(window.menuBar());
    EXPECT_EQ(FocusRing::shown(), nullptr);
}

// A list inside the ring still marks its current row: in the folder panel
// the arrow keys with Strg move the current row without choosing it, and
// the row is all that tells the user where they are.
TEST(FocusRing, AListMarksItsCurrentRowInsideTheRing) {
    FocusRing::follow();
    Windows w;
    for (const char* name : {"Archiv", "Bilder", "Familie"})
        fs::create_directories(w.dir.path() / "Ordner" / name);
    const QString folder = QString::fromStdString(w.dir / "Ordner");
    QFileDialog dialog(&w.app->mainWindow(), QStringLiteral("Ordner auswählen"), folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setSidebarUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(QDir::homePath())});
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(sidebar, nullptr);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }));
    const Theme& theme = Theme::resolve(QStringLiteral("blue"));
    for (const bool dark : {false, true}) {
        dialog.setPalette(Palettes::themed(theme, dark, QColor(0x308CC6)));
        for (QAbstractItemView* view :
             {static_cast<QAbstractItemView*>(list), static_cast<QAbstractItemView*>(sidebar)}) {
            SCOPED_TRACE(view->objectName().toStdString() + (dark ? " dark" : " light"));
            // The second row current, nothing chosen (and the side list not
            // taken there, which it does for a row made current).
            focusByKeyboard(view);
            {
                const QSignalBlocker quiet(view->selectionModel());
                view->selectionModel()->setCurrentIndex(view->model()->index(1, 0, view->rootIndex()),
                                                        QItemSelectionModel::Clear);
            }
            ASSERT_FALSE(view->selectionModel()->hasSelection());
            const QImage focused = view->viewport()->grab().toImage();
            focusByKeyboard(dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
            const QImage unfocused = view->viewport()->grab().toImage();
            ASSERT_EQ(focused.size(), unfocused.size());
            // The mark: the pictures differ, within the current row only.
            QRect changed;
            for (int y = 0; y < focused.height(); ++y)
                for (int x = 0; x < focused.width(); ++x)
                    if (focused.pixel(x, y) != unfocused.pixel(x, y))
                        changed |= QRect(x, y, 1, 1);
            EXPECT_FALSE(changed.isEmpty()) << "no mark of the current row";
            const QRect row = view->visualRect(view->currentIndex());
            const qreal ratio = focused.devicePixelRatio();
            EXPECT_TRUE(QRect(row.topLeft() * ratio, row.size() * ratio).contains(changed));
            focused.save(
                QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/current-row-%1-%2.png")
                    .arg(view->objectName(), dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
}

// Where the ring is not drawn (in a popup), a control keeps the style's
// own mark of the focus.
TEST(FocusRing, AControlWithoutTheRingKeepsItsOwnMark) {
    FocusRing::follow();
    themed();
    QWidget popup(nullptr, Qt::Popup);
    auto* layout = new QVBoxLayout(&popup);
    auto* checkBox = new QCheckBox(QStringLiteral("Unterordner mit einbeziehen"));
    auto* button = new QPushButton(QStringLiteral("Auswählen"));
    layout->addWidget(checkBox);
    layout->addWidget(button);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    for (const auto& [control, other] :
         {std::pair<QWidget*, QWidget*>{checkBox, button}, {button, checkBox}}) {
        SCOPED_TRACE(control->metaObject()->className());
        other->setFocus(Qt::OtherFocusReason);
        const QImage unfocused = control->grab().toImage();
        QTest::keyClick(other, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control);
        EXPECT_EQ(FocusRing::shown(), nullptr);
        EXPECT_NE(control->grab().toImage(), unfocused);
    }
}
