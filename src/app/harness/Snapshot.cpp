// The snapshot mode: pictures of the windows in both palettes saved as PNG files.
#include "app/harness/Snapshot.hpp"

#include "app/model/AppModel.hpp"
#include "app/model/SettingsTab.hpp"
#include "app/ui/Theme.hpp"
#include "app/views/AssistantView.hpp"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrava::app::Snapshot {

namespace {

// The title is what tells the windows apart: mainWindow() looks for it and settingsWindow() for a
// normal window without it. It has to match the main window's real title.
constexpr const char* kMainTitle = "Kestrava";
// Width in pixels of the stand-alone view and also the side of the square page it is drawn on.
constexpr int kFallbackWidth = 560;
// The job and fileNames() both walk this list, which keeps the written and the announced names in
// the same order.
const QStringList kSchemes = {QStringLiteral("light"), QStringLiteral("dark")};

// A normal window that is shown: what could be the main window.
bool canBecomeMain(const QWidget* widget) {
    return widget->isWindow() && widget->windowType() == Qt::Window && widget->isVisible();
}

// Returns the first match in the order Qt lists the windows, or null; that order is not one to
// rely on when several match.
QWidget* findWindow(const std::function<bool(const QWidget*)>& matches) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (matches(window))
            return window;
    return nullptr;
}

QWidget* mainWindow() {
    return findWindow(
        [](const QWidget* w) { return w->isVisible() && w->windowTitle() == QLatin1String(kMainTitle); });
}

QWidget* settingsWindow() {
    return findWindow(
        [](const QWidget* w) { return canBecomeMain(w) && w->windowTitle() != QLatin1String(kMainTitle); });
}

// The application's palette of the scheme, tinted with the chosen theme.
QPalette schemePalette(bool dark) {
    // Read from the application's palette, since the windows' own palettes are replaced by
    // applyScheme().
    const QColor desktopHighlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return Palettes::themed(ThemeStore::shared().theme(), dark, desktopHighlight);
}

// Gives every window the palette of the scheme; a window given its own
// palette keeps it whatever the desktop does meanwhile.
void applyScheme(const QString& scheme, QWidget* extra = nullptr) {
    // Any name other than "light" selects the dark palette.
    const QPalette palette = schemePalette(scheme != QLatin1String("light"));
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowType() == Qt::Window)
            window->setPalette(palette);
    if (extra)
        extra->setPalette(palette);
}

// Writes the PNG in one piece, so a failed write leaves no partial file.
void writePng(const QImage& image, const QString& path, const Console::Sink& print) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSaveFile file(path);
    // The steps run in order and stop at the first failure: encode in memory, open, write, commit.
    // QSaveFile replaces the target at the commit, so an earlier failure leaves an existing
    // picture as it was.
    const bool written = QImageWriter(&buffer, "png").write(image) && file.open(QIODevice::WriteOnly) &&
                         file.write(bytes) == bytes.size() && file.commit();
    print((written ? QStringLiteral("SNAPSHOT ") : QStringLiteral("SNAPSHOT write failed ")) + path);
}

// Lays out a widget that is not on screen, as showing it would.
void layOutOffScreen(QWidget& view, QSize size) {
    // Must be set before show(), which then lays out and polishes the widget without a window
    // appearing.
    view.setAttribute(Qt::WA_DontShowOnScreen, true);
    view.resize(size);
    view.show();
    if (QLayout* layout = view.layout())
        layout->activate();
}

