// Readable text: every text both windows show (captions, path lines, names,
// status lines, messages and the texts of buttons) stands out at least 4.5:1
// against what is drawn behind it, measured as WCAG does from the colour the
// text is drawn in (a translucent one laid over its background) and the
// background the window really paints there (the window, a card's panel, a
// section's frame, a button's face, the accent fill of a main button), for
// every accent theme in light and dark. Controls that are switched off are
// left out.
// The controls a user types into, ticks or drags are found by their edges:
// the edge of every text field, check box (ticked or not) and slider groove
// stands out 3:1 against what lies outside it, and against the field's or
// the box's own fill, in the pixels the window really draws.
#include "app/App.hpp"
#include "app/SettingsView.hpp"
#include "app/model/AppModel.hpp"
#include "app/ui/Components.hpp"
#include "app/ui/Theme.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

constexpr double kReadable = 4.5;

bool isTextWidget(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return !label->text().isEmpty();
    if (qobject_cast<const ElidedLabel*>(widget))
        return !static_cast<const ElidedLabel*>(widget)->text().isEmpty();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return !button->text().isEmpty();
    return false;
}

// The colour a text widget draws its text in, as the palette gives it.
QColor textColour(const QWidget* widget) {
    if (auto* elided = qobject_cast<const ElidedLabel*>(widget))
        return elided->textColor();
    const QPalette& palette = widget->palette();
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return palette.color(QPalette::Active, QPalette::WindowText);
    if (qobject_cast<const QAbstractButton*>(widget))
        return palette.color(QPalette::Active, QPalette::ButtonText);
    return palette.color(QPalette::Active, widget->foregroundRole());
}

// Paints `widget` and, inside it, every widget that `wanted` accepts, each
// without its children, where the window shows them.
void paintWidgets(QPainter& painter, QWidget* window, QWidget* widget,
                  const std::function<bool(const QWidget*)>& wanted) {
    const QWidget::RenderFlags flags = widget == window || widget->autoFillBackground()
                                           ? QWidget::DrawWindowBackground
                                           : QWidget::RenderFlags();
    widget->render(&painter, widget->mapTo(window, QPoint(0, 0)), QRegion(), flags);
    for (QObject* child : widget->children()) {
        auto* inner = qobject_cast<QWidget*>(child);
        if (inner && !inner->isWindow() && inner->isVisible() && wanted(inner))
            paintWidgets(painter, window, inner, wanted);
    }
}

// The picture of the whole window, also of what a page holds beyond its
// scrolled view, with the widgets that `wanted` accepts; `origin` is the
// window's corner in it.
QImage pictureOf(QWidget* window, QPoint& origin, const std::function<bool(const QWidget*)>& wanted) {
    QRect area = window->rect();
    for (const QWidget* widget : window->findChildren<QWidget*>())
        if (widget->isVisible())
            area |= QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(window->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.translate(-area.topLeft());
    paintWidgets(painter, window, window, wanted);
    origin = -area.topLeft();
    return image;
}

// What the window draws behind its texts: every widget that is no text.
QImage backdropOf(QWidget* window, QPoint& origin) {
    return pictureOf(window, origin, [](const QWidget* widget) { return !isTextWidget(widget); });
}

// The face of a button without its text: the colours down its middle.
std::vector<QColor> faceOf(QAbstractButton* button) {
    const QString text = button->text();
    const QIcon icon = button->icon();
    button->setText(QString());
    button->setIcon(QIcon());
    const QImage face = button->grab().toImage();
    button->setText(text);
    button->setIcon(icon);
    std::vector<QColor> colours;
    for (int y = 4; y < face.height() - 4; ++y)
        colours.push_back(face.pixelColor(face.width() / 2, y));
    return colours;
}

struct Finding {
    std::string text;
    double contrast;
};

// Every text of `window` that does not stand out enough, with its contrast.
std::vector<Finding> unreadable(QWidget* window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPoint origin;
    const QImage backdrop = backdropOf(window, origin);
    std::vector<Finding> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !isTextWidget(widget))
            continue;
        std::vector<QColor> backgrounds;
        if (qobject_cast<QPushButton*>(widget) || qobject_cast<QToolButton*>(widget))
            backgrounds = faceOf(static_cast<QAbstractButton*>(widget));
        else
            backgrounds.push_back(
                backdrop.pixelColor(origin + widget->mapTo(window, widget->rect().center())));
        double worst = 21;
        for (const QColor& background : backgrounds) {
            const QColor opaque = background.toRgb();
            worst = std::min(worst, contrastRatio(composited(textColour(widget), opaque), opaque));
        }
        if (worst < kReadable) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = label->text();
            else if (auto* elided = qobject_cast<ElidedLabel*>(widget))
                text = elided->text();
            else
                text = static_cast<QAbstractButton*>(widget)->text();
            found.push_back({text.left(50).toStdString(), worst});
        }
    }
    return found;
}

std::string describe(const std::vector<Finding>& findings) {
    std::string out;
    for (const Finding& f : findings)
        out += "\n  " + std::to_string(f.contrast).substr(0, 4) + ":1  \"" + f.text + "\"";
    return out;
}