// The job: a fixed list of steps, each after its pause, so the windows can
// draw between them.
class Job : public QObject {
  public:
    // Builds the whole step list and runs none of it. The job is a child of the model, so it and
    // its pending timer go when the model does.
    Job(AppModel& model, std::function<void()> openSettings, Setup setup)
        : QObject(&model), m_model(model), m_openSettings(std::move(openSettings)),
          m_setup(std::move(setup)) {
        add(0, [this] { QDir().mkpath(m_setup.folder); });
        bool first = true;
        for (const QString& scheme : kSchemes) {
            // Each pause comes before its action: with a scale of 1 the light palette is set after
            // 700 ms and the picture follows 350 ms later. The second scheme needs no extra start
            // pause.
            add(first ? 700 : 0, [scheme] { applyScheme(scheme); });
            add(350, [this, scheme] { captureMain(scheme); });
            first = false;
        }
        // Opened once, after the main pictures, so that no settings window exists while those are
        // taken by this job.
        add(0, [this] { m_openSettings(); });
        first = true;
        for (const QString& scheme : kSchemes) {
            // The 1000 ms give the settings window time to open before its first palette change.
            add(first ? 1000 : 0, [scheme] { applyScheme(scheme); });
            for (SettingsTab tab : kAllSettingsTabs) {
                add(0, [this, tab] {
                    if (m_model.settingsTab() != tab)
                        m_model.setSettingsTab(tab);
                });
                // The pause lets the window draw the newly chosen tab before it is captured.
                add(400, [this, tab, scheme] {
                    captureWindowLayer(
                        path(QStringLiteral("settings-%1-%2.png")
                                 .arg(QLatin1String(rawValue(tab).data(), rawValue(tab).size()), scheme)),
                        settingsWindow(), m_setup.print);
                });
            }
            first = false;
        }
        add(0, [this] {
            m_setup.print(QStringLiteral("SNAPSHOT done ") + m_setup.folder);
            m_setup.quit();
        });
    }

    void start() { next(); }

  private:
    struct Step {
        int pauseMs;
        std::function<void()> action;
    };

    void add(int pauseMs, std::function<void()> action) { m_steps.push_back({pauseMs, std::move(action)}); }

    // Runs one step and then schedules the next, so a pause starts when the previous action has
    // ended. After the last step the job deletes itself.
    void next() {
        if (m_next >= m_steps.size()) {
            deleteLater();
            return;
        }
        const Step& step = m_steps[m_next++];
        // The reference to the step outlives this call because m_steps does not change after the
        // constructor. The scaled pause is cut to whole milliseconds: 350 at a scale of 0.5 gives
        // 175. With this object as context, the timer does not fire after its deletion.
        QTimer::singleShot(static_cast<int>(step.pauseMs * m_setup.pauseScale), this, [this, &step] {
            step.action();
            next();
        });
    }

    QString path(const QString& name) const { return m_setup.folder + QLatin1Char('/') + name; }

    void captureMain(const QString& scheme) {
        const QString file = path(QStringLiteral("assistant-%1.png").arg(scheme));
        // False means there was no window, or one too small or not grabbable; a view built for the
        // purpose is then drawn instead.
        if (captureWindowLayer(file, mainWindow(), m_setup.print))
            return;
        AssistantView view(m_model, m_openSettings);
        // The new view did not exist when the scheme step ran, so it is given the palette here.
        applyScheme(scheme, &view);
        view.setFixedWidth(kFallbackWidth);
        const int height =
            view.hasHeightForWidth() ? view.heightForWidth(kFallbackWidth) : view.sizeHint().height();
        // The lower bound of 1 covers a view that reports no usable height.
        layOutOffScreen(view, {kFallbackWidth, std::max(height, 1)});
        capturePrint(view, file, {kFallbackWidth, kFallbackWidth}, m_setup.print);
    }

    AppModel& m_model;
    std::function<void()> m_openSettings;
    Setup m_setup;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

} // namespace

// Lists the names in the order the job writes them: the main window in both schemes, then the tabs
// of each scheme. The PDF of the fallback view is not among them.
QStringList fileNames() {
    QStringList names;
    for (const QString& scheme : kSchemes)
        names.append(QStringLiteral("assistant-%1.png").arg(scheme));
    for (const QString& scheme : kSchemes)
        for (SettingsTab tab : kAllSettingsTabs)
            names.append(QStringLiteral("settings-%1-%2.png")
                             .arg(QLatin1String(rawValue(tab).data(), rawValue(tab).size()), scheme));
    return names;
}

// Turns "a/assistant-light.png" into "a/assistant-light.pdf". The comparison is case-sensitive, so
// "a.PNG" becomes "a.PNG.pdf".
QString pdfPath(const QString& pngPath) {
    const QLatin1String png(".png");
    if (pngPath.endsWith(png))
        return pngPath.chopped(png.size()) + QStringLiteral(".pdf");
    return pngPath + QStringLiteral(".pdf");
}

void runIfRequested(AppModel& model, std::function<void()> openSettings) {
    // An empty value counts as not set here, whereas the seed mode already reacts to an empty
    // APP_SNAPSHOT.
    const QString folder = qEnvironmentVariable("APP_SNAPSHOT");
    if (folder.isEmpty())
        return;
    if (qEnvironmentVariable("APP_WORKDIR").isEmpty()) {
        Console::print(QStringLiteral("SNAPSHOT refused: set APP_WORKDIR to a directory in /tmp"));
        QCoreApplication::quit();
        return;
    }
    Setup setup;
    setup.folder = folder;
    run(model, std::move(openSettings), std::move(setup));
}

void run(AppModel& model, std::function<void()> openSettings, Setup setup) {
    (new Job(model, std::move(openSettings), std::move(setup)))->start();
}

// True means a picture was taken; whether the file was written is reported by writePng() in its
// printed line.
bool captureWindowLayer(const QString& path, QWidget* window, const Console::Sink& print) {
    // Without a given window the first visible normal window is used, so a null argument still
    // produces a picture if one is open.
    QWidget* target = window ? window : findWindow(canBecomeMain);
    if (!target) {
        print(QStringLiteral("SNAPSHOT no window"));
        return false;
    }
    // The offscreen platform has no front to bring a window to.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        target->raise();
    target->activateWindow();
    if (QLayout* layout = target->layout())
        layout->activate();
    // A window this small is treated as not laid out, and the caller learns it from the result
    // without a printed line.
    if (target->width() <= 10 || target->height() <= 10)
        return false;
    const QPixmap picture = target->grab();
    if (picture.isNull())
        return false;
    writePng(picture.toImage(), path, print);
    return true;
}

void capturePrint(QWidget& view, const QString& path, QSize size, const Console::Sink& print) {
    // The view scaled to fit the page and centred on it, as a print job places it.
    const QSizeF viewSize(std::max(view.width(), 1), std::max(view.height(), 1));
    // The smaller ratio makes the whole view fit. A view of 560 x 1120 on a 560 x 560 page gives
    // min(1, 0.5) = 0.5, so it is drawn 280 wide and starts at x = (560 - 280) / 2 = 140.
    const double fit = std::min(size.width() / viewSize.width(), size.height() / viewSize.height());
    const QPointF offset((size.width() - viewSize.width() * fit) / 2,
                         (size.height() - viewSize.height() * fit) / 2);
    const auto draw = [&](QPainter& painter, double scale) {
        // The painter applies the last transformation first: a point is fitted, then shifted, then
        // enlarged. In the example the corner (560, 1120) becomes (280, 560), then (420, 560), and
        // (840, 1120) at scale 2.
        painter.scale(scale, scale);
        painter.translate(offset);
        painter.scale(fit, fit);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    };

    QPdfWriter pdf(pdfPath(path));
    pdf.setResolution(72); // one unit per point
    pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter printer;
    // When the PDF cannot be started, the PNG is skipped as well.
    if (!printer.begin(&pdf)) {
        print(QStringLiteral("SNAPSHOT print failed ") + path);
        return;
    }
    draw(printer, 1.0);
    printer.end();

    // Twice the page size in each direction, matching the scale of 2 below; the area beside the
    // view stays transparent.
    QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, 2.0);
    // Painting must have ended before the image is read for the PNG.
    painter.end();
    writePng(image, path, print);
}

} // namespace kestrava::app::Snapshot