// --- Edges of controls --------------------------------------------------------------------------

constexpr double kEdge = 3.0;

// The first pixel from `from` in the direction `step` that differs from the
// one at `from`: where something is drawn on the background.
struct Crossing {
    QColor outside, edge, inside;
};
std::optional<Crossing> crossing(const QImage& image, QPoint from, QPoint step, int reach) {
    const auto at = [&](QPoint p) { return image.pixelColor(p).toRgb(); };
    const QColor outside = at(from);
    for (int i = 1; i < reach; ++i) {
        const QPoint p = from + step * i;
        const QColor c = at(p);
        if (std::abs(c.red() - outside.red()) + std::abs(c.green() - outside.green()) +
                std::abs(c.blue() - outside.blue()) >
            6)
            return Crossing{outside, c, at(p + step)};
    }
    return std::nullopt;
}

// The slider's parts as the style places them.
QStyleOptionSlider sliderOption(const QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_All;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.upsideDown = slider->invertedAppearance();
    option.tickPosition = slider->tickPosition();
    return option;
}

// Every edge of a field, a check box or a groove in `window` that does not
// stand out 3:1, with its contrast; each check box in the state it shows.
// The names of the controls measured go into `measured`.
std::vector<Finding> faintEdges(QWidget* window, std::set<std::string>& measured) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPoint origin;
    const QImage picture = pictureOf(window, origin, [](const QWidget*) { return true; });
    std::vector<Finding> found;
    const auto check = [&](const QWidget* control, const std::string& what, QPoint from, QPoint step,
                           bool againstFill) {
        const QPoint start = origin + control->mapTo(window, from);
        const std::optional<Crossing> c = crossing(picture, start, step, 12);
        const std::string name = control->objectName().toStdString() + " " + what;
        measured.insert(name);
        if (!c) {
            found.push_back({name + " (no edge)", 1.0});
            return;
        }
        const double outside = contrastRatio(c->edge, c->outside);
        const double inside = againstFill ? contrastRatio(c->edge, c->inside) : 21.0;
        if (std::min(outside, inside) < kEdge)
            found.push_back({name + " " + c->edge.name().toStdString() + " between " +
                                 c->outside.name().toStdString() + " and " + c->inside.name().toStdString(),
                             std::min(outside, inside)});
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled())
            continue;
        const int middle = widget->height() / 2;
        if (qobject_cast<QLineEdit*>(widget)) {
            check(widget, "field", QPoint(-3, middle), QPoint(1, 0), true);
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            check(widget, box->isChecked() ? "ticked box" : "box", QPoint(-3, middle), QPoint(1, 0),
                  !box->isChecked());
        } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
            const QStyleOptionSlider option = sliderOption(slider);
            const QRect groove =
                slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
            const QRect handle =
                slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
            // Above the groove, on either side of the handle where there is room.
            if (handle.left() - groove.left() > 8)
                check(widget, "groove (filled)",
                      QPoint((groove.left() + handle.left()) / 2, groove.top() - 3), QPoint(0, 1), false);
            if (groove.right() - handle.right() > 8)
                check(widget, "groove", QPoint((handle.right() + groove.right()) / 2, groove.top() - 3),
                      QPoint(0, 1), false);
        }
    }
    return found;
}

// Every check box of `window` in the other state, without telling anyone.
void flipCheckBoxes(QWidget* window) {
    for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
        const QSignalBlocker blocker(box);
        box->setChecked(!box->isChecked());
    }
}

} // namespace

TEST(TextContrast, EveryTextOfBothWindowsReadsInEveryThemeLightAndDark) {
    test::TempDir dir;
    for (const char* name : {"Urlaub 2023", "Familie", "Ziel"})
        fs::create_directories(dir / name);
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    AppModel& model = app.model();
    MainWindow& main = app.mainWindow();
    SettingsWindow& settings = app.settingsWindow();
    main.show();
    app.openSettings();
    // Every text the pages can show: the folder names, the counting error,
    // the chosen destination and its path line, the status line; the AI
    // tab with a cloud service and its details open.
    const ScanSource holiday(dir / "Urlaub 2023", true);
    const ScanSource family(dir / "Familie", true);
    const struct {
        const char* name;
        std::function<void()> enter;
    } mainPages[] = {
        {"steps without sources", [] {}},
        {"steps",
         [&] {
             model.setSources({holiday, family});
             model.setDestination(dir / "Ziel");
             model.setSourceCounts({{holiday.id(), 12000}, {family.id(), 345}});
             model.setSourceCountErrors({{family.id(), QStringLiteral("Der Ordner ist nicht lesbar.")}});
             model.setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
         }},
        {"steps with the automatic destination", [&] { model.setDestination(std::nullopt); }},
        {"progress", [&] { model.setIsPlanning(true); }},
        {"result",
         [&] {
             model.setIsPlanning(false);
             RunSummary summary;
             summary.quarantineCount = 2;
             summary.failedCount = 3; // the line of the files that did not move too
             model.setCompletedSummary(summary);
             RunRecord run; // one that moved a file: the card offers its undo
             run.entries = {
                 {"/Fotos/a.jpg", "/Fotos/Doppelte Bilder/a.jpg", PlanAction::quarantine, std::nullopt, 1}};
             model.setLastRun(run);
         }},
    };
    model.updateOptions([](ScanOptions& o) {
        o.aiEnabled = true;
        o.aiProvider = AIProviderKind::openrouter;
    });
    if (auto* details = settings.findChild<QToolButton*>(QStringLiteral("apiDetails")))
        details->setChecked(true);

    std::map<std::string, std::vector<Finding>> failures;
    for (const Theme& theme : Theme::all())
        for (const bool dark : {false, true}) {
            const std::string scheme = theme.id.toStdString() + (dark ? " dark" : " light");
            const QPalette palette = Palettes::themed(theme, dark, QColor(0x308CC6));
            main.setPalette(palette);
            settings.setPalette(palette);
            model.resetOutcome();
            model.setSources({});
            for (const auto& page : mainPages) {
                page.enter();
                QCoreApplication::processEvents();
                if (auto found = unreadable(&main); !found.empty())
                    failures[scheme + ", main window, " + page.name] = found;
            }
            for (SettingsTab tab : kAllSettingsTabs) {
                model.setSettingsTab(tab);
                QCoreApplication::processEvents();
                if (auto found = unreadable(&settings); !found.empty())
                    failures[scheme + ", settings, " + rawValue(tab).data()] = found;
            }
            // The connection test's answer, in green and in orange.
            model.setSettingsTab(SettingsTab::ai);
            for (const bool succeeded : {true, false}) {
                model.setAiTestSucceeded(succeeded);
                model.setAiTestMessage(succeeded ? QStringLiteral("Verbindung steht.")
                                                 : QStringLiteral("Keine Verbindung."));
                QCoreApplication::processEvents();
                if (auto found = unreadable(&settings); !found.empty())
                    failures[scheme + ", settings, ai, " + (succeeded ? "test passed" : "test failed")] =
                        found;
            }
            model.setAiTestMessage(std::nullopt);
        }
    for (const auto& [where, found] : failures)
        ADD_FAILURE() << where << describe(found);
}

TEST(ControlContrast, EdgesOfFieldsCheckBoxesAndGroovesStandOutInEveryThemeLightAndDark) {
    test::TempDir dir;
    fs::create_directories(dir / "Fotos");
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    AppModel& model = app.model();
    MainWindow& main = app.mainWindow();
    SettingsWindow& settings = app.settingsWindow();
    main.show();
    app.openSettings();
    model.setSources({ScanSource(dir / "Fotos", true)}); // the include-subfolders box
    if (auto* details = settings.findChild<QToolButton*>(QStringLiteral("apiDetails")))
        details->setChecked(true);
    const struct {
        const char* name;
        QWidget* window;
        std::function<void()> enter;
    } pages[] = {
        {"main window", &main, [] {}},
        {"settings, general", &settings, [&] { model.setSettingsTab(SettingsTab::general); }},
        {"settings, quality", &settings, [&] { model.setSettingsTab(SettingsTab::quality); }},
        {"settings, ai with Ollama", &settings,
         [&] {
             model.updateOptions([](ScanOptions& o) {
                 o.aiEnabled = true;
                 o.aiProvider = AIProviderKind::ollama;
             });
             model.setSettingsTab(SettingsTab::ai);
         }},
        {"settings, ai with a cloud service", &settings,
         [&] { model.updateOptions([](ScanOptions& o) { o.aiProvider = AIProviderKind::openrouter; }); }},
    };

    std::map<std::string, std::vector<Finding>> failures;
    std::set<std::string> measured;
    for (const Theme& theme : Theme::all())
        for (const bool dark : {false, true}) {
            const std::string scheme = theme.id.toStdString() + (dark ? " dark" : " light");
            const QPalette palette = Palettes::themed(theme, dark, QColor(0x308CC6));
            main.setPalette(palette);
            settings.setPalette(palette);
            for (const auto& page : pages) {
                page.enter();
                QCoreApplication::processEvents();
                for (const bool flipped : {false, true}) {
                    if (flipped)
                        flipCheckBoxes(page.window);
                    std::vector<Finding> found = faintEdges(page.window, measured);
                    if (flipped)
                        flipCheckBoxes(page.window);
                    if (!found.empty())
                        failures[scheme + ", " + page.name + (flipped ? ", boxes flipped" : "")] = found;
                }
            }
        }
    for (const char* name : {"includeSubfolders box", "includeSubfolders ticked box", "cloudConsent box",
                             "apiKey field", "baseURL field", "ollamaURL field", "similarityThreshold groove",
                             "similarityThreshold groove (filled)"})
        EXPECT_TRUE(measured.count(name)) << name << " was not measured";
    for (const auto& [where, found] : failures)
        ADD_FAILURE() << where << describe(found);
}
